#include "updates/install.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/child_process.hpp"
#include "platform/child_run.hpp"
#include "platform/random.hpp"
#include "updates/archive_check.hpp"
#include "updates/install_location.hpp"
#include "updates/minisign.hpp"

namespace sorvel::updates {
namespace {

namespace fs = std::filesystem;

// The swap as one fixed script for pkexec; the paths arrive as positional
// arguments and never become part of the script's text.
constexpr const char* privileged_swap =
    "set -e\n"
    "chown -R root:root -- \"$2\"\n"
    "if [ -e \"$1\" ]; then mv -T -- \"$1\" \"$3\"; fi\n"
    "if mv -T -- \"$2\" \"$1\"; then rm -rf -- \"$3\"; else\n"
    "  if [ -e \"$3\" ]; then mv -T -- \"$3\" \"$1\"; fi\n"
    "  exit 1\n"
    "fi\n";

fs::path aside_name(const fs::path& prefix) {
    return prefix.parent_path() / ("." + prefix.filename().string() + "-old-" + platform::random_alphanumeric(6));
}

std::expected<void, std::string> swap_folders(const fs::path& prefix, const fs::path& tree) {
    std::error_code error;
    const bool existing = fs::exists(fs::symlink_status(prefix, error));
    const auto aside = aside_name(prefix);
    if (existing) {
        fs::rename(prefix, aside, error);
        if (error) return std::unexpected("could not move the installed folder aside: " + error.message());
    }
    fs::rename(tree, prefix, error);
    if (error) {
        std::error_code ignored;
        if (existing) fs::rename(aside, prefix, ignored);
        return std::unexpected("could not put the new folder in place: " + error.message());
    }
    if (existing) fs::remove_all(aside, error);  // the new version runs either way
    return {};
}

fs::path staging_parent(const fs::path& prefix, bool& writable) {
    const auto parent = prefix.parent_path();
    writable = ::access(parent.c_str(), W_OK) == 0 &&
               (!fs::exists(prefix) || ::access(prefix.c_str(), W_OK) == 0);
    if (writable) return parent;
    if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir && *tmpdir == '/') return tmpdir;
    return "/tmp";
}

}  // namespace

std::vector<std::string> privileged_swap_command(const fs::path& prefix, const fs::path& tree, const fs::path& aside) {
    return {"pkexec", "/bin/sh", "-c", privileged_swap, "sorvel-update", prefix.string(), tree.string(), aside.string()};
}

std::expected<void, std::string> privileged_swap_folders(const fs::path& prefix, const fs::path& tree,
                                                         const std::string& pkexec) {
    auto child = platform::spawn_child_with(pkexec, privileged_swap_command(prefix, tree, aside_name(prefix)),
                                            platform::current_environment(),
                                            {platform::ChildStream::null_device, platform::ChildStream::null_device,
                                             platform::ChildStream::pipe},
                                            false);
    if (!child) {
        if (child.error() == ENOENT) return std::unexpected(std::string(pkexec_missing));
        return std::unexpected("could not start pkexec: " + std::string(std::strerror(child.error())));
    }
    // Its complaint, when it has one, names the cause on standard error.
    const auto said = platform::read_capped(child->error.get(), 4096).value_or("");
    child->error.reset();
    int status = 0;
    while (::waitpid(child->pid, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(std::string("could not wait for pkexec"));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    std::string cause = !WIFEXITED(status)                ? std::string("pkexec ended abnormally")
                        : WEXITSTATUS(status) == 126      ? std::string(pkexec_dismissed)
                        : WEXITSTATUS(status) == 127      ? std::string(pkexec_refused)
                                                          : "the privileged installation failed with status " +
                                                                std::to_string(WEXITSTATUS(status));
    auto line = std::string_view(said);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (const auto cut = line.rfind('\n'); cut != std::string_view::npos) line.remove_prefix(cut + 1);
    if (!line.empty()) cause += " (" + std::string(line) + ")";
    return std::unexpected(std::move(cause));
}

std::expected<void, std::string> install_update_blocking(const PendingUpdate& pending, std::string_view carried_broker,
                                                         std::string_view prefix_text) {
    if (!pending.archive) return std::unexpected(std::string("The downloaded update is unavailable."));
    if (auto verified = verify_minisign(*pending.archive, pending.release.signature, pending.release.public_key);
        !verified) {
        return std::unexpected(verified.error());
    }
    const fs::path prefix(prefix_text);
    if (!prefix.is_absolute() || !prefix.has_parent_path()) return std::unexpected(std::string("the install folder is not absolute"));
    bool writable = false;
    const auto parent = staging_parent(prefix, writable);
    auto unpacked = unpack_update_archive(*pending.archive, pending.release.version, carried_broker, parent);
    if (!unpacked) return std::unexpected(unpacked.error());
    return writable ? swap_folders(prefix, unpacked->tree()) : privileged_swap_folders(prefix, unpacked->tree(), std::string(pkexec_program));
}

void restart_installed(std::string_view prefix, const std::vector<std::string>& arguments) {
    const std::string executable = installed_executable(prefix);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(executable.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(executable.c_str(), argv.data());
    std::fprintf(stderr, "Sorvel could not restart: %s\n", std::strerror(errno));
}

}  // namespace sorvel::updates
