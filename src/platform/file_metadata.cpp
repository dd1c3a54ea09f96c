#include "platform/file_metadata.hpp"

#include <acl/libacl.h>
#include <attr/libattr.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sorvel::platform {
namespace {

std::unexpected<std::string> system_error(int error) { return std::unexpected(std::string(std::strerror(error))); }

}  // namespace

std::expected<void, std::string> preserve_file_metadata(int replaced_fd, const std::filesystem::path& replaced_path,
                                                        int new_fd, const std::filesystem::path& new_path,
                                                        const struct timespec* access_time) {
    struct stat replaced {};
    if (::fstat(replaced_fd, &replaced) != 0) return system_error(errno);

    // Owner first: changing it clears the set-user and set-group bits.
    if (::fchown(new_fd, replaced.st_uid, replaced.st_gid) != 0) {
        if (errno != EPERM) return system_error(errno);
        // Not allowed to give the file away; the group may still be ours to set.
        (void)::fchown(new_fd, static_cast<uid_t>(-1), replaced.st_gid);
    }
    if (::fchmod(new_fd, replaced.st_mode & 07777) != 0) return system_error(errno);
    // The ACL (or, without one, the permission bits) through libacl; the other
    // extended attributes through libattr, which leaves the ACL names to libacl.
    if (::perm_copy_fd(replaced_path.c_str(), replaced_fd, new_path.c_str(), new_fd, nullptr) != 0) {
        return system_error(errno);
    }
    if (::attr_copy_fd(replaced_path.c_str(), replaced_fd, new_path.c_str(), new_fd, nullptr, nullptr) != 0) {
        return system_error(errno);
    }
    // An ACL write can drop the set-user, set-group and sticky bits.
    if (::fchmod(new_fd, replaced.st_mode & 07777) != 0) return system_error(errno);

    struct stat written {};
    if (::fstat(new_fd, &written) != 0) return system_error(errno);
    if (written.st_uid != replaced.st_uid || written.st_gid != replaced.st_gid) {
        return std::unexpected(std::string(ownership_not_preserved));
    }
    const struct timespec times[2] = {access_time ? *access_time : replaced.st_atim, {0, UTIME_NOW}};
    if (::futimens(new_fd, times) != 0) return system_error(errno);
    return {};
}

}  // namespace sorvel::platform
