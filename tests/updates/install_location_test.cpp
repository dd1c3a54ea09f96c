/*
 * Checks that the running program's path is matched to the installed one by its components, so
 * repeated or trailing slashes don't matter but letter case, a missing part or a relative path
 * does, and that the given install folder is used in the derived path and in the message.
 */
#include <gtest/gtest.h>

#include "updates/install_location.hpp"

namespace sorvel::updates {
namespace {

TEST(InstallLocation, ComparesPathsComponentByComponent) {
    const struct {
        const char* running;
        bool same;
    } cases[] = {
        {"/opt/sorvel/bin/sorvel", true},
        {"//opt///sorvel/bin/sorvel/", true},
        {"/opt/Sorvel/bin/sorvel", false},
        {"/opt/sorvel/bin/sorvel2", false},
        {"/opt/sorvel/bin", false},
        {"/home/user/sorvel/bin/sorvel", false},
        {"opt/sorvel/bin/sorvel", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(same_executable_path(c.running, "/opt/sorvel/bin/sorvel"), c.same) << c.running;
}

TEST(InstallLocation, NamesTheInstallFolder) {
    EXPECT_EQ(installed_executable("/opt/sorvel"), "/opt/sorvel/bin/sorvel");
    EXPECT_EQ(outside_install_folder("/opt/sorvel"),
              "Move Sorvel into /opt/sorvel, quit it, then reopen it from /opt/sorvel before installing updates.");
}

}  // namespace
}  // namespace sorvel::updates
