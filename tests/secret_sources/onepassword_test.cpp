// Outside credential sources and the 1Password helpers against a stand-in
// `op` placed in a private, root-owned /usr/local/bin (see with_private_bin).
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/files.hpp"
#include "../support/run_task.hpp"
#include "../support/temp_dir.hpp"
#include "secret_sources/credential_sources.hpp"
#include "secret_sources/onepassword_cli.hpp"
#include "secret_sources/password_manager.hpp"

namespace sorvel::secret_sources {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;
using namespace std::chrono_literals;

// The tests replace, re-mode and delete this file itself, because resolve_secret_source takes no
// path and looks the tool up on its own. It is also the path find_onepassword_cli must return when
// both a system copy and a home copy exist.
constexpr const char* fake_op = "/usr/local/bin/op";

// Test bodies are not coroutines, so each awaitable goes through here and comes back as its plain
// result.
template <class T>
T run(asio::awaitable<T> task) {
    return testing::run_task(std::move(task));
}

// getline yields nothing after a final newline, so "read\nx\n" gives two entries, not three. An
// argument that itself held a newline would show up as two entries.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

model::SecretSource onepassword(std::string reference, std::string account = "") {
    return model::OnePasswordSource{std::move(reference), std::move(account)};
}

class OnePasswordTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::error_code error;
        // Copied afresh for each test, since some tests change the tool's mode or delete it. The
        // error_code overload reports a failed copy through the assertion below instead of
        // throwing.
        fs::copy_file(SORVEL_FAKE_OP_SCRIPT, fake_op, fs::copy_options::overwrite_existing, error);
        ASSERT_FALSE(error) << "run this suite through tests/secret_sources/with_private_bin: " << error.message();
        // Mode 0755 is what the lookup accepts: 0775 is refused because the group could write to
        // the file, and 0644 because it cannot be executed.
        ASSERT_EQ(::chmod(fake_op, 0755), 0);
        ::setenv("SORVEL_FAKE_OP", control.path().c_str(), 1);
    }
    // These variables are set by one test only, but clearing them here also covers that test
    // stopping early at a failed ASSERT, since TearDown still runs then.
    void TearDown() override {
        ::unsetenv("OP_SESSION_my");
        ::unsetenv("OP_SERVICE_ACCOUNT_TOKEN");
        ::unsetenv("OP_CONNECT_HOST");
    }
    // Writes both files on each call, so a failing status from an earlier answer cannot carry over
    // into the next run. It leaves args alone, so it does not reset ran().
    void answer(const std::string& output, int status = 0) {
        write_file(control / "stdout", output);
        write_file(control / "status", std::to_string(status));
    }
    std::vector<std::string> arguments() const { return lines(read_file(control / "args")); }
    // Stays true once the tool has run in this test, so a check that nothing ran must come before
    // the first call that is meant to run it.
    bool ran() const { return fs::exists(control / "args"); }

    testing::TempDir control;
};

// Checks on the way that the error has the one provider code and no detail, so each test that
// compares a message covers these too. The EXPECTs do not stop the test, and the message is
// returned either way.
std::string message_of(const AppError& error) {
    EXPECT_EQ(error.code, "CREDENTIAL_PROVIDER");
    EXPECT_FALSE(error.detail);
    return error.message;
}

// The secret must come back byte for byte: the trailing space and newline in "s3cret \n" are kept,
// not trimmed. The account is passed as one --account= argument ahead of the reference.
TEST_F(OnePasswordTest, ReadsASecretWithTheFixedCommandLine) {
    answer("s3cret \n");
    auto secret = run(resolve_secret_source(onepassword("op://Private/DB/password", "team.example.com")));
    ASSERT_TRUE(secret) << secret.error().message;
    EXPECT_EQ(*secret, "s3cret \n");
    EXPECT_EQ(arguments(),
              (std::vector<std::string>{"read", "--no-newline", "--account=team.example.com", "op://Private/DB/password"}));

    // An account of blanks counts as none, so the --account argument is left out altogether
    // instead of being passed empty. Comparing the whole list also shows that the second run's
    // arguments replaced the first's.
    answer("x");
    ASSERT_TRUE(run(resolve_secret_source(onepassword("op://Private/DB/section/password", "   "))));
    EXPECT_EQ(arguments(), (std::vector<std::string>{"read", "--no-newline", "op://Private/DB/section/password"}));
}

