#pragma once

// Files as the tests set them up and read them back: whole contents as bytes,
// modes and names.

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace sorvel::testing {

// The file's bytes; empty when it cannot be read (missing, a folder, no permission).
inline std::string read_file(const std::filesystem::path& path) {
    std::string bytes;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        char buffer[65536];
        while (std::size_t count = std::fread(buffer, 1, sizeof buffer, file)) bytes.append(buffer, count);
        std::fclose(file);
    }
    return bytes;
}

// Replaces the file's contents with the bytes; writes nothing where the file cannot be opened.
inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
    if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
}

// write_file, making the folders on the way that are missing first.
inline void write_file_making_folders(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    write_file(path, bytes);
}

// The permission bits of the path itself (a link's own, not its target's).
inline unsigned mode_of(const std::filesystem::path& path) {
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return status.st_mode & 07777;
}

// Names in the folder that begin with the prefix.
inline std::vector<std::string> names_with_prefix(const std::filesystem::path& folder, const std::string& prefix) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        auto name = entry.path().filename().string();
        if (name.starts_with(prefix)) names.push_back(name);
    }
    return names;
}

}  // namespace sorvel::testing
