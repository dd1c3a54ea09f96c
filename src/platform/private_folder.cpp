/*
 * Checks that a data folder belongs to the effective user and strips other users' access to it.
 * lstat tells a missing folder from a link, then one open descriptor serves both the checks and
 * the chmod, so they concern the same folder. Each refusal becomes a sentence naming the folder.
 */
#include "platform/private_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/sentence_with.hpp"
#include "platform/file_descriptor.hpp"
#include "platform/link_target.hpp"
#include "common/utf8.hpp"

namespace sorvel::platform {
namespace {

constexpr mode_t owner_bits = S_IRWXU;
// The set-user, set-group and sticky bits are included, so 02700 also triggers the chmod and ends
// as 0700.
constexpr mode_t group_and_others = S_IRWXG | S_IRWXO | S_ISUID | S_ISGID | S_ISVTX;

constexpr const char* foreign = "The Sorvel data folder {} belongs to another user. Sorvel keeps your projects only in a folder of your own.";
constexpr const char* open_to_others =
    "Other users can change the Sorvel data folder {}. Check what it holds, make it private to you (chmod 700), then retry.";
constexpr const char* not_a_folder = "The Sorvel data folder {} is not a folder.";
constexpr const char* missing_target = "The Sorvel data folder {} is missing.";
constexpr const char* not_private = "The Sorvel data folder {} could not be made private to you.";

// The folder as the sentence names it; through a link, where the link goes too.
std::unexpected<std::string> refuse(const char* pattern, const std::filesystem::path& folder, bool link) {
    std::string name = text::utf8_lossy(folder.native());
    if (link) name += " (a link to " + text::utf8_lossy(link_destination(folder).native()) + ")";
    return std::unexpected(text::sentence_with(pattern, name));
}

}  // namespace

std::expected<void, std::string> secure_private_folder(const std::filesystem::path& folder) {
    struct stat entry {};
    if (::lstat(folder.c_str(), &entry) != 0) {
        // A missing folder is no error, and it is not created here; a dangling link still has an
        // entry of its own and goes on.
        if (errno == ENOENT) return {};
        return refuse(not_private, folder, false);
    }
    const bool link = S_ISLNK(entry.st_mode);
    // The folder's own handle is judged and changed, whatever its name names meanwhile.
    FileDescriptor opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    if (!opened) {
        if (errno == ENOTDIR) return refuse(not_a_folder, folder, link);
        // Without a link, ENOENT means the folder vanished after lstat, which falls to the general
        // refusal.
        if (errno == ENOENT && link) return refuse(missing_target, folder, link);
        return refuse(not_private, folder, link);
    }
    struct stat status {};
    if (::fstat(opened.get(), &status) != 0) return refuse(not_private, folder, link);
    // Ownership is judged first, so another user's folder is refused before its mode is looked at
    // or changed.
    if (status.st_uid != ::geteuid()) return refuse(foreign, folder, link);
    // World-writable folders are refused rather than repaired, since others may already have
    // changed the contents: 0777 fails here, while 0770 goes on and becomes 0700.
    if ((status.st_mode & S_IWOTH) != 0) return refuse(open_to_others, folder, link);
    // Only the group's and others' access goes; the owner's stays as it was (0755 becomes 0700).
    if ((status.st_mode & group_and_others) != 0 && ::fchmod(opened.get(), status.st_mode & owner_bits) != 0) {
        return refuse(not_private, folder, link);
    }
    return {};
}

}  // namespace sorvel::platform
