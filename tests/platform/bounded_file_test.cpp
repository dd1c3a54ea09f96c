/*
 * Checks three readers that answer either a file's content or the reason for refusing it.
 * read_bounded_file limits the size and insists on a regular file, read_bounded_text_file also
 * demands UTF-8, and read_datagrip_xml_file turns its failures into sentences for the user. The
 * tests build the awkward files in a TempDir, among them FIFOs, folders, links and files one byte
 * too long, and compare the exact error.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../support/files.hpp"
#include "../support/temp_dir.hpp"
#include "datagrip/xml_file.hpp"
#include "platform/bounded_file.hpp"

namespace sorvel {
namespace {

using platform::FileReadFailure;
using platform::read_bounded_file;
using testing::TempDir;
using testing::write_file;

TEST(BoundedFile, ReadsUpToTheLimitAndRefusesOneByteMore) {
    TempDir dir;
    write_file(dir / "exact", std::string(100, 'a'));
    write_file(dir / "over", std::string(101, 'a'));
    write_file(dir / "empty", "");
    // The limit is inclusive: 100 bytes pass a limit of 100 and 101 do not. An empty file is a
    // success with an empty string, not an error.
    EXPECT_EQ(read_bounded_file(dir / "exact", {.limit = 100}).value(), std::string(100, 'a'));
    EXPECT_EQ(read_bounded_file(dir / "over", {.limit = 100}).error(), FileReadFailure::too_large);
    EXPECT_EQ(read_bounded_file(dir / "empty", {.limit = 100}).value(), "");
}

TEST(BoundedFile, RefusesWhatIsNotARegularFileWithoutBlocking) {
    TempDir dir;
    // No writer ever opens the FIFO: a blocking open would hang this test.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder");
    EXPECT_EQ(read_bounded_file(dir / "fifo", {.limit = 100}).error(), FileReadFailure::not_regular);
    EXPECT_EQ(read_bounded_file(dir / "folder", {.limit = 100}).error(), FileReadFailure::not_regular);
    // /dev/null opens without trouble and reads as empty, so without a check of the file type it
    // would pass for an empty file.
    EXPECT_EQ(read_bounded_file("/dev/null", {.limit = 100}).error(), FileReadFailure::not_regular);
    EXPECT_EQ(read_bounded_file(dir / "missing", {.limit = 100}).error(), FileReadFailure::not_found);
}

TEST(BoundedFile, FollowsLinksOnlyWhenAllowed) {
    TempDir dir;
    write_file(dir / "target", "text");
    std::filesystem::create_symlink(dir / "target", dir / "link");
    std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
    EXPECT_EQ(read_bounded_file(dir / "link", {.limit = 10, .follow_links = true}).value(), "text");
    // With follow_links off the link itself is judged, so even a link to a readable regular file
    // counts as not_regular.
    EXPECT_EQ(read_bounded_file(dir / "link", {.limit = 10, .follow_links = false}).error(),
              FileReadFailure::not_regular);
    // The link exists but its target does not, and that gives the same answer as a path that is
    // missing altogether.
    EXPECT_EQ(read_bounded_file(dir / "dangling", {.limit = 10}).error(), FileReadFailure::not_found);
}

TEST(BoundedFile, UnreadableFileIsAnOpenFailure) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    TempDir dir;
    // Mode 0 takes the read permission from the owner as well. The file exists, so the answer must
    // be open_failed and not not_found.
    write_file(dir / "secret", "x");
    ::chmod((dir / "secret").c_str(), 0);
    EXPECT_EQ(read_bounded_file(dir / "secret", {.limit = 10}).error(), FileReadFailure::open_failed);
}

TEST(BoundedTextFile, ReadsUtf8TextWithinTheLimitAndNamesWhatStopsIt) {
    TempDir dir;
    // This text is 9 bytes long, since the accented letter takes two, and so fits the limit of 10.
    // In latin1.json the lone byte E9 is followed by a quote, which is not a valid UTF-8 sequence;
    // that file is 8 bytes, so its size cannot be the reason for the refusal.
    write_file(dir / "ok.json", "[\"caf\xC3\xA9\"]");
    write_file(dir / "latin1.json", "[\"caf\xE9\"]");
    write_file(dir / "over.json", std::string(11, 'a'));
    std::filesystem::create_symlink(dir / "ok.json", dir / "link.json");
    std::filesystem::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);

    EXPECT_EQ(platform::read_bounded_text_file(dir / "ok.json", 10).value(), "[\"caf\xC3\xA9\"]");
    EXPECT_EQ(platform::read_bounded_text_file(dir / "link.json", 10).value(), "[\"caf\xC3\xA9\"]");
    // TextFileFailure can hold a NotUtf8 or a FileReadFailure, so one table covers both kinds of
    // error.
    struct Case {
        const char* name;
        platform::TextFileFailure failure;
    };
    const Case cases[] = {
        {"latin1.json", platform::NotUtf8{}},
        {"over.json", FileReadFailure::too_large},
        {"folder", FileReadFailure::not_regular},
        {"pipe", FileReadFailure::not_regular},
        {"missing.json", FileReadFailure::not_found},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::read_bounded_text_file(dir / c.name, 10).error(), c.failure) << c.name;
}

TEST(DataGripXmlFile, AnswersEachFailureWithItsSentence) {
    TempDir dir;
    // The sizes come from the constant, so these two files stay on either side of the limit if it
    // changes; the sentence with "8 MiB" below would then need changing by hand. The content is
    // plain letters, so success here also shows that the reader does not parse the XML.
    write_file(dir / "exact.xml", std::string(datagrip::datagrip_xml_limit, 'a'));
    write_file(dir / "over.xml", std::string(datagrip::datagrip_xml_limit + 1, 'a'));
    write_file(dir / "latin1.xml", "<a>caf\xE9</a>");
    write_file(dir / "ok.xml", "<a>caf\xC3\xA9</a>");
    std::filesystem::create_symlink(dir / "ok.xml", dir / "link.xml");
    std::filesystem::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);

    EXPECT_EQ(datagrip::read_datagrip_xml_file(dir / "exact.xml").value().size(), datagrip::datagrip_xml_limit);
    EXPECT_EQ(datagrip::read_datagrip_xml_file(dir / "link.xml").value(), "<a>caf\xC3\xA9</a>");
    struct Case {
        const char* name;
        const char* sentence;
    };
    // The folder and the FIFO share one sentence, and a missing file is reported as one that could
    // not be opened.
    const Case cases[] = {
        {"over.xml", "DataGrip XML exceeds the 8 MiB import limit."},
        {"latin1.xml", "DataGrip configuration must be UTF-8 XML."},
        {"folder", "The selected DataGrip configuration must be a regular file."},
        {"pipe", "The selected DataGrip configuration must be a regular file."},
        {"missing.xml", "The selected DataGrip configuration could not be opened."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(datagrip::read_datagrip_xml_file(dir / c.name).error(), c.sentence) << c.name;
    }
}

}  // namespace
}  // namespace sorvel
