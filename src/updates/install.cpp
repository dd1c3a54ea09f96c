/*
 * Replaces the install folder with a checked tree by renaming whole folders. The archive is
 * verified and unpacked first; then either this process renames the folders itself, or a fixed
 * script does it as root through pkexec. Both ways move the old folder to a hidden name beside it
 * and try to move it back when the new one cannot take its place. The unpacked tree has to stay
 * alive until the chosen way has ended, because dropping it removes its folder. Restarting is a
 * separate step for the caller.
 */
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
#include "platform/code_identity.hpp"
#include "platform/random.hpp"
#include "updates/archive_check.hpp"
#include "updates/install_location.hpp"
#include "updates/minisign.hpp"

namespace sorvel::updates {
namespace {

namespace fs = std::filesystem;

// The privileged installation as one fixed script for pkexec; the paths and
// the manifest's digest arrive as positional arguments and never become part
// of its text. The tree the user's side checked lies in a folder that other
// processes of the same user can change, so root copies it into a staging
// folder of its own beside the install folder, checks that copy against the
// manifest whose digest the signed archive gave, and only then swaps.
//   $1 install folder  $2 checked tree  $3 old folder aside  $4 staging folder  $5 manifest SHA-256
constexpr const char* privileged_install =
    "set -eu\n"
    "PATH=/usr/sbin:/usr/bin:/sbin:/bin\n"
    "umask 022\n"
    "manifest=share/sorvel/Sorvel-files.sha256\n"
    "mkdir -m 0700 -- \"$4\"\n"
    "trap 'rm -rf -- \"$4\"' EXIT\n"
    "cp -R --no-dereference -- \"$2/.\" \"$4/\"\n"
    "cd -- \"$4\"\n"
    "if [ -n \"$(find . ! -type f ! -type d -print -quit)\" ]; then\n"
    "  echo 'the update holds a link or a special file' >&2; exit 3\n"
    "fi\n"
    "[ -f \"$manifest\" ] && [ \"$(sha256sum < \"$manifest\")\" = \"$5  -\" ] ||\n"
    "  { echo 'the update manifest changed after it was checked' >&2; exit 3; }\n"
    "grep . \"$manifest\" | sha256sum --check --strict --quiet - >/dev/null 2>&1 ||\n"
    "  { echo 'an update file changed after it was checked' >&2; exit 3; }\n"
    "[ \"$(grep -c . \"$manifest\")\" = \"$(find . -type f ! -path \"./$manifest\" -printf x | wc -c)\" ] ||\n"
    "  { echo 'the update holds a file its manifest does not list' >&2; exit 3; }\n"
    "chmod -R go-w,a-st -- .\n"
    "chmod 0755 -- .\n"
    "cd /\n"
    "if [ -e \"$1\" ]; then mv -T -- \"$1\" \"$3\"; fi\n"
    "if mv -T -- \"$4\" \"$1\"; then rm -rf -- \"$3\"; else\n"
    "  if [ -e \"$3\" ]; then mv -T -- \"$3\" \"$1\"; fi\n"
    "  exit 1\n"
    "fi\n";

// Staying in the prefix's own parent folder lets the swap be a rename instead of a copy. For
// /opt/sorvel and the role "old" the result looks like /opt/.sorvel-old-a1B2c3; the random ending
// keeps it apart from folders left by an earlier run.
fs::path sibling_name(const fs::path& prefix, std::string_view role) {
    return prefix.parent_path() /
           ("." + prefix.filename().string() + "-" + std::string(role) + "-" + platform::random_alphanumeric(6));
}

fs::path aside_name(const fs::path& prefix) { return sibling_name(prefix, "old"); }

std::expected<void, std::string> swap_folders(const fs::path& prefix, const fs::path& tree) {
    std::error_code error;
    // The status is taken without following links, so a prefix that is itself a link, even a
    // dangling one, counts as existing and the link is what moves aside.
    const bool existing = fs::exists(fs::symlink_status(prefix, error));
    const auto aside = aside_name(prefix);
    if (existing) {
        // The old folder has to leave first, since a rename cannot replace a folder that has
        // content.
        fs::rename(prefix, aside, error);
        if (error) return std::unexpected("could not move the installed folder aside: " + error.message());
    }
    fs::rename(tree, prefix, error);
    if (error) {
        // Moving the old folder back reports into its own variable, so the message below still
        // names why the new folder could not be placed.
        std::error_code ignored;
        if (existing) fs::rename(aside, prefix, ignored);
        return std::unexpected("could not put the new folder in place: " + error.message());
    }
    if (existing) fs::remove_all(aside, error);  // the new version runs either way
    return {};
}

// Picks where to unpack and tells through `writable` which way the installation will go. The
// parent must be writable for the renames, and an existing prefix for deleting its content
// afterwards; failing either leads to the temporary folder and pkexec.
fs::path staging_parent(const fs::path& prefix, bool& writable) {
    const auto parent = prefix.parent_path();
    writable = ::access(parent.c_str(), W_OK) == 0 &&
               (!fs::exists(prefix) || ::access(prefix.c_str(), W_OK) == 0);
    if (writable) return parent;
    // An empty or relative TMPDIR is passed over in favour of /tmp.
    if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir && *tmpdir == '/') return tmpdir;
    return "/tmp";
}

}  // namespace

