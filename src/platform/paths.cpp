#include "platform/paths.hpp"

#include <cstdlib>
#include <system_error>

namespace sorvel::platform {
namespace {

constexpr const char* data_directory_unavailable = "The application data directory is unavailable.";

std::expected<std::filesystem::path, std::string> xdg_directory(const char* variable, const char* fallback,
                                                                const std::string& identifier) {
    if (const char* value = std::getenv(variable); value && value[0] == '/') {
        return std::filesystem::path(value) / identifier;
    }
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return std::unexpected(std::string(data_directory_unavailable));
    return std::filesystem::path(home) / fallback / identifier;
}

}  // namespace

std::expected<std::filesystem::path, std::string> application_data_directory(const std::string& identifier) {
    return xdg_directory("XDG_DATA_HOME", ".local/share", identifier);
}

std::expected<std::filesystem::path, std::string> application_cache_directory(const std::string& identifier) {
    return xdg_directory("XDG_CACHE_HOME", ".cache", identifier);
}

std::filesystem::path executable_directory() {
    std::error_code error;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::filesystem::current_path();
    return exe.parent_path();
}

}  // namespace sorvel::platform