// Settings inherited from Sorvel's own environment must not reach the tool, where they could
// choose another way to sign in than the desktop prompt.
TEST_F(OnePasswordTest, HidesSessionServiceAccountAndConnectSettings) {
    ::setenv("OP_SESSION_my", "token", 1);
    ::setenv("OP_SERVICE_ACCOUNT_TOKEN", "ops_x", 1);
    ::setenv("OP_CONNECT_HOST", "https://connect", 1);
    answer("pw");
    ASSERT_TRUE(run(resolve_secret_source(onepassword("op://v/i/f"))));
    const std::string environment = read_file(control / "env");
    // Searched by prefix, because the rest of a session variable's name varies; here it is
    // OP_SESSION_my.
    EXPECT_EQ(environment.find("OP_SESSION_"), std::string::npos);
    EXPECT_EQ(environment.find("OP_SERVICE_ACCOUNT_TOKEN"), std::string::npos);
    EXPECT_EQ(environment.find("OP_CONNECT_HOST"), std::string::npos);
    EXPECT_NE(environment.find("OP_BIOMETRIC_UNLOCK_ENABLED=true"), std::string::npos);
    EXPECT_NE(environment.find("SORVEL_FAKE_OP="), std::string::npos);
}

TEST_F(OnePasswordTest, RefusesOutputsThatAreNoPassword) {
    // An empty message marks the case that must succeed; for the others it is the exact error text
    // expected.
    struct Case {
        std::string output;
        int status;
        std::string message;
    };
    // 65536 bytes is the largest output accepted, and one more gets its own message. "a\0b" is
    // built with an explicit length of 3, because from a plain literal the string would end at the
    // NUL and become the valid password "a". The byte 0xff never occurs in UTF-8. In the last case
    // the tool prints "pw" but exits with 1, so the output must be ignored.
    const std::vector<Case> cases{
        {std::string(65536, 'a'), 0, ""},
        {std::string(65537, 'a'), 0,
         "1Password returned more data than Sorvel can accept. Use a specific secret reference instead."},
        {"", 0, "The credential source returned an empty, invalid or oversized password."},
        {std::string("a\0b", 3), 0, "The credential source returned an empty, invalid or oversized password."},
        {"\xff\xfe", 0, "The referenced password is not valid UTF-8."},
        {"pw", 1,
         "1Password could not authorize or find the requested item. Unlock 1Password, enable CLI integration, and check "
         "the account, vault and reference. No saved-password fallback was used."},
    };
    for (const auto& item : cases) {
        answer(item.output, item.status);
        auto secret = run(resolve_secret_source(onepassword("op://v/i/f")));
        if (item.message.empty()) {
            EXPECT_TRUE(secret) << item.output.size();
        } else {
            ASSERT_FALSE(secret) << item.message;
            EXPECT_EQ(message_of(secret.error()), item.message);
        }
    }
}

