#pragma once

// A fresh folder under the system's temporary directory, removed with its
// contents when dropped.

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace sorvel::testing {

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "sorvel-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// A data folder of the process's own: XDG_DATA_HOME points at it from static
// initialisation on, before any test makes an application.
class ProcessDataHome {
public:
    ProcessDataHome() { ::setenv("XDG_DATA_HOME", dir_.path().c_str(), 1); }
    const std::filesystem::path& path() const { return dir_.path(); }

private:
    TempDir dir_;
};

}  // namespace sorvel::testing
