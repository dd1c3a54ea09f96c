// The host-key check: known_hosts lines as OpenSSH writes them, the pinned
// fingerprint, and the refusals with the fingerprint ssh-keygen prints.

#include <gtest/gtest.h>

#include "ssh/host_keys.hpp"
#include "ssh_test_support.hpp"
#include "support/temp_dir.hpp"

namespace sorvel::ssh {
namespace {

using testing::keygen_fingerprint;
using testing::read_file;
using testing::run_program;

// Works on throwaway keys made by the real ssh-keygen. A test turns a public key file into what
// the server presents with presented(), into a known_hosts line with key_text(), or into a pin
// with keygen_fingerprint(), and then compares the verdict of check_host_key.
class HostKeys : public ::testing::Test {
protected:
    // A fresh key pair made by ssh-keygen; the public key file's path.
    std::string make_key(const std::string& name, const std::string& type = "ed25519") {
        const auto path = (directory / name).string();
        // The empty -N gives the key no passphrase and keeps ssh-keygen from asking for one.
        run_program({"/usr/bin/ssh-keygen", "-q", "-t", type, "-N", "", "-C", name, "-f", path});
        return path + ".pub";
    }
    static Key load(const std::string& public_file) {
        ssh_key key = nullptr;
        // EXPECT and not ASSERT, because ASSERT needs a function that returns void.
        EXPECT_EQ(ssh_pki_import_pubkey_file(public_file.c_str(), &key), SSH_OK) << public_file;
        return Key(key);
    }
    // "type base64" of a public key file, without its comment.
    static std::string key_text(const std::string& public_file) {
        std::istringstream words(read_file(public_file));
        std::string type, blob;
        // Reading stops after two words, so the comment that -C put in the file is left behind.
        words >> type >> blob;
        return type + " " + blob;
    }
    // The empty second member means a plain host key; for a certificate it holds the key of the
    // signing authority.
    PresentedKey presented(const std::string& public_file) { return PresentedKey{load(public_file), {}}; }
    // Without a pin, the known_hosts text alone decides.
    static HostCheck check(std::string host, std::uint16_t port, std::optional<std::string> pin = {}) {
        return HostCheck{std::move(host), port, std::nullopt, std::move(pin)};
    }
    // Folds a result into one string that a table can hold: "accepted", else the error's code, or
    // its message when it has no code.
    static std::string outcome(const std::expected<void, AppError>& result) {
        return result ? "accepted" : result.error().code.value_or(result.error().message);
    }

    testing::TempDir directory;
};

TEST_F(HostKeys, TheFingerprintIsTheOneSshKeygenPrints) {
    for (const std::string type : {"ed25519", "ecdsa", "rsa"}) {
        const auto file = make_key("key_" + type, type);
        EXPECT_EQ(sha256_fingerprint(load(file).get()), keygen_fingerprint(file)) << type;
    }
}

TEST_F(HostKeys, AnUnknownKeyIsRefusedWithItsFingerprintAndAcceptedOncePinned) {
    const auto server = make_key("server");
    const auto fingerprint = keygen_fingerprint(server);
    // With no pin and an empty known_hosts, nothing vouches for the key. The refusal carries the
    // fingerprint in its detail, and pinning that same value is what gets the key accepted below.
    auto refused = check_host_key(check("db.example.com", 22), presented(server), "");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "SSH_HOST_KEY_UNKNOWN");
    EXPECT_EQ(refused.error().message, "This SSH host key is unknown. Verify its SHA256 fingerprint before trusting it.");
    EXPECT_EQ(refused.error().detail, fingerprint);