TEST_F(OnePasswordTest, KillsATooSlowToolAtItsDeadline) {
    write_file(control / "sleep", "30");
    const auto started = std::chrono::steady_clock::now();
    auto output = run(execute_onepassword_cli(fake_op, {"read", "op://v/i/f"}, 300ms, secret_output_limit));
    ASSERT_FALSE(output);
    EXPECT_EQ(message_of(output.error()), "1Password authorization timed out. Retry and approve its desktop prompt.");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

// The expected refusal, shared by the system and home cases. It names the path of the tool that
// was found, so it also shows which copy was refused.
std::string changeable(const std::string& path) {
    return "The 1Password CLI at " + path +
           " or its folder can be changed by other accounts. Let only root or your own account write to them (for "
           "example, chmod go-w), then retry.";
}

// Group write permission alone (0775) is enough for a refusal, and it must come before the tool is
// started, hence the check that nothing ran.
TEST_F(OnePasswordTest, TrustsOnlyAToolNobodyElseCanChange) {
    ::chmod(fake_op, 0775);
    auto refused = run(resolve_secret_source(onepassword("op://v/i/f")));
    ASSERT_FALSE(refused);
    EXPECT_EQ(message_of(refused.error()), changeable(fake_op));
    EXPECT_FALSE(ran());
    ASSERT_EQ(::chmod(fake_op, 0755), 0);
    // Same file with only the mode put back, which shows that the mode was the sole reason for the
    // refusal above.
    EXPECT_TRUE(verify_onepassword_cli(fake_op));
    // Without an execute bit the file is refused with the signature message, not the one about
    // other accounts, since 0644 gives nobody else write access.
    ASSERT_EQ(::chmod(fake_op, 0644), 0);
    EXPECT_EQ(message_of(verify_onepassword_cli(fake_op).error()),
              "The 1Password CLI signature could not be verified. Reinstall it from 1Password's official download.");
    ASSERT_EQ(::chmod(fake_op, 0755), 0);
}

// Installed for this account alone, in ~/.local/bin: used when no system
// folder has one, as long as its folder is this account's alone too.
TEST_F(OnePasswordTest, FindsTheToolInTheHomeFoldersLocalBin) {
    testing::TempDir home;
    // Copied into a string, because the pointer from getenv may no longer hold after setenv
    // changes the variable. The optional keeps an unset HOME apart from an empty one, so that the
    // end of the test can restore either.
    const auto saved_home = std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt;
    ::setenv("HOME", home.path().c_str(), 1);
    const fs::path local = home / ".local/bin";
    // The mode is set explicitly afterwards because the umask shapes what create_directories
    // leaves: with umask 002 the folder would be 0775, which is just what the last part of this
    // test expects to be refused.
    fs::create_directories(local);
    ::chmod(local.c_str(), 0755);
    fs::copy_file(SORVEL_FAKE_OP_SCRIPT, local / "op");
    ::chmod((local / "op").c_str(), 0755);
    // Once fake_op is removed below, no system folder may hold a tool, or the lookup would not get
    // as far as the home folder.
    ASSERT_FALSE(fs::exists("/usr/bin/op")) << "this machine has a 1Password CLI of its own";
    EXPECT_EQ(find_onepassword_cli(), fake_op) << "the system folder comes first";
    // From here the home copy is the only one left. SetUp copies the system one back for the next
    // test.
    fs::remove(fake_op);
    EXPECT_EQ(find_onepassword_cli(), (local / "op").string());

    answer("from home");
    auto secret = run(resolve_secret_source(onepassword("op://Private/DB/password")));
    ASSERT_TRUE(secret) << secret.error().message;
    EXPECT_EQ(*secret, "from home");

    // A folder others may write to lets them put another program in its place.
    ::chmod(local.c_str(), 0775);
    auto refused = run(resolve_secret_source(onepassword("op://Private/DB/password")));
    ASSERT_FALSE(refused);
    EXPECT_EQ(message_of(refused.error()), changeable((local / "op").string()));
    if (saved_home) ::setenv("HOME", saved_home->c_str(), 1);
    else ::unsetenv("HOME");
}

TEST_F(OnePasswordTest, ChecksEverySourceBeforeReadingAnyAndReadsOnlyWhatTheConnectionUses) {
    model::ConnectionConfig config;
    // "1BAD" starts with a digit and so is no valid variable name. It must fail the whole call
    // before the tool is run for the valid 1Password reference beside it.
    config.credential_sources = model::CredentialSources{
        model::SecretSource{model::EnvironmentSource{"1BAD"}}, onepassword("op://v/i/f"), std::nullopt};
    auto unchecked = run(resolve_credential_sources(config));
    ASSERT_FALSE(unchecked);
    EXPECT_EQ(message_of(unchecked.error()),
              "Enter a valid 1Password op://vault/item/field reference and account, or an environment variable name.");
    EXPECT_FALSE(ran());

    // With the bad source gone, only the SSH password's source is left. While the tunnel signs in
    // through an agent that password has no use, so the call succeeds without asking 1Password and
    // the user sees no needless prompt.
    config.credential_sources->database_password = std::nullopt;
    config.ssh = model::SshConfig{};
    config.ssh->enabled = true;
    config.ssh->auth = model::SshAuthMethod::agent;
    auto unused = run(resolve_credential_sources(config));
    ASSERT_TRUE(unused);
    EXPECT_FALSE(ran()) << "an agent tunnel needs no SSH password";

    // The same source is read as soon as the tunnel uses a password. The secret lands in the
    // returned configuration's ssh part, and the database password, which now has no source, stays
    // empty.
    config.ssh->auth = model::SshAuthMethod::password;
    answer("ssh-pw");
    auto used = run(resolve_credential_sources(config));
    ASSERT_TRUE(used);
    EXPECT_EQ(used->ssh->password, "ssh-pw");
    EXPECT_EQ(used->password, "");
}

// Spaces around the value belong to the password and are kept. A variable that is set but empty
// fails as an empty password, whereas an unset one is reported as unavailable, so the user can
// tell the two apart.
TEST(EnvironmentSource, ReadsTheVariableAsItIs) {
    ::setenv("SORVEL_TEST_SECRET", " spaced pw ", 1);
    ::setenv("SORVEL_TEST_EMPTY", "", 1);
    ::unsetenv("SORVEL_TEST_UNSET");
    auto value = run(resolve_secret_source(model::EnvironmentSource{"SORVEL_TEST_SECRET"}));
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, " spaced pw ");
    auto empty = run(resolve_secret_source(model::EnvironmentSource{"SORVEL_TEST_EMPTY"}));
    ASSERT_FALSE(empty);
    EXPECT_EQ(message_of(empty.error()), "The credential source returned an empty, invalid or oversized password.");
    auto unset = run(resolve_secret_source(model::EnvironmentSource{"SORVEL_TEST_UNSET"}));
    ASSERT_FALSE(unset);
    EXPECT_EQ(message_of(unset.error()),
              "The referenced environment variable is unavailable to Sorvel. Launch Sorvel from the process that "
              "supplies it, or choose another credential source.");
    // Names may have at most 256 characters. At 257 the source itself is refused, with the message
    // for a badly formed source and not the one for an unset variable.
    auto long_name = run(resolve_secret_source(model::EnvironmentSource{std::string(257, 'A')}));
    ASSERT_FALSE(long_name);
    EXPECT_EQ(message_of(long_name.error()),
              "Enter a valid 1Password op://vault/item/field reference and account, or an environment variable name.");
}

