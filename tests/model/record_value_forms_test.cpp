// Records read from JSON values (command arguments, MCP tool arguments):
// members in name order, no positions, over-long arrays refused with
// "fewer elements in array" (or, inside a union, "elements in sequence").

#include <gtest/gtest.h>

#include "command/args.hpp"
#include "record_case.hpp"

namespace sorvel::model::testing {
namespace {

// The function pointer hides the record type, so one array holds rows for different records, and
// success and failure are both plain text to compare. Name order decides which fault is told
// first: in the row that gives `port` twice, parsing keeps 70000, and `port` sorts before
// `readOnly`, so the sentence is about the u16 range and not about "yes". A union's kind may also
// be an index: 2 reads as "default", while 7 is out of range. A tab whose `editorView` is
// {"ranges":[[1]]} still reads, and comes back without the view.
const RecordCase value_cases[] = {
    // ConnectionConfig
    {value<ConnectionConfig>, R"j({"name":"n","host":"h","port":5432,"database":"d","user":"u","password":"","tls":5})j",
     R"j(error: invalid type: integer `5`, expected string or map)j"},
    {value<ConnectionConfig>, R"j({"name":"n","host":"h","port":5432,"database":"d","user":"u","password":"","tls":{}})j",
     R"j(error: invalid value: map, expected map with a single key)j"},
    {value<ConnectionConfig>, R"j({"name":"n","host":"h","port":5432,"database":"d","user":"u","password":"","tls":{"prefer":1}})j",
     R"j(error: invalid type: integer `1`, expected unit)j"},
    {value<ConnectionConfig>, R"j({"name":"n","host":"h","port":5432,"database":"d","user":"u","password":"","tls":"prefer","readOnly":"yes","port":70000})j",
     R"j(error: invalid value: integer `70000`, expected u16)j"},
    {value<ConnectionConfig>, R"j({"host":"h","port":5432,"database":"d","user":"u","password":"","tls":"prefer"})j",
     R"j(error: missing field `name`)j"},
    {value<ConnectionConfig>, R"j([false,false,null,"n","h",5432,"d","u","","prefer",null,null,null,null,null,1])j",
     R"j(error: invalid length 16, expected fewer elements in array)j"},
    // SecretSource
    {value<SecretSource>, R"j(["environment","X","Y"])j",
     R"j(error: invalid length 2, expected 1 element in sequence)j"},
    {value<SecretSource>, R"j({"provider":"environment","variable":"X","account":"a"})j",
     R"j(error: unknown field `account`, expected `variable`)j"},
    {value<SecretSource>, R"j({"variable":"X"})j",
     R"j(error: missing field `provider`)j"},
    {value<SecretSource>, R"j({"provider":7})j",
     R"j(error: invalid type: integer `7`, expected variant identifier)j"},
    // GridChange
    {value<GridChange>, R"j({"kind":"delete","row":-1})j",
     R"j(error: invalid value: integer `-1`, expected usize)j"},
    {value<GridChange>, R"j(["update",3,[[0,["value","a"],9]]])j",
     R"j(error: invalid length 3, expected 2 elements in sequence)j"},
    {value<GridChange>, R"j(["delete",3,4])j",
     R"j(error: invalid length 2, expected 1 element in sequence)j"},
    {value<GridChange>, R"j({"kind":"update","row":1,"values":[{"column":1.5,"value":["null"]}]})j",
     R"j(error: invalid type: floating point `1.5`, expected usize)j"},
    // GridValue
    {value<GridValue>, R"j({"kind":2})j",
     R"j({"kind":"default"})j"},
    {value<GridValue>, R"j({"kind":7})j",
     R"j(error: invalid value: integer `7`, expected variant index 0 <= i < 3)j"},
    {value<GridValue>, R"j({"kind":"value","value":5})j",
     R"j(error: invalid type: integer `5`, expected a string)j"},
    // RecoveredGridEdits
    {value<RecoveredGridEdits>, R"j({"id":"r","sql":"q","schema":"s","table":"t","columns":["a"],"originals":{"1a":[1]},"changes":[]})j",
     R"j(error: invalid value: expected key to be a number in quotes)j"},
    {value<RecoveredGridEdits>, R"j({"id":"r","sql":"q","schema":"s","table":"t","columns":["a"],"originals":{"-1":[1]},"changes":[]})j",
     R"j(error: invalid value: integer `-1`, expected usize)j"},
    {value<RecoveredGridEdits>, R"j({"id":"r","sql":"q","schema":"s","table":"t","columns":["a"],"originals":{"x":[1]},"changes":[]})j",
     R"j(error: invalid value: expected key to be a number in quotes)j"},
    // GridRestoreSpec
    {value<GridRestoreSpec>, R"j(["q","b","p",0,1,[],[],1])j",
     R"j(error: invalid length 8, expected fewer elements in array)j"},
    {value<GridRestoreSpec>, R"j({"sql":"q","boundSql":"b","searchPath":"p","offset":0,"limit":1,"sort":[{"column":"a","direction":"DESC"}]})j",
     R"j(error: unknown variant `DESC`, expected `asc` or `desc`)j"},
    // SchemaInfo
    {value<SchemaInfo>, R"j({"schemas":[],"searchPath":[],"tables":[],"routines":[],"types":[["s","n","enum"]]})j",
     R"j(error: invalid length 3, expected struct DatabaseTypeInfo with 4 elements)j"},
    // ProjectTab
    {value<ProjectTab>, R"j({"id":"t","name":"n","sql":"","savedSql":"","editorView":{"ranges":[[1]]}})j",
     R"j({"id":"t","name":"n","sql":"","savedSql":"","path":null,"pinned":false,"selectedPinnedResultId":null})j"},
    {value<ProjectTab>, R"j({"id":"t","name":"n","sql":"","savedSql":"","editorView":{"ranges":[[1,2]],"mainIndex":0}})j",
     R"j({"id":"t","name":"n","sql":"","savedSql":"","path":null,"pinned":false,"selectedPinnedResultId":null,"editorView":{"ranges":[{"anchor":1,"head":2}],"mainIndex":0,"scrollTop":0.0,"scrollLeft":0.0}})j"},
    // WorkspaceState
    {value<WorkspaceState>, R"j({"version":1,"activeProjectId":"p","projects":[["p","P",[],[],"",[]]]})j",
     R"j(error: invalid length 6, expected struct ProjectWorkspace with 8 elements)j"},
    {value<WorkspaceState>, R"j("x")j",
     R"j(error: invalid type: string "x", expected struct WorkspaceState)j"},
};

TEST(RecordValueForms, ReadAndWriteBackOrFailWithoutPosition) {
    // EXPECT_EQ lets the loop go on after a mismatch, so one run shows all the rows that differ.
    // Rows have no name, which is why the input is printed to identify them.
    for (const auto& c : value_cases) EXPECT_EQ(c.read(c.input), c.expected) << c.input;
}

// A member repeated in a parsed argument has already kept its last value.
TEST(RecordValueForms, RepeatedMemberOfAnArgumentKeepsItsLastValue) {
    // The reader cannot report the repeat here, because `value` parses the text into a JSON object
    // first and "asc" is gone by then. It sees two members, `column` and `direction`, and writes
    // back "desc".
    EXPECT_EQ(value<GridRestoreSort>(R"({"column":"a","direction":"asc","direction":"desc"})"),
              R"({"column":"a","direction":"desc"})");
}

// `decode` puts the argument and command names in front of the record reader's own sentence. The
// first half checks that joined text; the second half checks that a good payload comes through as
// a typed record.
TEST(RecordValueForms, CommandArgumentsCarryTheReadersSentence) {
    command::CommandCall call;
    call.name = "connect_database";
    // `name` is the one required member left out, so the error below can be about nothing else.
    call.payload = Json::parse(R"({"config":{"host":"h","port":5432,"database":"d","user":"u","password":"","tls":"prefer"}})");
    // The names in braces pair by position with the template arguments, so "config" is read as a
    // ConnectionConfig and ends up as element 0 of the decoded tuple. A further argument would
    // need an entry in both lists, in the same place.
    auto decoded = command::args::decode<command::args::Record<ConnectionConfig>>(call, {"config"});
    ASSERT_FALSE(decoded);
    // The part after the last colon is the sentence that the table above expects, behind "error:
    // ", for a ConnectionConfig without `name`. Rewording it in the reader means changing both
    // places.
    EXPECT_EQ(decoded.error(), "invalid args `config` for command `connect_database`: missing field `name`");

    // The call object is used again, so the command name stays and the payload is replaced whole.
    // This one has `name` and a different `tls` word.
    call.payload = Json::parse(R"({"config":{"name":"n","host":"h","port":5432,"database":"d","user":"u","password":"","tls":"verify"}})");
    decoded = command::args::decode<command::args::Record<ConnectionConfig>>(call, {"config"});
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(std::get<0>(*decoded).tls, TlsMode::verify);
}

// Records turned into JSON values keep the omissions, with members in name order.
TEST(RecordValueForms, RecordAsJsonValueHasMembersInNameOrder) {
    // The input puts `sshPassword` before `databasePassword` and gives both sources as arrays,
    // with the provider first. Neither the order nor the array form may survive into the JSON
    // value.
    auto config = read_json_text<ConnectionConfig>(
        R"({"name":"n","host":"h","port":1,"database":"d","user":"u","password":"","tls":"prefer",)"
        R"("credentialSources":{"sshPassword":["environment","V"],"databasePassword":["onepassword","r"]}})");
    ASSERT_TRUE(config) << config.error();
    // Sources come out as objects with named members: ["onepassword","r"] fills `reference`, and
    // the `account` it does not give becomes an empty string. Settings absent from the input still
    // appear with their defaults, such as `readOnly` false and `ssh` null, so a new member written
    // by default has to be added here in its sorted place.
    EXPECT_EQ(to_json_value(*config).dump(),
              R"({"credentialSources":{"databasePassword":{"account":"","provider":"onepassword","reference":"r"},)"
              R"("sshPassword":{"provider":"environment","variable":"V"}},"database":"d","host":"h","name":"n",)"
              R"("password":"","port":1,"readOnly":false,"searchPath":null,"ssh":null,"sslRootCert":null,"tls":"prefer","user":"u"})");
}

// The change list of a grid submission and a recovered record's changes share one reader.
TEST(RecordValueForms, BadChangeReadsAlikeAsArgumentAndInsideARecord) {
    // The fault is in the innermost array: [0,["value","a"],9] has three elements where a column
    // and its value make two. The outer array, a kind followed by a row and a list, is well
    // formed, so the sentence must come from the nested reader.
    const auto change = Json::parse(R"(["update",3,[[0,["value","a"],9]]])");
    // RecordList reads an array of records, so the single change is wrapped in one. It is called
    // directly and not through `decode`, which is why no "invalid args" prefix is expected below.
    auto alone = command::args::RecordList<GridChange>::read(Json::array({change}));
    ASSERT_FALSE(alone);
    // Apart from `changes` the record is complete, and the next line adds the same parsed value
    // that was read alone. A difference between the two errors could then come only from the way
    // the change is read.
    Json record = Json::parse(R"({"id":"r","sql":"q","schema":"s","table":"t","columns":["a"],"originals":{}})");
    record["changes"] = Json::array({change});
    auto inside = read_json_value<RecoveredGridEdits>(record);
    ASSERT_FALSE(inside);
    // The wording is pinned once, for the change read alone, and the record's error is then held
    // to that same text.
    EXPECT_EQ(alone.error(), "invalid length 3, expected 2 elements in sequence");
    EXPECT_EQ(inside.error(), alone.error());
}

}  // namespace
}  // namespace sorvel::model::testing
