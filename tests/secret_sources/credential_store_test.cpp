// Identities, targets and the stored value, without a keyring.
#include <gtest/gtest.h>

#include "secret_sources/credential_identity.hpp"
#include "secret_sources/credential_store.hpp"
#include "secret_sources/stored_credentials.hpp"

namespace sorvel::secret_sources {
namespace {

// The prefix of the keyring service name, passed to each identity, load and save call below.
constexpr const char* identifier = "local.sorvel.postgres";
constexpr const char* invalid_identity = "The credential identity is invalid.";

// A connection without SSH. The database name is fixed to app, so tests that need another one
// change it afterwards.
model::ConnectionConfig database(std::string host, std::uint16_t port, std::string user) {
    model::ConnectionConfig config;
    config.host = std::move(host);
    config.port = port;
    config.database = "app";
    config.user = std::move(user);
    return config;
}

// Adds an enabled tunnel to a copy of the config. The host has spaces and capitals so that
// trimming and lower-casing show in the targets, and the key path is set for every method, even
// those that do not use it.
model::ConnectionConfig with_ssh(model::ConnectionConfig config, model::SshAuthMethod auth) {
    model::SshConfig ssh;
    ssh.enabled = true;
    ssh.host = " Bastion.Example ";
    ssh.port = 2222;
    ssh.user = "tunnel";
    ssh.auth = auth;
    ssh.private_key = "~/.ssh/id_ed25519";
    config.ssh = ssh;
    return config;
}

// Encodes secrets together with the targets of the config, as a save would. The result is
// dereferenced unchecked, so the texts must be valid UTF-8. A version other than 1 stands for an
// entry of another format.
std::string stored_for(const model::ConnectionConfig& config, CredentialSecrets secrets, std::uint64_t version = 1) {
    return *encode_stored_credentials({version, database_target_for(config), ssh_target_for(config), std::move(secrets)});
}

TEST(CredentialIdentity, NamesOneItemPerProjectAndDataSource) {
    const auto identity = credential_identity(identifier, "p", "d");
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->service, "local.sorvel.postgres.sorvel.credentials.v1");
    EXPECT_EQ(identity->account, R"(["p","d"])");
    // The account is a JSON array, so quotes and backslashes in an id are escaped and two
    // different pairs cannot run together into one account.
    EXPECT_EQ(credential_identity(identifier, "a\"b", "c\\d")->account, R"(["a\"b","c\\d"])");
    // 512 is the longest id accepted. The other 10 bytes are the four quotes, two brackets and
    // comma, plus the three of " d ", whose spaces are kept.
    EXPECT_EQ(credential_identity(identifier, std::string(512, 'p'), " d ")->account.size(), 512u + 10u);
    // A format character passes here; the broker refuses it.
    EXPECT_TRUE(credential_identity(identifier, "p", "d\xE2\x80\x8B"));

    // One id over the length limit, two that are empty or blank, then a tab, a C1 control and a
    // zero byte inside text, and last an ideographic space alone, which counts as blank although
    // it is not ASCII. Each is refused in either position.
    for (const std::string& bad : {std::string(513, 'p'), std::string(), std::string(" \t "), std::string("a\tb"),
                                  std::string("a\xC2\x85"), std::string("a\0b", 3), std::string("\xE3\x80\x80")}) {
        EXPECT_EQ(credential_identity(identifier, bad, "d"), std::unexpected(std::string(invalid_identity))) << bad;
        EXPECT_EQ(credential_identity(identifier, "p", bad), std::unexpected(std::string(invalid_identity))) << bad;
    }
    EXPECT_EQ(credential_identity("", "p", "d"), std::unexpected(std::string(invalid_identity)));
}

TEST(CredentialTargets, HostsAreTrimmedAndLowerCasedInAsciiOnly) {
    // The no-break space and the blank in front are trimmed. The tab at the end is not, because
    // the next line puts a letter after it and so makes it part of the host.
    auto config = with_ssh(database("\xC2\xA0 Db.EXAMPLE.com\t", 5432, "Alice"), model::SshAuthMethod::key);
    config.host += "\xC3\x89";  // É stays as it is
    const auto target = database_target_for(config);
    EXPECT_EQ(target.host, "db.example.com\t\xC3\x89");
    // Only hosts are folded; user names keep their case, since Alice and alice can be different
    // roles.
    EXPECT_EQ(target.user, "Alice");
    EXPECT_EQ(target.tunnel, (TunnelTarget{"bastion.example", 2222, "tunnel"}));
    EXPECT_EQ(ssh_target_for(config), (SshTarget{"bastion.example", 2222, "tunnel", "key", "~/.ssh/id_ed25519"}));
    // The config still has a key path, but it enters the target only with the key method, so a
    // leftover path cannot make a password target differ.
    EXPECT_EQ(ssh_target_for(with_ssh(config, model::SshAuthMethod::password))->key, std::nullopt);
    // Switching the tunnel off is enough to drop it from both targets, even though its settings
    // remain in the config.
    config.ssh->enabled = false;
    EXPECT_EQ(database_target_for(config).tunnel, std::nullopt);
    EXPECT_EQ(ssh_target_for(config), std::nullopt);
}