std::vector<std::string> privileged_install_command(const fs::path& prefix, const fs::path& tree, const fs::path& aside,
                                                    const fs::path& staging, std::string_view manifest_digest) {
    // With "sh -c", the first word after the script becomes $0, so "sorvel-update" only names the
    // shell and the prefix is $1. The remaining order must match the script's $2 to $5.
    return {"pkexec",       "/bin/sh",     "-c",           privileged_install,    "sorvel-update",
            prefix.string(), tree.string(), aside.string(), staging.string(), std::string(manifest_digest)};
}

std::expected<void, std::string> privileged_install_tree(const fs::path& prefix, const fs::path& tree,
                                                         std::string_view manifest_digest, const std::string& pkexec) {
    // The script trusts its copy only through this digest, so a malformed one is refused before
    // the user is asked for administrator rights.
    if (!platform::is_sha256_hex(manifest_digest)) return std::unexpected(std::string("the update manifest is unknown"));
    const auto command =
        privileged_install_command(prefix, tree, aside_name(prefix), sibling_name(prefix, "new"), manifest_digest);
    // Standard error is the only pipe, so it can be read to its end before waiting without another
    // stream filling up meanwhile.
    auto child = platform::spawn_child_with(pkexec, command,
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
    // Our end is closed before the wait: a child that still writes then gets a broken pipe instead
    // of blocking on a full one, which would keep waitpid from returning.
    child->error.reset();
    int status = 0;
    // A signal can interrupt the wait; only other errors end it.
    while (::waitpid(child->pid, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(std::string("could not wait for pkexec"));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    // pkexec itself uses 126 for a dismissed request and 127 for a refused one. The script's own
    // checks exit with 3, which falls to the last case.
    std::string cause = !WIFEXITED(status)                ? std::string("pkexec ended abnormally")
                        : WEXITSTATUS(status) == 126      ? std::string(pkexec_dismissed)
                        : WEXITSTATUS(status) == 127      ? std::string(pkexec_refused)
                                                          : "the privileged installation failed with status " +
                                                                std::to_string(WEXITSTATUS(status));
    // Only the last line of the complaint is kept: "a\nb\n" loses its final line break, then
    // everything up to the remaining one, leaving "b". The view points into `said`, which must
    // outlive it.
    auto line = std::string_view(said);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (const auto cut = line.rfind('\n'); cut != std::string_view::npos) line.remove_prefix(cut + 1);
    if (!line.empty()) cause += " (" + std::string(line) + ")";
    return std::unexpected(std::move(cause));
}

std::expected<void, std::string> install_update_blocking(const PendingUpdate& pending, std::string_view carried_broker,
                                                         std::string_view prefix_text) {
    if (!pending.archive) return std::unexpected(std::string("The downloaded update is unavailable."));
    // The bytes verified here are the same ones in memory that are unpacked below, so nothing is
    // read from disk again in between.
    if (auto verified = verify_minisign(*pending.archive, pending.release.signature, pending.release.public_key);
        !verified) {
        return std::unexpected(verified.error());
    }
    const fs::path prefix(prefix_text);
    // The staging and aside names are built from the prefix's parent, so a relative prefix would
    // make them depend on the current folder.
    if (!prefix.is_absolute() || !prefix.has_parent_path()) return std::unexpected(std::string("the install folder is not absolute"));
    bool writable = false;
    const auto parent = staging_parent(prefix, writable);
    auto unpacked = unpack_update_archive(*pending.archive, pending.release.version, carried_broker, parent);
    if (!unpacked) return std::unexpected(unpacked.error());
    // The tree was unpacked beside the prefix in this case, so it can be renamed into place.
    if (writable) return swap_folders(prefix, unpacked->tree());
    // The script copies the tree rather than moving it, so the temporary folder is still ours and
    // goes when `unpacked` is dropped on return.
    return privileged_install_tree(prefix, unpacked->tree(), unpacked->manifest_digest(), std::string(pkexec_program));
}

void restart_installed(std::string_view prefix, const std::vector<std::string>& arguments) {
    // argv holds bare pointers into this string and into `arguments`, so both must live until
    // execv. The path is argv[0]; `arguments` must therefore not include the program name.
    const std::string executable = installed_executable(prefix);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(executable.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(executable.c_str(), argv.data());
    std::fprintf(stderr, "Sorvel could not restart: %s\n", std::strerror(errno));
}

}  // namespace sorvel::updates
