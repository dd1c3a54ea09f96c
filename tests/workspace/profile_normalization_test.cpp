/*
 * Pins down what normalize_connection_profiles does to a list of profiles. It either refuses the
 * whole list with one sentence for the user, or returns it with secrets emptied, password notices
 * dropped, requires_password worked out again and duplicates merged. Each test starts from the
 * valid fixture profile, changes what it is about, and compares the returned list or the exact
 * error text.
 */
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "workspace/profile_normalization.hpp"

namespace sorvel::workspace {
namespace {

using testing::profile;

TEST(ProfileNormalization, LimitsOfAStoredList) {
    EXPECT_TRUE(normalize_connection_profiles({}).value().empty());
    std::vector<model::ImportedSource> many;
    for (int i = 0; i < 1000; ++i) many.push_back(profile("p" + std::to_string(i)));
    // Exactly 1,000 is still accepted, and the one profile added next tips the list over. All ids
    // differ, so the count is not lowered by merging.
    EXPECT_EQ(normalize_connection_profiles(many).value().size(), 1000u);
    many.push_back(profile("last"));
    EXPECT_EQ(normalize_connection_profiles(many).error(), "Connection profiles exceed the 1,000 profile limit.");
    // The length bound is inclusive: 512 bytes pass and 513 fail. A single space passes too, so an
    // identifier is refused for being empty, not for being blank.
    const std::pair<std::string, bool> ids[] = {
        {"", false}, {std::string(512, 'a'), true}, {std::string(513, 'a'), false}, {" ", true}};
    for (const auto& [id, valid] : ids) {
        auto normalized = normalize_connection_profiles({profile(id)});
        EXPECT_EQ(normalized.has_value(), valid) << id.size();
        if (!valid) {
            EXPECT_EQ(normalized.error(), "A saved profile has an invalid identifier.");
        }
    }
}

// What can never reach a server is never stored; a blank field (an import to review) may be.
TEST(ProfileNormalization, TargetFieldsWithoutControlCharactersWithin512Bytes) {
    // A null sentence marks an edit that must be accepted. The first host is built with an
    // explicit length of 6, because without it the string would end at the zero byte and become a
    // plain "h". The accepted row shows that 512 bytes, an empty user and non-ASCII letters are
    // all allowed.
    const struct {
        void (*edit)(model::ConnectionConfig&);
        const char* sentence;
    } cases[] = {
        {[](model::ConnectionConfig& c) { c.host = std::string("h\0evil", 6); }, "Enter a host of at most 512 bytes without control characters."},
        {[](model::ConnectionConfig& c) { c.host = std::string(513, 'h'); }, "Enter a host of at most 512 bytes without control characters."},
        {[](model::ConnectionConfig& c) { c.database = "a\tb"; }, "Enter a database of at most 512 bytes without control characters."},
        {[](model::ConnectionConfig& c) { c.user = "\x7f"; }, "Enter a user of at most 512 bytes without control characters."},
        {[](model::ConnectionConfig& c) { c.ssh = model::SshConfig{}; c.ssh->host = "b\n"; },
         "Enter an SSH host of at most 512 bytes without control characters."},
        {[](model::ConnectionConfig& c) { c.ssh = model::SshConfig{}; c.ssh->user = std::string(513, 'u'); },
         "Enter an SSH username of at most 512 bytes without control characters."},
        {[](model::ConnectionConfig& c) { c.host = std::string(512, 'h'); c.user = ""; c.database = "caf\u00e9"; }, nullptr},
        // A name stored by an earlier version keeps its workspace loading; new names are checked when saved.
        {[](model::ConnectionConfig& c) { c.name = "Sales\x1b[2J"; }, nullptr},
    };
    for (const auto& c : cases) {
        auto stored = profile("p");
        c.edit(stored.config);
        // The good profile comes first, so a refusal shows that one bad entry fails the list
        // instead of being left out of it.
        auto normalized = normalize_connection_profiles({profile("ok"), stored});
        if (c.sentence) {
            ASSERT_FALSE(normalized);
            EXPECT_EQ(normalized.error(), c.sentence);
        } else {
            EXPECT_TRUE(normalized) << normalized.error();
        }
    }
}

TEST(ProfileNormalization, StripsSuppliedSecretsAndRecomputesRequiresPassword) {
    auto typed = profile("typed");
    typed.config.password = "pw";
    // The opposite of the expected result: the flag is worked out again, so the wrong value sent
    // here must come back true once the password has been emptied.
    typed.requires_password = false;
    auto from_vault = profile("vault");
    from_vault.requires_password = true;
    // This profile gets its password from a credential source, so the flag set to true above must
    // come back false, while the source itself is kept.
    from_vault.config.credential_sources = model::CredentialSources{
        model::OnePasswordSource{"op://v/i/f", ""}, std::nullopt, std::nullopt};
    auto tunnel = profile("tunnel");
    tunnel.config.ssh = model::SshConfig{};
    tunnel.config.ssh->auth = model::SshAuthMethod::key;
    // A path to a key file, not a secret, so it survives while the SSH password and passphrase
    // beside it are emptied.
    tunnel.config.ssh->private_key = "~/.ssh/id_ed25519";
    tunnel.config.ssh->password = "ssh";
    tunnel.config.ssh->passphrase = "phrase";

    auto out = normalize_connection_profiles({typed, from_vault, tunnel}).value();
    EXPECT_EQ(out[0].config.password, "");
    EXPECT_TRUE(out[0].requires_password);
    EXPECT_FALSE(out[1].requires_password);
    ASSERT_TRUE(out[1].config.credential_sources);
    EXPECT_EQ(out[2].config.ssh->password, "");
    EXPECT_EQ(out[2].config.ssh->passphrase, "");
    EXPECT_EQ(out[2].config.ssh->private_key, "~/.ssh/id_ed25519");
}

TEST(ProfileNormalization, DropsOnlyTheExactSuppliedPasswordNotices) {
    auto p = profile("a");
    // The third text ends in an extra space and therefore does not match a notice exactly. Of the
    // four, the first and last are dropped, and the other two stay in their order.
    p.warnings = {
        "A supplied password is included in this import. Sorvel saves credentials separately from connection "
        "settings.",
        "Other warning.",
        "A supplied password is available for this session only and will not be saved. ",
        "Supplied SSH passwords and passphrases are available for this session only and will not be saved.",
    };
    auto out = normalize_connection_profiles({p}).value();
    EXPECT_EQ(out[0].warnings,
              (std::vector<std::string>{"Other warning.",
                                        "A supplied password is available for this session only and will not be "
                                        "saved. "}));
}

TEST(ProfileNormalization, LaterDuplicateReplacesTheEarlierInPlace) {
    auto a1 = profile("a");
    a1.config.name = "first";
    auto a2 = profile("a");
    a2.config.name = "second";
    // The input order is a "first", b, a "second". The result is a "second", b: the later entry
    // supplies the content and the earlier one the position, so the list does not reorder when a
    // profile is sent twice.
    auto out = normalize_connection_profiles({a1, profile("b"), a2}).value();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].id, "a");
    EXPECT_EQ(out[0].config.name, "second");
    EXPECT_EQ(out[1].id, "b");
}

TEST(ProfileNormalization, InvalidCredentialSourceFailsTheWholeList) {
    auto p = profile("a");
    // The hyphen makes this an invalid environment variable name. The same sentence covers every
    // kind of source, so it names both accepted forms.
    p.config.credential_sources =
        model::CredentialSources{std::nullopt, std::nullopt, model::EnvironmentSource{"NOT-VALID"}};
    EXPECT_EQ(normalize_connection_profiles({profile("ok"), p}).error(),
              "Enter a valid 1Password op://vault/item/field reference and account, or an environment variable name.");
}

}  // namespace
}  // namespace sorvel::workspace