    EXPECT_EQ(outcome(check_host_key(check("db.example.com", 22, fingerprint), presented(server), "")), "accepted");
    // A pin has to match character for character. substr(7) cuts off "SHA256:", so the first
    // variant differs only in the case of that prefix; the others add base64 padding or spaces.
    // The detail still reports the fingerprint of the key presented, not the pin.
    for (const std::string& other : {"sha256:" + fingerprint.substr(7), fingerprint + "=", " " + fingerprint + " "}) {
        auto changed = check_host_key(check("db.example.com", 22, other), presented(server), "");
        ASSERT_FALSE(changed) << other;
        EXPECT_EQ(changed.error().code, "SSH_HOST_KEY_CHANGED");
        EXPECT_EQ(changed.error().message,
                  "The SSH host key does not match the trusted key. The connection was rejected.");
        EXPECT_EQ(changed.error().detail, fingerprint);
    }
}

TEST_F(HostKeys, CandidateNamesFollowThePort) {
    const auto server = make_key("server");
    const auto key = key_text(server);
    struct Case {
        std::string line;
        std::uint16_t port;
        std::string expected;
    };
    // Port 22 goes by the bare name or the bracketed form, any other port by the bracketed form
    // with that port. A bare db.example.com line therefore says nothing about port 2222, and the
    // result is "unknown", not "changed".
    const std::vector<Case> cases{
        {"db.example.com " + key, 22, "accepted"},
        {"[db.example.com]:22 " + key, 22, "accepted"},
        {"[db.example.com]:2222 " + key, 2222, "accepted"},
        {"db.example.com " + key, 2222, "SSH_HOST_KEY_UNKNOWN"},
        {"[db.example.com]:2223 " + key, 2222, "SSH_HOST_KEY_UNKNOWN"},
        {"DB.Example.COM " + key, 22, "accepted"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(check_host_key(check("db.example.com", c.port), presented(server), c.line)), c.expected)
            << c.line << " port " << c.port;
    }
}

TEST_F(HostKeys, PatternsAndNegationsMatchWholeNamesWithoutRegardToAsciiCase) {
    KnownHost entry;
    // The negation wins over a positive match in the same entry: db.example.com fits *.example.com
    // and is still turned away. The star crosses dots, so a.b.example.com matches, while the
    // question mark takes exactly one character, which lets in host1.lan but neither host.lan nor
    // host12.lan.
    entry.patterns = {"*.example.com", "!db.example.com", "host?.lan"};
    const std::vector<std::pair<std::string, bool>> names{
        {"web.example.com", true}, {"WEB.EXAMPLE.COM", true}, {"db.example.com", false},
        {"example.com", false},    {"host1.lan", true},      {"host.lan", false},
        {"host12.lan", false},     {"a.b.example.com", true},
    };
    for (const auto& [name, matches] : names) EXPECT_EQ(known_host_matches(entry, name), matches) << name;
    // An entry without patterns matches no name, not every name.
    EXPECT_FALSE(known_host_matches(KnownHost{}, "anything"));
}

TEST_F(HostKeys, HashedEntriesMatchTheLowerCaseName) {
    const auto server = make_key("server");
    const auto known_hosts = (directory / "known_hosts").string();
    // The temporary stream closes at the end of this statement, so the line is on disk before
    // ssh-keygen -H rewrites the file with hashed names.
    std::ofstream(known_hosts) << "[db.example.com]:2222 " << key_text(server) << "\n";
    run_program({"/usr/bin/ssh-keygen", "-q", "-H", "-f", known_hosts});
    const auto hashed = read_file(known_hosts);
    // Makes sure the name really is hashed; a plain line would let the next check pass without
    // touching the hash comparison.
    ASSERT_TRUE(hashed.starts_with("|1|")) << hashed;
    // A hash cannot be compared loosely, so the name has to be put in lower case before it is
    // hashed. "DB.example.com" is accepted only because of that.
    EXPECT_EQ(outcome(check_host_key(check("DB.example.com", 2222), presented(server), hashed)), "accepted");
    EXPECT_EQ(outcome(check_host_key(check("other.example.com", 2222), presented(server), hashed)),
              "SSH_HOST_KEY_UNKNOWN");
}

TEST_F(HostKeys, MessyAndDamagedLinesAreReadOrSkippedOneByOne) {
    const auto server = make_key("server");
    const auto other = make_key("other");
    const auto key = key_text(server);
    // Type and blob are split so that the line can be put together again with tabs, repeated
    // spaces, a trailing comment and a CRLF ending.
    const std::string type = key.substr(0, key.find(' '));
    const std::string blob = key.substr(key.find(' ') + 1);
    const std::string text = "# a comment line\n"
                             "db.example.com ssh-ed25519 AAAA-damaged-key\n"
                             "\t  db.example.com\t" + type + "   " + blob + "  trailing comment # hash comment\r\n"
                             "db.example.com " + key_text(other);  // a last line without a line feed
    const auto entries = parse_known_hosts(text);
    // Two of the four lines survive: the comment and the line with the damaged key are dropped
    // without spoiling their neighbours, and the last line counts although it has no line feed.
    ASSERT_EQ(entries.size(), 2u);
    // One equal plain entry is enough, whatever the others hold.
    EXPECT_EQ(outcome(check_host_key(check("db.example.com", 22), presented(server), text)), "accepted");
    // The third key equals neither entry, but the host is listed, so this is a changed key and not
    // an unknown one.
    EXPECT_EQ(outcome(check_host_key(check("db.example.com", 22), presented(make_key("third")), text)),
              "SSH_HOST_KEY_CHANGED");
}

TEST_F(HostKeys, RevokedKeysAndAuthoritiesDecideBeforeThePin) {
    const auto server = make_key("server");
    const auto key = key_text(server);
    const auto pin = keygen_fingerprint(server);
    // The same key is revoked, listed and pinned at once. Revocation has to win over both kinds of
    // trust.
    const std::string revoked = "@revoked db.example.com " + key + "\ndb.example.com " + key + "\n";
    EXPECT_EQ(outcome(check_host_key(check("db.example.com", 22, pin), presented(server), revoked)),
              "SSH_HOST_KEY_CHANGED");
    // An authority line names a key that signs certificates, not the host's own key. For a plain
    // key it leaves the host unlisted, hence "unknown" and not "changed".
    const std::string authority_only = "@cert-authority *.example.com " + key_text(make_key("ca")) + "\n";
    EXPECT_EQ(outcome(check_host_key(check("db.example.com", 22), presented(server), authority_only)),
              "SSH_HOST_KEY_UNKNOWN");
    // A pin wins over known_hosts both ways.
    const std::string listed = "db.example.com " + key + "\n";
    EXPECT_EQ(outcome(check_host_key(check("db.example.com", 22, keygen_fingerprint(make_key("x"))), presented(server),
                                     listed)),
              "SSH_HOST_KEY_CHANGED");
    // The listed key is a different one, which without the pin would count as a change.
    const std::string other_listed = "db.example.com " + key_text(make_key("y")) + "\n";
    EXPECT_EQ(outcome(check_host_key(check("db.example.com", 22, pin), presented(server), other_listed)), "accepted");
}

TEST_F(HostKeys, HostCertificatesAreRefusedUnlessRevoked) {
    const auto subject = make_key("subject");
    const auto authority = make_key("authority");
    auto certificate = [&] { return PresentedKey{load(subject), load(authority)}; };
    // The pin and the known_hosts line both vouch for the subject key, and the certificate is
    // still refused, so neither of them can let one through.
    auto refused = check_host_key(check("db.example.com", 22, keygen_fingerprint(subject)), certificate(),
                                  "db.example.com " + key_text(subject) + "\n");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "SSH_HOST_CERTIFICATE_UNSUPPORTED");
    EXPECT_EQ(refused.error().message,
              "SSH host certificates are not supported. Use a server with a verifiable plain host key.");
    // Unlike the refusal of an unknown key, this one offers no fingerprint that could be pinned.
    EXPECT_FALSE(refused.error().detail);
    // Revoking either the certified key or its signer turns "unsupported" into "changed", which
    // shows that revocation is decided first.
    for (const auto& revoked : {subject, authority}) {
        EXPECT_EQ(outcome(check_host_key(check("db.example.com", 22), certificate(),
                                         "@revoked db.example.com " + key_text(revoked) + "\n")),
                  "SSH_HOST_KEY_CHANGED");
    }
}

}  // namespace
}  // namespace sorvel::ssh
