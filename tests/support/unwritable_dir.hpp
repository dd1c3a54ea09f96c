#pragma once

// A folder that refuses new entries while this object lives, so that an
// atomic write into it fails: the immutable attribute when the tests run as
// root (permissions do not stop root), read-only permissions otherwise.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>

namespace sorvel::testing {

class UnwritableDir {
public:
    explicit UnwritableDir(std::filesystem::path dir) : dir_(std::move(dir)) {
        if (::geteuid() != 0) {
            std::error_code error;
            std::filesystem::permissions(dir_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec,
                                         error);
            active_ = !error;
            return;
        }
        active_ = set_immutable(true);
    }
    ~UnwritableDir() {
        if (!active_) return;
        if (::geteuid() != 0) {
            std::error_code ignored;
            std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ignored);
        } else {
            set_immutable(false);
        }
    }
    UnwritableDir(const UnwritableDir&) = delete;
    UnwritableDir& operator=(const UnwritableDir&) = delete;

    // False when the file system cannot refuse writes this way.
    bool active() const { return active_; }

private:
    bool set_immutable(bool on) {
        const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }

    std::filesystem::path dir_;
    bool active_ = false;
};

}  // namespace sorvel::testing
