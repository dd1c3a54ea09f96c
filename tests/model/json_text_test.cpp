// The strict text reader's syntax (RFC 8259 only, positions, nesting bound)
// and the writer's number, string and layout forms.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "record_case.hpp"

namespace sorvel::model::testing {
namespace {

// Wraps the inner text in depth levels: nested(2, '[', "1", ']') is [[1]], and with braces it is
// {"a":{"a":1}}. An opened list level takes one character and an object level five, which the
// columns further down depend on.
std::string nested(std::size_t depth, char open, std::string_view inner, char close) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += open == '{' ? "{\"a\":" : "[";
    text += inner;
    text.append(depth, close);
    return text;
}

TEST(JsonText, SyntaxFaultsAndTheirPositions) {
    const RecordCase cases[] = {
        {text<Json>, "[1,2,]", "error: trailing comma at line 1 column 6"},
        {text<Json>, R"({"a":1,})", "error: trailing comma at line 1 column 8"},
        {text<Json>, "[1] x", "error: trailing characters at line 1 column 5"},
        {text<Json>, "\xEF\xBB\xBF{}", "error: expected value at line 1 column 1"},
        {text<Json>, "// note\n{}", "error: expected value at line 1 column 1"},
        {text<Json>, R"({"a":1 /* note */})", "error: expected `,` or `}` at line 1 column 8"},
        {text<Json>, "\n\n  [1,\n  2 3]", "error: expected `,` or `]` at line 4 column 5"},
        {text<Json>, "\f[]", "error: expected value at line 1 column 1"},
        {text<Json>, " \t\r\n[ ] \n", "[]"},
        {text<Json>, "\"a\x01\"", "error: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {text<Json>, R"("\q")", "error: invalid escape at line 1 column 3"},
        {text<Json>, R"("\ud800")", "error: unexpected end of hex escape at line 1 column 7"},
        {text<Json>, R"("\udc00")", "error: lone leading surrogate in hex escape at line 1 column 7"},
        {text<Json>, R"("\ud83d\ude00\u00e9\/")", "\"\xF0\x9F\x98\x80\xC3\xA9/\""},
        {text<Json>, "\"\xff\"", "error: invalid unicode code point at line 1 column 2"},
        {text<Json>, "\"\xed\xa0\x80\"", "error: invalid unicode code point at line 1 column 2"},
        {text<Json>, "01", "error: invalid number at line 1 column 2"},
        {text<Json>, "1.", "error: invalid number at line 1 column 2"},
        {text<Json>, "-", "error: invalid number at line 1 column 1"},
        {text<Json>, "1e400", "error: number out of range at line 1 column 5"},
        {text<Json>, "[18446744073709551615,18446744073709551616,-9223372036854775808,-0,1e-400]",
         "[18446744073709551615,1.8446744073709552e+19,-9223372036854775808,-0.0,0.0]"},
        {text<Json>, "", "error: EOF while parsing a value at line 1 column 0"},
        {text<Json>, "[", "error: EOF while parsing a list at line 1 column 1"},
        {text<Json>, R"({"a")", "error: EOF while parsing an object at line 1 column 4"},
        {text<Json>, R"("abc)", "error: EOF while parsing a string at line 1 column 4"},
        {text<Json>, "tru e", "error: expected ident at line 1 column 4"},
        {text<Json>, "{1:2}", "error: key must be a string at line 1 column 2"},
        {text<Json>, R"({"a" 1})", "error: expected `:` at line 1 column 6"},
        {text<Json>, R"({"a":1,"b":{"c":2},"a":3})", R"({"a":3,"b":{"c":2}})"},
        {text<std::vector<std::string>>, R"(["a",1])", "error: invalid type: integer `1`, expected a string at line 1 column 6"},
        {text<std::vector<std::string>>, R"(["a",[]])", "error: invalid type: sequence, expected a string at line 1 column 5"},
    };
    // A successful read is compared in its written form, which shows what became of the value:
    // 2^64 turns into a double, -0 into -0.0, 1e-400 into 0.0, and a repeated name keeps its last
    // value.
    for (const auto& c : cases) EXPECT_EQ(c.read(c.input), c.expected) << c.input;
}

TEST(JsonText, NestingIsBoundedAt128) {
    // 127 levels are accepted and the opening of the 128th is refused, so the column of the fault
    // is that of the 128th bracket.
    EXPECT_EQ(text<Json>(nested(127, '[', "1", ']')), nested(127, '[', "1", ']'));
    EXPECT_EQ(text<Json>(nested(128, '[', "1", ']')), "error: recursion limit exceeded at line 1 column 128");
    EXPECT_EQ(text<Json>(nested(127, '{', "1", '}')), nested(127, '{', "1", '}'));
    // Each level opens with five characters, so 127 levels take 635 and the brace that goes too
    // far stands in column 636.
    EXPECT_EQ(text<Json>(nested(128, '{', "1", '}')), "error: recursion limit exceeded at line 1 column 636");
    // Skipped members of a lenient record count as well.
    const std::string head = R"({"id":"t","name":"n","sql":"","savedSql":"","x":)";
    // The record itself is the first level, which leaves 126 for the skipped member. That member
    // is then missing from the output, while path, pinned and selectedPinnedResultId are written
    // with their defaults.
    EXPECT_EQ(text<ProjectTab>(head + nested(126, '[', "1", ']') + "}"),
              R"({"id":"t","name":"n","sql":"","savedSql":"","path":null,"pinned":false,"selectedPinnedResultId":null})");
    // The text before the brackets is 48 characters long, and the 127th bracket opens level 128:
    // 48 + 127 = 175.
    EXPECT_EQ(text<ProjectTab>(head + nested(127, '[', "1", ']') + "}"),
              "error: recursion limit exceeded at line 1 column 175");
}

TEST(JsonWriter, NumbersAndStrings) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // A double keeps a fraction or an exponent, so 3 is written as 3.0 and reads back as a
    // floating point number. JSON has no form for NaN or infinity, so both become null.
    EXPECT_EQ(write_json(std::vector<double>{3, 0.1, -0.0, 1e300, 2.5e-8, nan, infinity}, JsonStyle::compact),
              "[3.0,0.1,-0.0,1e+300,2.5e-08,null,null]");
    // Control characters with a short escape use it, and the others take four lower-case hex
    // digits. The slash and the two bytes of the accented letter pass through unchanged.
    EXPECT_EQ(write_json(std::string("\"\\\b\f\n\r\t\x01\x1f/\xC3\xA9"), JsonStyle::compact),
              R"("\"\\\b\f\n\r\t\u0001\u001f/)" "\xC3\xA9\"");
    ProjectHistoryEntry entry{"select 1", "10:00", nan};
    EXPECT_EQ(write_json(entry, JsonStyle::compact), R"({"sql":"select 1","time":"10:00","duration":null})");
}

TEST(JsonWriter, StringsReadAsTheSerializerWritesThem) {
    // Holds the ASCII characters from 1 to 0x7f, so the quote, the backslash and all control
    // characters but zero are covered in one string.
    std::string every_byte;
    for (int c = 1; c < 0x80; ++c) every_byte += static_cast<char>(c);
    const std::string cases[] = {
        every_byte,
        "SELECT *\nFROM \"t\"\tWHERE a = 'x\\y';\r\n",
        "caf\xC3\xA9 \xF0\x9F\x98\x80 \x7f end",
        "broken \xC3 byte and \xED\xA0\x80 half",
    };
    for (const auto& text : cases) {
        // The JSON library serves as the reference here. Its replace handler puts U+FFFD in place
        // of broken UTF-8, where the default would throw, so the last case also fixes how the
        // writer treats such bytes.
        EXPECT_EQ(write_json(text, JsonStyle::compact), Json(text).dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace))
            << text;
    }
}