TEST(StoredCredentials, HasOneCompactFormWithItsMembersInOrder) {
    const auto config = with_ssh(database("db", 5432, "u"), model::SshAuthMethod::key);
    // The text is compared byte for byte, so a change in member order or spacing fails here. The
    // tunnel inside the database target has host, port and user but no method or key.
    EXPECT_EQ(stored_for(config, {"pw", "", "pp"}),
              R"({"version":1,"database":{"host":"db","port":5432,"database":"app","user":"u",)"
              R"("tunnel":["bastion.example",2222,"tunnel"]},"ssh":{"host":"bastion.example","port":2222,)"
              R"("user":"tunnel","auth":"key","key":"~/.ssh/id_ed25519"},)"
              R"("secrets":{"password":"pw","sshPassword":"","sshPassphrase":"pp"}})");
    // An absent tunnel and SSH target are written as null, not left out, and empty secrets as
    // empty strings.
    EXPECT_EQ(stored_for(database("db", 1, "u"), {}),
              R"({"version":1,"database":{"host":"db","port":1,"database":"app","user":"u","tunnel":null},)"
              R"("ssh":null,"secrets":{"password":"","sshPassword":"","sshPassphrase":""}})");
    // Missing ssh and tunnel count as null; unknown members are skipped.
    const auto read = read_stored_credentials(
        R"({"extra":1,"secrets":{"password":"x","sshPassword":"","sshPassphrase":""},)"
        R"("database":{"user":"u","database":"app","port":5432,"host":"db","more":true},"version":1})");
    ASSERT_TRUE(read) << read.error();
    // The members were given in another order than the writer uses, and still read back to the
    // same target.
    EXPECT_EQ(read->database, database_target_for(database("db", 5432, "u")));
    EXPECT_EQ(read->ssh, std::nullopt);
}

TEST(StoredCredentials, SecretsAreReleasedOnlyForTheTargetTheyWereSavedFor) {
    const auto saved = database("db.example.com", 5432, "alice");
    const auto bytes = stored_for(saved, {"pw", "", ""});
    const auto password_for = [&](const model::ConnectionConfig& config) {
        // A target that does not match is no error: decoding succeeds and the password comes back
        // empty. The call to value() would throw if it became one.
        return decode_stored_credentials(bytes, config).value().password;
    };
    // Both sides are compared after trimming and lower-casing, so another spelling of the same
    // host still gets its password.
    EXPECT_EQ(password_for(database("  DB.Example.COM ", 5432, "alice")), "pw");
    // Port, user and database are changed one at a time, so each is shown to withhold the password
    // by itself.
    EXPECT_EQ(password_for(database("db.example.com", 5433, "alice")), "");
    EXPECT_EQ(password_for(database("db.example.com", 5432, "bob")), "");
    auto other_database = saved;
    other_database.database = "other";
    EXPECT_EQ(password_for(other_database), "");
    // A tunnel switched on hides the password until it is saved again.
    EXPECT_EQ(password_for(with_ssh(saved, model::SshAuthMethod::agent)), "");

    // SSH secrets follow the SSH target, method and key path included.
    const auto tunnelled = with_ssh(saved, model::SshAuthMethod::key);
    const auto ssh_bytes = stored_for(tunnelled, {"pw", "", "phrase"});
    EXPECT_EQ(decode_stored_credentials(ssh_bytes, tunnelled).value(), (CredentialSecrets{"pw", "", "phrase"}));
    // The database target holds only the host, port and user of the tunnel, so changing the method
    // leaves it equal and pw is released. The SSH target includes the method, so the passphrase is
    // withheld.
    EXPECT_EQ(decode_stored_credentials(ssh_bytes, with_ssh(saved, model::SshAuthMethod::password)).value(),
              (CredentialSecrets{"pw", "", ""}));
    auto other_key = tunnelled;
    // The key path belongs to the SSH target alone: again pw stays and the phrase goes.
    other_key.ssh->private_key = "~/.ssh/other";
    EXPECT_EQ(decode_stored_credentials(ssh_bytes, other_key).value(), (CredentialSecrets{"pw", "", ""}));
}

