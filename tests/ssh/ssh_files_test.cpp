// The SSH file helpers: "~" expansion and the bounded reader's sentences.

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "ssh/host_keys.hpp"
#include "ssh/private_key.hpp"
#include "ssh/ssh_files.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace sorvel::ssh {
namespace {

// Sets HOME for one scope, or unsets it when given null, and then restores the earlier state,
// including that of not being set. The environment belongs to the whole process, so a value left
// behind would reach later tests.
class HomeVariable {
public:
    explicit HomeVariable(const char* value) {
        // The value is copied into a string because the pointer from getenv may no longer be valid
        // once setenv has changed the variable.
        if (const char* old = std::getenv("HOME")) saved_ = old;
        if (value) ::setenv("HOME", value, 1);
        else ::unsetenv("HOME");
    }
    ~HomeVariable() {
        if (saved_) ::setenv("HOME", saved_->c_str(), 1);
        else ::unsetenv("HOME");
    }

private:
    std::optional<std::string> saved_;
};

// Looks the user up by the real user id and ignores HOME, so it gives the expected folder whatever
// the test did to the variable.
std::string user_database_home() { return ::getpwuid(::getuid())->pw_dir; }

TEST(ExpandSshPath, ATildeAloneOrFollowedBySlashIsTheHomeDirectory) {
    HomeVariable home("/home/someone");
    // Only the first character is replaced, and only when it stands alone or before a slash:
    // "~/.ssh/id_ed25519" becomes "/home/someone/.ssh/id_ed25519". Another user's "~other", a
    // tilde inside the path and one after a space stay as given.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", ""},
        {"~", "/home/someone"},
        {"~/.ssh/id_ed25519", "/home/someone/.ssh/id_ed25519"},
        {"~other/.ssh/key", "~other/.ssh/key"},
        {"/etc/~/x", "/etc/~/x"},
        {" ~/x", " ~/x"},
    };
    for (const auto& [given, expanded] : cases) {
        auto result = expand_ssh_path(given);
        ASSERT_TRUE(result) << given;
        EXPECT_EQ(*result, expanded) << given;
    }
}

TEST(ExpandSshPath, AnEmptyOrMissingHomeFallsBackToTheUserDatabase) {
    // The cast gives both list elements the type const char*; with a bare nullptr the list would
    // have no common type to deduce.
    for (const char* value : {"", static_cast<const char*>(nullptr)}) {
        HomeVariable home(value);
        auto result = expand_ssh_path("~/key");
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, user_database_home() + "/key");
    }
}

class ReadSshFile : public ::testing::Test {
protected:
    std::string write(const std::string& name, const std::string& bytes) {
        const auto path = (directory / name).string();
        testing::write_file(path, bytes);
        return path;
    }
    testing::TempDir directory;
};

TEST_F(ReadSshFile, ReadsUpToTheLimitAndRefusesOneByteMore) {
    const std::string exact = write("exact", std::string(known_hosts_limit, 'a'));
    // The limit is inclusive, so a file of exactly that size is read. The last field tells whether
    // a missing file is acceptable.
    auto read = read_ssh_file(exact, {known_hosts_limit, known_hosts_label, false});
    ASSERT_TRUE(read);
    EXPECT_EQ((*read)->size(), known_hosts_limit);

    const std::string over = write("over", std::string(private_key_limit + 1, 'a'));
    auto refused = read_ssh_file(over, {private_key_limit, "SSH private key", false});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "SSH private key must be a regular file within the 1 MB limit.");
    EXPECT_FALSE(refused.error().code);
}

TEST_F(ReadSshFile, WordsEachFailureWithItsLabel) {
    std::filesystem::create_directory(directory / "folder");
    // The bytes FF and FE cannot occur in UTF-8. They stand on the second line, so checking only
    // the start of the file would miss them.
    const std::string damaged = write("damaged", "good line\n\xff\xfe bad line\n");
    struct Case {
        std::string path;
        std::string message;
    };
    // A folder gets the same sentence as an oversized file, since one message covers both rules.
    const std::vector<Case> cases{
        {(directory / "missing").string(), "Cannot inspect SSH known_hosts: No such file or directory"},
        {(directory / "folder").string(), "SSH known_hosts must be a regular file within the 8 MB limit."},
        {damaged, "Cannot read SSH known_hosts: stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        auto read = read_ssh_file(c.path, {known_hosts_limit, known_hosts_label, false});
        ASSERT_FALSE(read) << c.path;
        EXPECT_EQ(read.error().message, c.message);
    }
}

TEST_F(ReadSshFile, AMissingOptionalFileIsNothingAndALinkIsFollowed) {
    auto missing = read_ssh_file((directory / "absent").string(), {known_hosts_limit, known_hosts_label, true});
    ASSERT_TRUE(missing);
    // There are two layers: the outer result says that nothing failed, the inner optional that
    // there was no file. With the flag false, a missing file is an error, as in the test above.
    EXPECT_FALSE(missing->has_value());

    const std::string target = write("target", "text\n");
    // The rule about regular files applies to what the link points to, not to the link itself.
    std::filesystem::create_symlink(target, directory / "link");
    auto linked = read_ssh_file((directory / "link").string(), {known_hosts_limit, known_hosts_label, false});
    ASSERT_TRUE(linked && linked->has_value());
    EXPECT_EQ(**linked, "text\n");
}

}  // namespace
}  // namespace sorvel::ssh
