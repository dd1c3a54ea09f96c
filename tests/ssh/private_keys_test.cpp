// Private keys of every accepted format, made by ssh-keygen and puttygen,
// loaded to the key whose public half the tools print.

#include <gtest/gtest.h>

#include "ssh/private_key.hpp"
#include "ssh_test_support.hpp"
#include "support/temp_dir.hpp"

namespace sorvel::ssh {
namespace {

using testing::read_file;
using testing::run_program;

constexpr const char* passphrase = "correct horse";
// Expected alike for a missing or wrong passphrase, a failed MAC and a file that holds no key, so
// the message does not tell these cases apart.
constexpr const char* unlock_failure = "Cannot unlock the SSH private key. Check its format and passphrase.";

// Makes keys with the real tools in a temporary folder. Both makers leave the private key at the
// returned path and its public half at that path plus ".pub", and public_half() depends on this
// naming.
class PrivateKeys : public ::testing::Test {
protected:
    // puttygen is given its passphrases as files, not as arguments. The "passphrase" file holds
    // the shared one, and the "empty" file stands for no passphrase.
    void SetUp() override {
        std::ofstream(directory / "passphrase") << passphrase << "\n";
        std::ofstream(directory / "empty");
    }
    // ssh-keygen: extra arguments choose the type and format; the private key's path.
    std::string keygen(const std::string& name, std::vector<std::string> extra, bool encrypted) {
        const auto path = (directory / name).string();
        // -N is passed for plain keys too, as an empty string, because ssh-keygen would otherwise
        // ask for a passphrase.
        std::vector<std::string> arguments{"/usr/bin/ssh-keygen", "-q", "-N", encrypted ? passphrase : "", "-C", name,
                                           "-f", path};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        EXPECT_EQ(run_program(arguments).status, 0) << name;
        return path;
    }
    // puttygen: the PPK's path, with its public half written beside it as "<path>.pub".
    std::string puttygen(const std::string& name, const std::string& type, int version, bool encrypted) {
        const auto path = (directory / name).string();
        // The same file serves twice: as the new passphrase when the key is made, and as the old
        // one when its public half is listed.
        const auto secret = (directory / (encrypted ? "passphrase" : "empty")).string();
        EXPECT_EQ(run_program({"/usr/bin/puttygen", "-t", type, "-C", name, "--ppk-param",
                               "version=" + std::to_string(version), "--new-passphrase", secret, "-o", path, "-q"})
                      .status,
                  0)
            << name;
        // puttygen -L prints the public key in OpenSSH's one-line form, which is what lets
        // public_half() read it with the same libssh call as the ssh-keygen files.
        auto listed = run_program({"/usr/bin/puttygen", "-L", path, "--old-passphrase", secret});
        std::ofstream(path + ".pub") << listed.output;
        return path;
    }
    static Key public_half(const std::string& path) {
        ssh_key key = nullptr;
        EXPECT_EQ(ssh_pki_import_pubkey_file((path + ".pub").c_str(), &key), SSH_OK) << path;
        return Key(key);
    }

