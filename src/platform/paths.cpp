/*
 * Derives the data and cache folders from the environment, and finds the home folder and the
 * executable's folder. Both application folders share xdg_directory, but only the data folder then
 * passes through secure_private_folder. No folder is created here.
 */
#include "platform/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>
#include <system_error>

#include "platform/private_folder.hpp"

namespace sorvel::platform {
namespace {

constexpr const char* data_directory_unavailable = "The application data directory is unavailable.";

std::expected<std::filesystem::path, std::string> xdg_directory(const char* variable, const char* fallback,
                                                                const std::string& identifier) {
    // A relative value is treated as unset, so the result does not depend on the working
    // directory.
    if (const char* value = std::getenv(variable); value && value[0] == '/') {
        return std::filesystem::path(value) / identifier;
    }
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return std::unexpected(std::string(data_directory_unavailable));
    return std::filesystem::path(home) / fallback / identifier;
}

}  // namespace

std::expected<std::filesystem::path, std::string> application_data_directory(const std::string& identifier) {
    auto directory = xdg_directory("XDG_DATA_HOME", ".local/share", identifier);
    if (!directory) return directory;
    // A folder that does not exist yet passes this check, so success does not mean that it is
    // there.
    if (auto secured = secure_private_folder(*directory); !secured) return std::unexpected(std::move(secured.error()));
    return directory;
}

std::expected<std::filesystem::path, std::string> application_cache_directory(const std::string& identifier) {
    return xdg_directory("XDG_CACHE_HOME", ".cache", identifier);
}

std::filesystem::path executable_directory() {
    std::error_code error;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    // Without a readable /proc link the working directory is the answer.
    if (error) return std::filesystem::current_path();
    return exe.parent_path();
}

std::optional<std::string> home_directory() {
    if (const char* home = std::getenv("HOME"); home && *home) return std::string(home);
    // The strings of `entry` live in this buffer, so pw_dir is copied before returning.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry gives 0 with `found` null, so both are tested.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir) {
        return std::string(found->pw_dir);
    }
    return std::nullopt;
}

}  // namespace sorvel::platform
