#pragma once

// The throw-away unprivileged user of the test run (the unprivileged-user
// test service), and running a piece of a test as that user in a child
// process: tests run as root in CI, where no permission check would fail.

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "support/services.hpp"

namespace sorvel::testing {

struct UnprivilegedUser {
    uid_t uid = 0;
    gid_t gid = 0;         // its own group
    gid_t shared_gid = 0;  // a second group it belongs to
};

// Nothing unless the service runs and this process may change user.
inline std::optional<UnprivilegedUser> unprivileged_user() {
    if (::geteuid() != 0) return std::nullopt;
    auto values = service_environment("unprivileged-user");
    if (!values) return std::nullopt;
    auto number = [&](const char* key) { return static_cast<unsigned>(std::stoul((*values)[key])); };
    return UnprivilegedUser{number("SORVEL_TEST_USER_UID"), number("SORVEL_TEST_USER_GID"),
                            number("SORVEL_TEST_SHARED_GID")};
}

// Runs `work` as the user in a forked child and answers its text (or why it could not run).
inline std::string run_as(const UnprivilegedUser& user, const std::function<std::string()>& work) {
    int channel[2];
    if (::pipe(channel) != 0) return "pipe failed";
    pid_t child = ::fork();
    if (child < 0) return "fork failed";
    if (child == 0) {
        ::close(channel[0]);
        const gid_t groups[] = {user.shared_gid};
        std::string text = ::setgroups(1, groups) == 0 && ::setgid(user.gid) == 0 && ::setuid(user.uid) == 0
                               ? work()
                               : std::string("could not become the unprivileged user");
        const char* data = text.data();
        std::size_t left = text.size();
        while (left > 0) {
            ssize_t written = ::write(channel[1], data, left);
            if (written <= 0) break;
            data += written;
            left -= static_cast<std::size_t>(written);
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t count; (count = ::read(channel[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(count));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return text;
}

}  // namespace sorvel::testing