TEST(JsonWriter, PrettyLayout) {
    // The project is filled so that the layout meets nested records, maps, empty and filled lists,
    // and free JSON values at several depths.
    ProjectWorkspace project;
    project.id = "p";
    project.name = "P";
    project.history.push_back({"select 1", "10:00", 12});
    ProjectSchemaCache cache;
    cache.target = "{}";
    cache.schema.schemas = {"public"};
    project.schema_cache["local:1"] = cache;
    RecoveredGridEdits edits;
    edits.id = "r";
    edits.columns = {"a"};
    // The row number is an integer key in memory but has to be written as the string "7", since
    // JSON names are strings.
    edits.originals[7] = {Json::parse(R"({"k":[1,{}]})")};
    // The kind of change is a type in memory. In the text it becomes the member "kind", written
    // ahead of the row.
    edits.changes.push_back(GridRowDelete{7});
    ProjectTab tab;
    tab.id = "t";
    tab.recovered_edits = {edits};
    project.tabs.push_back(tab);
    const auto pretty = write_json(project, JsonStyle::pretty);
    // Filled lists and objects put each entry on a line of its own, indented by two spaces per
    // level, while empty ones stay closed up as [] or {}. The duration 12 appears as 12.0. The
    // recoveredEdits member shows because the tab has some; the tab without any in the nesting
    // test is written without it.
    EXPECT_EQ(pretty, R"({
  "id": "p",
  "name": "P",
  "profiles": [],
  "tabs": [
    {
      "id": "t",
      "name": "",
      "sql": "",
      "savedSql": "",
      "path": null,
      "pinned": false,
      "selectedPinnedResultId": null,
      "recoveredEdits": [
        {
          "id": "r",
          "sql": "",
          "schema": "",
          "table": "",
          "columns": [
            "a"
          ],
          "originals": {
            "7": [
              {
                "k": [
                  1,
                  {}
                ]
              }
            ]
          },
          "changes": [
            {
              "kind": "delete",
              "row": 7
            }
          ]
        }
      ]
    }
  ],
  "activeTabId": "",
  "history": [
    {
      "sql": "select 1",
      "time": "10:00",
      "duration": 12.0
    }
  ],
  "schemaCache": {
    "local:1": {
      "target": "{}",
      "schema": {
        "schemas": [
          "public"
        ],
        "searchPath": [],
        "tables": [],
        "routines": [],
        "foreignKeys": [],
        "types": []
      }
    }
  }
})");
    const auto compact = write_json(project, JsonStyle::compact);
    // ordered_json keeps the members in the order they were read, so this holds only if both
    // styles write the same members in the same order and differ in whitespace alone.
    EXPECT_EQ(compact, nlohmann::ordered_json::parse(pretty).dump());
    // Reading the pretty text and writing it compactly gives the same line again, so nothing in
    // this project is lost on the way through the reader.
    EXPECT_EQ(text<ProjectWorkspace>(pretty), compact);
}

}  // namespace
}  // namespace sorvel::model::testing
