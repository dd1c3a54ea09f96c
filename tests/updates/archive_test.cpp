/*
 * Checks the pieces an update passes through: signature, release manifest, build identity,
 * settings and the unpacked archive. The archive tests share one path: install_tree lists the
 * entries of a valid tree, make_archive packs them, and unpack_update_archive unpacks them into a
 * fresh TempDir against an expected version and broker. A refusal case changes a valid input in a
 * chosen way and compares the exact error, so it also shows which check spoke. The remaining tests
 * feed small texts straight to the parsers and comparisons.
 */
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../support/unprivileged_user.hpp"

#include "common/truncate_chars.hpp"
#include "platform/base64.hpp"
#include "update_fixture.hpp"
#include "updates/archive_check.hpp"
#include "updates/build_identity.hpp"
#include "updates/minisign.hpp"
#include "updates/release_server.hpp"

namespace sorvel::updates {
namespace {

using testing::ArchiveEntry;
using testing::file_entry;
using testing::folder_entry;
using testing::install_tree;
using testing::make_archive;

// Used both as the helper packed into the archive and as the bytes it must equal, so a test breaks
// the match by changing just one side.
const std::string broker = "the frozen credential broker\n";

// The count is in characters, not bytes: "a\xC3\xA9z" has four bytes, and a count of 2 keeps the
// first three. A count past the end returns the whole text.
TEST(TruncateChars, CountsScalarValues) {
    const struct {
        std::string text;
        std::size_t count;
        std::string expected;
    } cases[] = {
        {"a\xC3\xA9z", 2, "a\xC3\xA9"},  // the two-byte middle character is kept whole
        {"abc", 0, ""},
        {"ab", 5, "ab"},
        {"", 3, ""},
        {"e\xCC\x81x", 1, "e"},  // a combining accent is a character of its own
        {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 1, "\xF0\x9F\x98\x80"},
        // Bad bytes count one character each, never taking what follows with them.
        {"\xE9t\xE9", 2, "\xE9t"},
        {"a\x80\x80" "b", 2, "a\x80"},
        {"\xE2\x82z", 1, "\xE2\x82"},  // a cut-off sequence is one character
        {"\xE2\x82z", 2, "\xE2\x82z"},
    };
    for (const auto& c : cases) EXPECT_EQ(text::truncate_chars(c.text, c.count), c.expected) << c.text;
}

TEST(Minisign, VerifiesBothFormsAndRefusesAnyChange) {
    // The second key never signs anything; its public half shows that a valid signature is refused
    // under the wrong key.
    const testing::SigningKey key, other;
    const std::string archive = "update archive bytes";
    for (bool legacy : {false, true}) {
        const auto signature = key.sign(archive, legacy);
        EXPECT_TRUE(verify_minisign(archive, signature, key.public_key())) << legacy;
        // The manifest may carry the .sig file in base64.
        EXPECT_TRUE(verify_minisign(archive, platform::encode_base64(signature), key.public_key()));
        auto flipped = archive;
        // Flips one bit and keeps the length, so only the content can give the change away.
        flipped[3] ^= 1;
        EXPECT_FALSE(verify_minisign(flipped, signature, key.public_key()));
        EXPECT_FALSE(verify_minisign(archive, signature, other.public_key()));
        auto comment = signature;
        // Changes the last letter of the 28-character trusted comment and nothing else. The
        // archive and its own signature still agree, so the refusal shows that the comment is
        // signed as well.
        comment.replace(comment.find("trusted comment: sorvel test"), 28, "trusted comment: sorvel tesT");
        EXPECT_FALSE(verify_minisign(archive, comment, key.public_key()));
    }
    // Malformed input must come back as a plain false, just like a wrong signature.
    EXPECT_FALSE(verify_minisign(archive, "not a signature", key.public_key()));
    EXPECT_FALSE(verify_minisign(archive, key.sign(archive), "not a key"));
}

TEST(UpdateArchive, AValidTreePasses) {
    testing::TempDir temp;
    auto unpacked = unpack_update_archive(make_archive(install_tree("1.2.0", broker)), "1.2.0", broker, temp.path());
    ASSERT_TRUE(unpacked) << unpacked.error();
    EXPECT_EQ(testing::read_file(unpacked->tree() / "libexec/sorvel/sorvel-credentials"), broker);
    // The mask also covers the setuid, setgid and sticky bits, so the mode must be exactly 0755
    // with none of them set.
    EXPECT_EQ(std::filesystem::status(unpacked->tree() / "bin/sorvel").permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0755));
    // Copied now because the result is moved from below, and the path is needed after its owner is
    // gone.
    const auto folder = unpacked->folder();
    EXPECT_EQ(folder.parent_path(), temp.path());
    EXPECT_TRUE(folder.filename().string().starts_with(".tmp"));
    { auto dropped = std::move(*unpacked); }
    // The moved-to object owned the folder, and leaving its scope removed it.
    EXPECT_FALSE(std::filesystem::exists(folder));
}

// Each row carries the archive, the version the caller expects and the full error text. The rows
// also fix how names are read: "sorvel//bin/./sorvel" is a duplicate of "sorvel/bin/sorvel",
// "Sorvel" is not the "sorvel" folder, and a lone file called "sorvel" gets as far as the
// credential helper check.
TEST(UpdateArchive, RefusesWithTheFirstFailedCheck) {
    // Ten thousand folders on top of the tree's own entries pass the limit that
    // TenThousandEntriesPass fills.
    auto many = [] {
        std::vector<ArchiveEntry> entries;
        for (int k = 0; k < 10'000; ++k) entries.push_back(folder_entry("sorvel/d" + std::to_string(k)));
        return entries;
    };
    auto over_cap = file_entry("sorvel/big", "");
    // States 512 MiB plus one byte while the content stays empty, so the size limit can be tested
    // without holding that much data.
    over_cap.stated_size = 536'870'913;
    // The target is sorvel/bin/sorvel, inside the tree, so where the link points cannot be the
    // reason for its refusal.
    ArchiveEntry link{"sorvel/bin/link", "", AE_IFLNK, 0777, "sorvel", -1};
    const struct {
        const char* name;
        std::string archive;
        std::string version;
        std::string expected;
    } cases[] = {
        {"symbolic link", make_archive(install_tree("1.2.0", broker, {link})), "1.2.0", unsupported_entries},
        {"parent component", make_archive(install_tree("1.2.0", broker, {file_entry("sorvel/bin/../../x", "x")})),
         "1.2.0", unsupported_entries},
        {"absolute path", make_archive({file_entry("/sorvel/x", "x")}), "1.2.0", unsupported_entries},
        {"group-writable mode", make_archive(install_tree("1.2.0", broker, {file_entry("sorvel/share/w", "w", 0775)})),
         "1.2.0", unsupported_entries},
        {"setuid mode", make_archive(install_tree("1.2.0", broker, {file_entry("sorvel/share/s", "s", 04755)})),
         "1.2.0", unsupported_entries},
        {"10,001 entries", make_archive(install_tree("1.2.0", broker, many())), "1.2.0", unsupported_entries},
        {"another top folder", make_archive({folder_entry("Sorvel"), file_entry("Sorvel/bin", "x")}), "1.2.0",
         unsupported_entries},
        {"top-level file", make_archive({file_entry("sorvel", "x")}), "1.2.0", "The update is missing its credential helper."},
        {"duplicate path", make_archive(install_tree("1.2.0", broker, {file_entry("sorvel//bin/./sorvel", "again")})),
         "1.2.0", unsupported_entries},
        {"entry over the expanded cap", make_archive({folder_entry("sorvel"), over_cap}), "1.2.0", expanded_too_large},
        {"not gzip", make_archive(install_tree("1.2.0", broker), false), "1.2.0", "Invalid update archive entry."},
        {"not an archive", "plain bytes", "1.2.0", "Invalid update archive entry."},
        {"missing broker", make_archive({folder_entry("sorvel"), file_entry("sorvel/bin", "x")}), "1.2.0",
         "The update is missing its credential helper."},
        {"changed broker", make_archive(install_tree("1.2.0", broker + "!")), "1.2.0",
         "The update changed the frozen credential helper."},
        {"other version", make_archive(install_tree("1.2.0", broker)), "1.2.1", identity_differs},
        {"file missing from the manifest", make_archive(install_tree("1.2.0", broker, {file_entry("sorvel/share/x", "x")})),
         "1.2.0", not_accepted},
        {"unlisted file", make_archive(install_tree("1.2.0", broker, {}, {"bin/sorvel"})), "1.2.0", not_accepted},
    };
    for (const auto& c : cases) {
        // A new folder for each row, so that leftovers found below belong to that row alone.
        testing::TempDir temp;
        auto unpacked = unpack_update_archive(c.archive, c.version, broker, temp.path());
        // An assertion rather than an expectation, because reading error() on the next line needs
        // a failed result.
        ASSERT_FALSE(unpacked) << c.name;
        EXPECT_EQ(unpacked.error(), c.expected) << c.name;
        EXPECT_TRUE(std::filesystem::is_empty(temp.path())) << c.name << ": nothing is left";
    }
}

TEST(UpdateArchive, AManifestLineForAMissingFileFails) {
    auto entries = install_tree("1.2.0", broker);
    // The manifest is the last entry of the tree. The added line has a well-formed digest, two
    // spaces and a path relative to the top folder, so only the absent file is wrong with it.
    entries.back().content += testing::sha256_hex("gone") + "  share/sorvel/gone\n";
    testing::TempDir temp;
    auto unpacked = unpack_update_archive(make_archive(entries), "1.2.0", broker, temp.path());
    ASSERT_FALSE(unpacked);
    EXPECT_EQ(unpacked.error(), not_accepted);
}

// A refused archive whose folders are read-only or closed and whose files
// have no permission at all still leaves nothing in $TMPDIR. Run as an
// ordinary user: root would remove such a tree anyway.
TEST(UpdateArchive, ARefusedArchiveWithClosedFoldersLeavesNothingBehind) {
    auto user = testing::unprivileged_user();
    // The helper also gives nothing when the tests do not run as root, since the process could not
    // change user then.
    if (!user) GTEST_SKIP() << "the unprivileged-user test service is not running";
    // Deleting an entry needs write and search permission on its folder. Clean-up therefore has to
    // open `locked` (0555) and `sealed` (0) before it can remove what they hold.
    const auto archive = make_archive(install_tree(
        "1.2.0", broker,
        {ArchiveEntry{"sorvel/share/locked", "", AE_IFDIR, 0555, "", -1}, file_entry("sorvel/share/locked/none", "x", 0),
         ArchiveEntry{"sorvel/share/locked/sealed", "", AE_IFDIR, 0, "", -1},
         file_entry("sorvel/share/locked/sealed/inside", "y", 0444)}));
    testing::TempDir temp;
    // mkdtemp makes the folder for its creator alone, here root, so the user must own it to unpack
    // there.
    ASSERT_EQ(::chown(temp.path().c_str(), user->uid, user->gid), 0);
    // Runs in a forked child, so the changed user and TMPDIR do not reach later tests. Only the
    // returned text comes back, which is why the checks are made in the parent.
    const std::string error = testing::run_as(*user, [&] {
        ::setenv("TMPDIR", temp.path().c_str(), 1);
        auto verified = verify_update_archive(archive, "1.2.0", broker);
        return verified ? std::string("accepted") : verified.error();
    });
    // An accepted archive or a failed change of user also arrives as text, so this comparison
    // catches both.
    EXPECT_EQ(error, not_accepted);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(temp.path())) left.push_back(entry.path().string());
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(left.empty()) << left.front();
}

TEST(UpdateArchive, TenThousandEntriesPass) {
    auto tree = install_tree("1.2.0", broker);
    std::vector<ArchiveEntry> extra;
    // Counting starts at the tree's own size, so the total is exactly 10,000: a tree of 8 entries
    // would get 9,992 more.
    for (std::size_t k = tree.size(); k < 10'000; ++k) extra.push_back(folder_entry("sorvel/d" + std::to_string(k)));
    testing::TempDir temp;
    EXPECT_TRUE(unpack_update_archive(make_archive(install_tree("1.2.0", broker, extra)), "1.2.0", broker, temp.path()));
}

TEST(ReleaseManifest, ReadsTheNewerReleaseOfThisPlatform) {
    const auto newer = read_manifest(
        R"({"version":"1.1.0","notes":"n","pub_date":"x","platforms":{"linux-x86_64":{"url":"https://h/a.tar.gz","signature":"s"}}})",
        "1.0.0");
    // The outer result says whether the manifest could be read, the inner one whether it offers a
    // newer release.
    ASSERT_TRUE(newer && *newer);
    EXPECT_EQ((*newer)->version, "1.1.0");
    EXPECT_EQ((*newer)->notes, "n");
    EXPECT_EQ((*newer)->url, "https://h/a.tar.gz");
    // The flat form has no platforms map and puts the address and signature at the top level; a
    // leading "v" in the version is accepted and notes may be absent.
    const auto flat = read_manifest(R"({"version":"v2.0.0","url":"https://h/a","signature":"s"})", "1.0.0");
    ASSERT_TRUE(flat && *flat);
    EXPECT_FALSE((*flat)->notes);
    const auto current = read_manifest(R"({"version":"1.0.0","url":"https://h/a","signature":"s"})", "1.0.0");
    ASSERT_TRUE(current);
    // The same version is a successful read with nothing to offer, not an error.
    EXPECT_FALSE(*current);
    // In turn: not an object, cut-off JSON, a two-part version, no address or signature, and a
    // release for another platform only.
    for (const char* bad : {"[]", "{", R"({"version":"1.1"})", R"({"version":"1.1.0"})",
                            R"({"version":"1.1.0","platforms":{"darwin-aarch64":{"url":"u","signature":"s"}}})"}) {
        EXPECT_FALSE(read_manifest(bad, "1.0.0")) << bad;
    }
}

TEST(ReleaseManifest, ComparesVersionsAndDownloadAddresses) {
    EXPECT_EQ(compare_versions("1.0.1", "1.0.0"), 1);
    EXPECT_EQ(compare_versions("1.0.0-rc.1", "1.0.0"), -1);
    // Numeric parts of a pre-release compare as numbers; as text, "10" would sort before "2".
    EXPECT_EQ(compare_versions("1.0.0-rc.10", "1.0.0-rc.2"), 1);
    EXPECT_EQ(compare_versions("1.10.0", "1.9.9"), 1);
    // Build metadata after the plus sign does not affect the order.
    EXPECT_EQ(compare_versions("1.0.0+build", "1.0.0"), 0);
    // An incomplete version gives no result at all, which differs from 0 for equal versions.
    EXPECT_FALSE(compare_versions("1.0", "1.0.0"));
    // Only https passes, and neither user information nor a fragment may appear; a port and a
    // query are fine.
    const struct {
        const char* url;
        bool safe;
    } cases[] = {
        {"https://updates.example/a.tar.gz", true},        {"https://h:8443/a?x=1", true},
        {"http://updates.example/a.tar.gz", false},        {"https://user@h/a", false},
        {"https://:pw@h/a", false},                        {"https://h/a#part", false},
        {"ftp://h/a", false},                              {"not a url", false},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_download_address(c.url), c.safe) << c.url;
}

TEST(BuildIdentity, AcceptsOnlyTheFourMembersWithTheirShapes) {
    EXPECT_TRUE(read_build_identity(testing::build_identity("1.0.0")));
    // Upper-case hex digits, an unknown extra member and trailing white space are all accepted.
    const std::string upper = R"({"version":"1.0.0","revision":")" + std::string(40, 'A') + R"(","sourceHash":")" +
                              std::string(64, 'F') + R"(","dirty":true,"other":1} )" "\n";
    const auto identity = read_build_identity(upper);
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->revision, std::string(40, 'A'));
    EXPECT_TRUE(identity->dirty);
    // One digit short of the 40 that a revision needs, with everything else valid.
    const std::string short_revision = R"({"version":"1.0.0","revision":")" + std::string(39, 'a') +
                                       R"(","sourceHash":")" + std::string(64, 'b') + R"(","dirty":false})";
    EXPECT_FALSE(read_build_identity(short_revision));
    auto twice = testing::build_identity("1.0.0");
    // Inserted right after the opening brace, which gives the object two "dirty" members; a
    // repeated name is refused even though each value is valid.
    twice.insert(1, R"("dirty":true,)");
    EXPECT_FALSE(read_build_identity(twice));
    EXPECT_FALSE(read_build_identity(testing::build_identity("1.0.0") + "x"));
    auto padded = testing::build_identity("1.0.0");
    // Pads with spaces to exactly the limit, which still reads. One more space is refused, and
    // since white space is otherwise allowed, only the size can be the cause.
    padded += std::string(build_identity_limit - padded.size(), ' ');
    EXPECT_TRUE(read_build_identity(padded));
    EXPECT_FALSE(read_build_identity(padded + " "));
}

TEST(UpdateSettings, ReadsTheServerAndKeyOnlyWhenBothAreText) {
    const auto read = read_update_settings(R"({"endpoint": "https://updates.example/manifest.json", "publicKey": "RWQ"})");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->endpoint, "https://updates.example/manifest.json");
    EXPECT_EQ(read->public_key, "RWQ");
    // Covers a missing key, a key that is not text, a repeated key, an array and plain text. In
    // the last row the endpoint alone is as long as build_identity_limit, so the whole text
    // exceeds it.
    const std::string refused[] = {
        R"({"endpoint": "https://a/m.json"})",
        R"({"endpoint": "https://a/m.json", "publicKey": 1})",
        R"({"endpoint": "https://a/m.json", "publicKey": "RWQ", "publicKey": "RWR"})",
        R"(["https://a/m.json", "RWQ"])",
        "not json",
        R"({"endpoint": ")" + std::string(build_identity_limit, 'a') + R"(", "publicKey": "RWQ"})",
    };
    for (const auto& text : refused) EXPECT_FALSE(read_update_settings(text)) << text;
}

}  // namespace
}  // namespace sorvel::updates
