// The bounded DataGrip XML reader: document order, local names, text runs,
// refused DTDs and the node cap.

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "datagrip/xml.hpp"

namespace sorvel::datagrip {
namespace {

// Tests the XML reader in two stages: which texts parse_datagrip_xml reads or refuses and with
// what message, then what the lookup functions find in a tree it has read. The lookup tests get
// their tree from parse, which records a failure and hands back an empty document when reading
// fails, and their starting Id from first, which scans upward from 0 and returns the lowest Id
// that matches. When nothing matches, first records a failure and returns 0, so the test still
// runs on. The warning list is tested without a document.
XmlDocument parse(const std::string& text) {
    auto doc = parse_datagrip_xml(text);
    EXPECT_TRUE(doc) << (doc ? "" : doc.error());
    return doc ? std::move(*doc) : XmlDocument{};
}

XmlDocument::Id first(const XmlDocument& doc, std::string_view name) {
    for (XmlDocument::Id k = 0; k < doc.size(); ++k) {
        if (doc.is_element(k, name)) return k;
    }
    ADD_FAILURE() << "no " << name;
    return 0;
}

TEST(DataGripXml, RefusesDoctypesMalformedAndOversizedDocuments) {
    // Each entity repeats the one before it ten times, so expanding lol9 would give 10 x 10 x 10 x
    // 10 = 10,000 copies of lol. The DOCTYPE alone is reason to refuse it.
    const std::string billion_laughs = R"(<?xml version="1.0"?>
<!DOCTYPE lolz [<!ENTITY lol "lol"><!ENTITY lol1 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;">
<!ENTITY lol2 "&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;">
<!ENTITY lol3 "&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;">
<!ENTITY lol9 "&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;">]>
<lolz>&lol9;</lolz>)";
    std::string many = "<r>";
    for (int i = 0; i < 100'000; ++i) many += "<a/>";
    many += "</r>";
    std::string just_enough = "<r>";
    // Two fewer than the cap, because the document and the root count as nodes too.
    for (int i = 0; i < 99'998; ++i) just_enough += "<a/>";
    just_enough += "</r>";
    // A DTD or too many nodes is refused as such; markup that is not well-formed says where it broke.
    const struct {
        // Lines and columns count from 1. In the row with the mismatched tag, the second line is
        // two spaces, <b> and </a>, so column 8 is the a of the closing tag. Conflict markers are
        // not well-formed XML either, but get a message of their own.
        std::string text;
        const char* error;  // nothing when the document is read
    } cases[] = {
        {billion_laughs, invalid_xml},
        {"<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", invalid_xml},
        {"<a>\n  <b></a>", "DataGrip XML is not well-formed at line 2, column 8: mismatched tag."},
        {"", "DataGrip XML is not well-formed at line 1, column 1: no element found."},
        {"<a>&undefined;</a>", "DataGrip XML is not well-formed at line 1, column 4: undefined entity."},
        {"<a/><b/>", "DataGrip XML is not well-formed at line 1, column 5: junk after document element."},
        {"<project>\n<<<<<<< HEAD\n  <a/>\n=======\n  <b/>\n>>>>>>> theirs\n</project>",
         "DataGrip XML holds unresolved merge-conflict markers at line 2. Resolve the conflict in the file, then import it again."},
        {many, invalid_xml},        // 100,002 nodes with the document and the root
        {just_enough, nullptr},     // exactly 100,000
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>é</a>", nullptr},
    };
    for (const auto& c : cases) {
        const auto started = std::chrono::steady_clock::now();
        auto doc = parse_datagrip_xml(c.text);
        const auto took = std::chrono::steady_clock::now() - started;
        // The cut at 60 characters keeps failure output readable, as the largest text here is
        // about 400 KB.
        EXPECT_EQ(doc.has_value(), c.error == nullptr) << c.text.substr(0, 60);
        if (c.error && !doc) {
            EXPECT_EQ(doc.error(), c.error) << c.text.substr(0, 60);
        }
        // The time goes into the test report under the text's size; no check depends on it.
        RecordProperty("parse_ms_" + std::to_string(c.text.size()),
                       std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    }
    // A text of spaces is not XML either, so this also shows that the size limit is reported ahead
    // of any syntax error.
    EXPECT_EQ(parse_datagrip_xml(std::string(xml_text_limit + 1, ' ')).error(), "DataGrip XML exceeds the 8 MiB import limit.");
}

TEST(DataGripXml, ElementTextLooksAtTheFirstDirectChildOnly) {
    auto doc = parse(R"(<x:root xmlns:x="urn:any"><data-source>
      <x:jdbc-url>  jdbc:postgresql://db/app  </x:jdbc-url>
      <nested><user-name>deep</user-name></nested>
      <user-name></user-name><user-name>later</user-name>
      <password><!-- c -->secret</password>
      <comment>a<![CDATA[ & b]]> &amp; c</comment>
    </data-source></x:root>)");
    const auto ds = first(doc, "data-source");
    EXPECT_EQ(xml_element_text(doc, ds, "jdbc-url"), "jdbc:postgresql://db/app");
    EXPECT_EQ(xml_raw_text(doc, ds, "jdbc-url"), "  jdbc:postgresql://db/app  ");
    // The first direct user-name is empty and the search ends there; neither the later sibling nor
    // the nested one fills in.
    EXPECT_EQ(xml_element_text(doc, ds, "user-name"), std::nullopt);
    // A comment ahead of the text makes the element count as having no text.
    EXPECT_EQ(xml_element_text(doc, ds, "password"), std::nullopt);
    // Plain text, CDATA and a decoded entity join into one run.
    EXPECT_EQ(xml_element_text(doc, ds, "comment"), "a & b & c");
    EXPECT_EQ(xml_element_text(doc, first(doc, "nested"), "user-name"), "deep");
}

TEST(DataGripXml, PropertiesTakeTheLastValueInDocumentOrder) {
    auto doc = parse(R"(<data-source>
      <driver-properties><property name="ssl" value="true"/><property name="ssl" value="false"/>
        <property key="sslmode">require</property><property name="only-name"/><property name="empty" value=""/>
      </driver-properties>
      <other><property name="ignored" value="1"/></other>
      <jdbc-additional-properties><group><property property-name="ApplicationName" property-value="x"/></group></jdbc-additional-properties>
    </data-source>)");
    const auto props = read_datagrip_properties(doc, first(doc, "data-source"));
    // The second ssl replaces the first, and sslmode takes its value from the element's text. A
    // property with no value at all is dropped, while an empty value attribute is kept. The group
    // inside jdbc-additional-properties is searched, but the element named other is not.
    const DataGripProperties expected{{"ApplicationName", "x"}, {"empty", ""}, {"ssl", "false"}, {"sslmode", "require"}};
    EXPECT_EQ(props, expected);
}

TEST(DataGripXml, WarningsKeepFirstAdditionOrderWithoutDuplicates) {
    Warnings warnings;
    // The repeated b and a neither add an entry nor move the earlier one.
    for (const char* text : {"b", "a", "b", "c", "a"}) push_import_warning(warnings, text);
    EXPECT_EQ(warnings, (Warnings{"b", "a", "c"}));
}

}  // namespace
}  // namespace sorvel::datagrip