TEST_F(OnePasswordTest, BrowsesVaultsItemsAndFieldsKeepingOnlyUsableEntries) {
    // Entries that lack a name or an id, and the bare number 7, are dropped one by one without
    // failing the list, so only v1 is left. A vault has no secret reference, hence the null in the
    // expected JSON.
    answer(R"([{"id":"v1","name":"Private"},{"id":"v2"},{"name":"no id"},7])");
    auto vaults = run(browse_onepassword(BrowseRequest{"acct", std::nullopt, std::nullopt}));
    ASSERT_TRUE(vaults);
    EXPECT_EQ(arguments(), (std::vector<std::string>{"vault", "list", "--format=json", "--account=acct"}));
    EXPECT_EQ(model::write_json(*vaults, model::JsonStyle::compact),
              R"({"kind":"vaults","choices":[{"id":"v1","label":"Private","reference":null}]})");

    // Two of the four items survive: i1, and i4 with its 512-character title. The 129-character id
    // is too long, and i3 goes because its title contains a line break.
    answer(R"([{"id":"i1","title":"Orders DB"},{"id":")" + std::string(129, 'x') + R"(","title":"long id"},)"
           R"({"id":"i3","title":"two\nlines"},{"id":"i4","title":")" + std::string(512, 'l') + R"("}])");
    auto items = run(browse_onepassword(BrowseRequest{"", "v1", std::nullopt}));
    ASSERT_TRUE(items);
    EXPECT_EQ(arguments(), (std::vector<std::string>{"item", "list", "--vault=v1", "--format=json"}));
    ASSERT_EQ(items->choices.size(), 2u);
    EXPECT_EQ(items->choices[0].id, "i1");
    EXPECT_EQ(items->choices[1].id, "i4");

    answer(R"({"id":"i1","fields":[{"id":"password","label":"password","reference":"op://Private/Orders DB/password",)"
           R"("value":"never shown"},{"id":"notes","label":"notes"},{"id":"bad","label":"bad","reference":"op://a/b"}]})");
    auto fields = run(browse_onepassword(BrowseRequest{"", "v1", "i1"}));
    ASSERT_TRUE(fields);
    EXPECT_EQ(arguments(), (std::vector<std::string>{"item", "get", "i1", "--vault=v1", "--format=json"}));
    EXPECT_EQ(model::write_json(*fields, model::JsonStyle::compact),
              R"({"kind":"fields","choices":[{"id":"password","label":"password","reference":"op://Private/Orders DB/password"}]})");
}

TEST_F(OnePasswordTest, RefusesBadIdsAndUnusableListings) {
    // In order: a hyphen in the vault id, an empty id, an id of 65 characters where 64 is the
    // limit, and an item without the vault it belongs to. All must be refused before the tool
    // starts.
    for (const auto& request : {BrowseRequest{"", "my-vault", std::nullopt}, BrowseRequest{"", "", std::nullopt},
                                BrowseRequest{"", std::string(65, 'a'), std::nullopt},
                                BrowseRequest{"", std::nullopt, "item1"}}) {
        auto refused = run(browse_onepassword(request));
        ASSERT_FALSE(refused);
        EXPECT_EQ(message_of(refused.error()), "Choose a valid 1Password vault and item.");
    }
    EXPECT_FALSE(ran());
    EXPECT_TRUE(browse_arguments(BrowseRequest{"", std::string(64, 'a'), std::nullopt}));

    // The closing bracket is left off so that the same text can serve twice: closed as it is for
    // exactly 1,000 entries, or with one more entry added.
    std::string thousand = "[";
    for (int i = 0; i < 1000; ++i) thousand += std::string(i ? "," : "") + R"({"id":"v","name":"n"})";
    EXPECT_TRUE(browse_choices(BrowseKind::vaults, thousand + "]"));
    // The added entry has neither id nor name and would never be listed, yet it takes the count to
    // 1,001. The limit therefore applies to what the tool returned, before unusable entries are
    // dropped.
    auto over = browse_choices(BrowseKind::vaults, thousand + R"(,{"skipped":true}])");
    ASSERT_FALSE(over);
    EXPECT_EQ(message_of(over.error()),
              "This 1Password list exceeds 1,000 entries. Paste a secret reference from 1Password instead.");
    EXPECT_EQ(message_of(browse_choices(BrowseKind::items, "not json").error()), "1Password returned invalid item metadata.");
    // Valid JSON of the wrong shape gets a different message from text that does not parse. Fields
    // must come in an object with a "fields" member, vaults in an array.
    EXPECT_EQ(message_of(browse_choices(BrowseKind::fields, R"({"id":"i1"})").error()),
              "1Password returned unsupported item metadata.");
    EXPECT_EQ(message_of(browse_choices(BrowseKind::vaults, R"({"id":"v"})").error()),
              "1Password returned unsupported item metadata.");
}

TEST_F(OnePasswordTest, ReportsTheToolVersionAndTheAgentSocket) {
    testing::TempDir home;
    // The trailing newline is trimmed from the version, unlike from a secret, where it is kept.
    answer("2.30.0\n");
    auto status = run(password_manager_status(false, home.path()));
    EXPECT_TRUE(status.onepassword_available);
    EXPECT_EQ(status.onepassword_version, "2.30.0");
    EXPECT_EQ(status.message, "1Password CLI is installed. Authorization is requested only when you browse or connect.");
    EXPECT_EQ(arguments(), (std::vector<std::string>{"--version"}));
    EXPECT_EQ(status.onepassword_agent_socket, "~/.1password/agent.sock");

    answer("1.12.4");
    EXPECT_EQ(run(password_manager_status(false, home.path())).message, "Install 1Password CLI version 2.");
    // The version query has a much smaller output limit than a secret: 257 bytes are already too
    // many here.
    answer(std::string(257, '2'));
    EXPECT_EQ(run(password_manager_status(false, home.path())).message,
              "1Password returned more data than Sorvel can accept. Use a specific secret reference instead.");

    fs::create_directories(home / ".1password");
    const fs::path socket_path = home / ".1password" / "real.sock";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
    // bind alone creates the socket file. Nothing calls listen, so a connection would be refused,
    // and the agent must be recognised by the kind of file, not by connecting to it.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The agent's path is a link to the real socket, so the check has to follow links.
    fs::create_symlink(socket_path, home / ".1password" / "agent.sock");
    answer("2.30.0");
    EXPECT_TRUE(run(password_manager_status(true, home.path())).onepassword_agent_available);
    // The socket is the same as in the line above; passing false as the first argument is enough
    // to report the agent as unavailable.
    EXPECT_FALSE(run(password_manager_status(false, home.path())).onepassword_agent_available);
    // The link has to go first, or write_file would follow it to the socket instead of creating an
    // ordinary file at the agent's path.
    fs::remove(home / ".1password" / "agent.sock");
    write_file(home / ".1password" / "agent.sock", "not a socket");
    EXPECT_FALSE(run(password_manager_status(true, home.path())).onepassword_agent_available);
    ::close(listener);

    fs::remove(fake_op);
    auto missing = run(password_manager_status(true, home.path()));
    EXPECT_FALSE(missing.onepassword_available);
    EXPECT_FALSE(missing.onepassword_version);
    EXPECT_EQ(missing.message,
              "Install 1Password CLI 2, then enable Settings > Developer > Integrate with 1Password CLI in 1Password. "
              "Restart Sorvel after installation.");
}

}  // namespace
}  // namespace sorvel::secret_sources