TEST(StoredCredentials, UnreadableOrNewerValuesAreReportedAsSuch) {
    const auto config = database("db", 5432, "u");
    // A newer version gets its own sentence, without the advice to save again, which would
    // overwrite the entry.
    EXPECT_EQ(decode_stored_credentials(stored_for(config, {"pw", "", ""}, 2), config),
              std::unexpected(std::string("Sorvel's saved keyring entry has an unsupported version.")));
    const std::string invalid = "Sorvel's saved keyring entry is invalid. Save the credentials again to replace it.";
    // Text that is not JSON, a wrong top level, missing members, a port above 65,535, an extra
    // secret and a repeated version. The list form of the secrets is valid in itself, so it is not
    // what fails in the cases that use it. Unknown members are skipped elsewhere in the entry but
    // refused among the secrets.
    for (const std::string& bad : {std::string("not json"), std::string("[]"), std::string(R"({"version":1})"),
                                  std::string(R"({"version":1,"database":{"host":"db","port":70000,"database":"a",)"
                                              R"("user":"u"},"secrets":["","",""]})"),
                                  std::string(R"({"version":1,"database":{"host":"db","port":1,"database":"a",)"
                                              R"("user":"u"},"secrets":{"password":"","sshPassword":"",)"
                                              R"("sshPassphrase":"","more":""}})"),
                                  std::string(R"({"version":1,"version":1,"database":{"host":"db","port":1,)"
                                              R"("database":"a","user":"u"},"secrets":["","",""]})")}) {
        EXPECT_EQ(decode_stored_credentials(bad, config), std::unexpected(invalid)) << bad;
    }
}

TEST(StoredCredentials, TextThatIsNotUtf8IsNotStored) {
    auto config = database("db", 5432, "u");
    // One bad byte in a secret gives no text at all; replacing it would store a different password
    // without notice.
    EXPECT_EQ(encode_stored_credentials({1, database_target_for(config), std::nullopt, {"pw\xFF", "", ""}}), std::nullopt);
    // A lead byte without its continuation, this time in the host: the targets are held to the
    // same rule as the secrets.
    config.host = "db\xC3";
    EXPECT_EQ(encode_stored_credentials({1, database_target_for(config), std::nullopt, {}}), std::nullopt);
}

TEST(CredentialSecrets, ReaderRequiresExactlyTheThreeSecrets) {
    using nlohmann::json;
    // Members are matched by name, whatever their order.
    EXPECT_EQ(read_credential_secrets(json::parse(R"({"sshPassphrase":"c","password":"a","sshPassword":"b"})")),
              (CredentialSecrets{"a", "b", "c"}));
    // A list is read by position: password, SSH password, passphrase.
    EXPECT_EQ(read_credential_secrets(json::parse(R"(["a","b","c"])")), (CredentialSecrets{"a", "b", "c"}));
    // All three members are required, even when a secret is empty, and the error names the first
    // problem found.
    EXPECT_EQ(read_credential_secrets(json::parse(R"({"password":"a","sshPassword":"b"})")),
              std::unexpected(std::string("missing field `sshPassphrase`")));
    EXPECT_EQ(read_credential_secrets(json::parse(R"({"password":"a","sshPassword":"b","sshPassphrase":"c","x":""})")),
              std::unexpected(std::string("unknown field `x`, expected one of `password`, `sshPassword`, `sshPassphrase`")));
    EXPECT_EQ(read_credential_secrets(json::parse(R"({"password":5,"sshPassword":"b","sshPassphrase":"c"})")),
              std::unexpected(std::string("invalid type: integer `5`, expected a string")));
    // The order is fixed, not alphabetical, which would put sshPassphrase before sshPassword.
    EXPECT_EQ(credential_secrets_json({"a", "b", "c"}).dump(), R"({"password":"a","sshPassword":"b","sshPassphrase":"c"})");
}

TEST(CredentialStore, RefusalsComeBeforeAnyBrokerRun) {
    // This test program is not an installed Sorvel: any broker run would
    // answer the installation sentence instead.
    const auto config = database("db", 5432, "u");
    // 65,537 bytes is one over 64 KiB.
    EXPECT_EQ(save_stored_credentials(identifier, "p", "d", config, {std::string(65'537, 'x'), "", ""}),
              std::unexpected(std::string("A credential exceeds the 64 KiB keyring limit.")));
    EXPECT_EQ(save_stored_credentials(identifier, "p", std::string(513, 'd'), config, {"pw", "", ""}),
              std::unexpected(std::string(invalid_identity)));
    EXPECT_EQ(load_stored_credentials(identifier, "\t", "d", config), std::unexpected(std::string(invalid_identity)));
    // Exactly 64 KiB passes the limit, and the call gets as far as the broker client, whose
    // installation sentence shows that nothing before it refused.
    EXPECT_EQ(save_stored_credentials(identifier, "p", "d", config, {std::string(65'536, 'x'), "", ""}),
              std::unexpected(std::string("The credential broker requires the installed Sorvel application folder.")));
}

}  // namespace
}  // namespace sorvel::secret_sources