    testing::TempDir directory;
};

TEST_F(PrivateKeys, EveryFormatLoadsToItsPublicKey) {
    struct Case {
        std::string path;
        // Has to agree with the flag given to the key maker in the same row, since it decides
        // whether the loop passes the passphrase.
        bool encrypted;
    };
    // The order of the rows matters: the checks after the loop pick out rows 1, 3 and 5 by index.
    const std::vector<Case> cases{
        {keygen("openssh_ed25519", {"-t", "ed25519"}, false), false},
        {keygen("openssh_ecdsa_encrypted", {"-t", "ecdsa", "-b", "384"}, true), true},
        {keygen("pem_rsa", {"-t", "rsa", "-b", "2048", "-m", "PEM"}, false), false},
        {keygen("pem_rsa_encrypted", {"-t", "rsa", "-b", "2048", "-m", "PEM"}, true), true},
        {keygen("pkcs8_ecdsa", {"-t", "ecdsa", "-m", "PKCS8"}, false), false},
        {keygen("pkcs8_rsa_encrypted", {"-t", "rsa", "-b", "2048", "-m", "PKCS8"}, true), true},
        {puttygen("v2_ed25519.ppk", "ed25519", 2, false), false},
        {puttygen("v2_rsa_encrypted.ppk", "rsa", 2, true), true},
        {puttygen("v3_ecdsa.ppk", "ecdsa", 3, false), false},
        {puttygen("v3_ed25519_encrypted.ppk", "ed25519", 3, true), true},
        {puttygen("v3_rsa_encrypted.ppk", "rsa", 3, true), true},
    };
    for (const auto& c : cases) {
        auto loaded = load_private_key(c.path, c.encrypted ? passphrase : "");
        ASSERT_TRUE(loaded) << c.path << ": " << loaded.error().message;
        // A public key alone would also pass the comparison below, so the private half is checked
        // separately.
        EXPECT_TRUE(ssh_key_is_private(loaded->get())) << c.path;
        EXPECT_TRUE(same_public_key(loaded->get(), public_half(c.path).get())) << c.path;
    }
    // Confirms that ssh-keygen really wrote the three encrypted containers meant here: its own
    // format, PEM with a DEK-Info header, and PKCS#8. Were a default to change, the loop could
    // still pass while covering fewer formats.
    EXPECT_TRUE(read_file(cases[1].path).find("BEGIN OPENSSH PRIVATE KEY") != std::string::npos);
    EXPECT_TRUE(read_file(cases[3].path).find("DEK-Info: AES-128-CBC") != std::string::npos);
    EXPECT_TRUE(read_file(cases[5].path).find("BEGIN ENCRYPTED PRIVATE KEY") != std::string::npos);
}

TEST_F(PrivateKeys, AMissingOrWrongPassphraseFailsAndAnExtraOneIsIgnored) {
    const std::vector<std::string> encrypted{
        keygen("openssh", {"-t", "ed25519"}, true),
        keygen("pem", {"-t", "rsa", "-b", "2048", "-m", "PEM"}, true),
        puttygen("v2.ppk", "ed25519", 2, true),
        puttygen("v3.ppk", "ecdsa", 3, true),
    };
    for (const auto& path : encrypted) {
        // The empty string stands for a passphrase that was not given. Both attempts have to end
        // in the same sentence for each container.
        for (const std::string given : {"", "wrong"}) {
            auto refused = load_private_key(path, given);
            ASSERT_FALSE(refused) << path << " with '" << given << "'";
            EXPECT_EQ(refused.error().message, unlock_failure);
        }
    }
    // A plain key has nothing to unlock, so a passphrase given with it must not make the load
    // fail. This is tried for a PPK and for an OpenSSH key.
    const auto plain = puttygen("plain.ppk", "ed25519", 3, false);
    EXPECT_TRUE(load_private_key(plain, "not needed"));
    EXPECT_TRUE(load_private_key(keygen("plain_openssh", {"-t", "ed25519"}, false), "not needed"));
}

TEST_F(PrivateKeys, ADamagedPuttyFileFailsItsMacCheck) {
    const auto path = puttygen("damaged.ppk", "ed25519", 3, false);
    auto text = read_file(path);
    // The comment is not key material, but the PPK's MAC covers it. Changing it leaves the key
    // data readable, so it takes the MAC check to refuse the file.
    const auto comment = text.find("Comment: damaged.ppk");
    ASSERT_NE(comment, std::string::npos);
    // Both texts are 20 characters long, so the file keeps its size and layout and differs only in
    // the wording of the comment.
    text.replace(comment, 20, "Comment: changed.ppk");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    auto refused = load_private_key(path, "");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, unlock_failure);
}

TEST_F(PrivateKeys, FileFailuresUseTheReaderSentences) {
    auto missing = load_private_key((directory / "absent").string(), "");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Cannot inspect SSH private key: No such file or directory");
    // This file can be read, so the failure comes from parsing and takes the unlock sentence, not
    // one of the reader's.
    std::ofstream(directory / "garbage") << "not a key\n";
    auto garbage = load_private_key((directory / "garbage").string(), "");
    ASSERT_FALSE(garbage);
    EXPECT_EQ(garbage.error().message, unlock_failure);
}

}  // namespace
}  // namespace sorvel::ssh
