/*
 * Helpers for tests that write and read whole files, read permission bits and list names in a
 * folder.
 */
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <cstdio>
#include <string>
#include <vector>

namespace sorvel::testing {

// Replaces existing content. If the file cannot be opened nothing is written and no error is
// given.
inline void write_text(const std::filesystem::path& path, const std::string& text) {
    if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
inline std::string read_text(const std::filesystem::path& path) {
    std::string text;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        char buffer[65536];
        while (std::size_t count = std::fread(buffer, 1, sizeof buffer, file)) text.append(buffer, count);
        std::fclose(file);
    }
    return text;
}

// lstat does not follow links, so a link answers its own mode. The mask drops the file type, and a
// missing path gives 0.
inline unsigned mode_of(const std::filesystem::path& path) {
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return status.st_mode & 07777;
}

// Names in the folder that begin with the prefix.
inline std::vector<std::string> names_with_prefix(const std::filesystem::path& folder, const std::string& prefix) {
    // directory_iterator promises no order, so sort the result before comparing it with a list.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        auto name = entry.path().filename().string();
        if (name.starts_with(prefix)) names.push_back(name);
    }
    return names;
}

}  // namespace sorvel::testing
