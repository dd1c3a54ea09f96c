// completion-learning.json: the strict reader with every limit and sentence,
// and the atomic, owner-only save.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "../support/files.hpp"
#include "../support/temp_dir.hpp"
#include "completion_learning/learning_file.hpp"

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using completion_learning::CompletionLearningState;
using testing::read_file;
using testing::write_file;

// The whole sentence is compared in each case, so a change of wording in the reader must be made
// here too.
constexpr const char* invalid = "Completion learning data is invalid. Reset learned completions to recover.";
constexpr const char* unsupported = "Completion learning data is unsupported. Reset learned completions to recover.";
constexpr const char* oversized = "Completion learning data is oversized. Reset learned completions to recover.";
constexpr const char* not_regular = "Completion learning data must be a regular file. Reset learned completions to recover.";

// Writes the number as 32 lower-case hex digits with leading zeros, so 10 ends in 0a. Different
// numbers give different valid ids.
std::string id(std::size_t n) {
    char text[33];
    std::snprintf(text, sizeof text, "%032zx", n);
    return text;
}

// Gives quoted ids separated by commas, without the brackets, ready to go inside an array. ids(1,
// 9) is the single id 9, and a count of 0 gives an empty list.
std::string ids(std::size_t count, std::size_t from = 0) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += (i ? ",\"" : "\"") + id(from + i) + "\"";
    return text;
}

// Recent and values are pasted in as raw JSON and nothing is checked, so the cases can build
// contexts that the reader must refuse.
std::string context_json(const std::string& scope, const std::string& ctx, std::uint64_t sequence, const std::string& recent,
                         const std::string& values) {
    return R"({"scope":")" + scope + R"(","context":")" + ctx + R"(","sequence":)" + std::to_string(sequence) +
           R"(,"recent":[)" + recent + R"(],"values":[)" + values + "]}";
}

std::string value_json(const std::string& candidate, std::uint64_t last_used) {
    return R"({"candidate":")" + candidate + R"(","lastUsed":)" + std::to_string(last_used) + "}";
}

// The revision is always 4 and the switch on. Only contexts, seen ids and version vary, so a
// refusal comes from one of these.
std::string state_json(const std::string& contexts, const std::string& seen = "", unsigned version = 1) {
    return R"({"version":)" + std::to_string(version) + R"(,"revision":4,"enabled":true,"contexts":[)" + contexts +
           R"(],"seen":[)" + seen + "]}";
}

// The contexts share one scope and differ in context id. No pair repeats, so the number of
// contexts is the only thing that can be refused.
std::string contexts_json(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += (i ? "," : "") + context_json(id(1), id(i), 0, "", "");
    return text;
}

// The candidates are all different and last used at 1, so the context around them needs a sequence
// of at least 1 to be valid.
std::string values_json(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += (i ? "," : "") + value_json(id(i), 1);
    return text;
}

// The file's directory is not created up front, so that the first test can see loading leave it
// missing and saving create it.
class LearningFile : public ::testing::Test {
protected:
    testing::TempDir dir;
    fs::path file = dir / "data" / "completion-learning.json";

    // Replaces the file with the given text and loads it. An empty result means it loaded, which
    // lets the table below use an empty error for success.
    std::string load_error(const std::string& text) {
        fs::create_directories(file.parent_path());
        write_file(file, text);
        auto loaded = completion_learning::load_completion_learning_state(file);
        return loaded ? "" : loaded.error();
    }
};

TEST_F(LearningFile, MissingFileIsTheDefaultAndTheFirstSaveCreatesItOwnerOnly) {
    auto loaded = completion_learning::load_completion_learning_state(file);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(*loaded, CompletionLearningState{});
    // A load that finds nothing must leave no trace, not even the directory.
    EXPECT_FALSE(fs::exists(file.parent_path()));

    CompletionLearningState state;
    state.revision = 3;
    // The same candidate may stand twice in recent, which is a history, but only once in values,
    // which holds one entry per candidate.
    state.contexts.push_back({id(1), id(2), 2, {id(3), id(3)}, {{id(3), 2}}});
    state.seen = {id(7), id(8)};
    ASSERT_TRUE(completion_learning::save_completion_learning_state(file, state));
    // Compares the exact text, so the member order and the lack of white space are part of what is
    // fixed here.
    EXPECT_EQ(read_file(file), R"({"version":1,"revision":3,"enabled":true,"contexts":[{"scope":")" + id(1) +
                                   R"(","context":")" + id(2) + R"(","sequence":2,"recent":[")" + id(3) + R"(",")" +
                                   id(3) + R"("],"values":[{"candidate":")" + id(3) + R"(","lastUsed":2}]}],"seen":[")" +
                                   id(7) + R"(",")" + id(8) + R"("]})");
    EXPECT_EQ(testing::mode_of(file), 0600u);
    // The save writes a temporary file with this prefix next to the target and renames it, so none
    // may be left after success.
    EXPECT_TRUE(testing::names_with_prefix(file.parent_path(), ".completion-learning-").empty());
    // Reading back gives an equal state, so the writer's output passes the strict reader and loses
    // no field.
    EXPECT_EQ(*completion_learning::load_completion_learning_state(file), state);
}

// The limits are tested on both sides: 256 contexts load and 257 do not, and likewise 64 and 65
// seen ids, 7 and 8 recent entries, 64 and 65 values.
TEST_F(LearningFile, ReadingRulesAndLimits) {
    // A valid context at sequence 5, used alone and as the first half of the cases that add a
    // second context.
    const auto base = context_json(id(1), id(2), 5, ids(1, 9), value_json(id(9), 5));
    // Which sentence appears depends on where the fault lies. A wrong version, too many contexts
    // or a bad seen list is unsupported; a fault inside a context is invalid. So the same
    // upper-case id gives one sentence in seen and the other in scope.
    const struct {
        const char* name;
        std::string text;
        std::string error;  // empty: loads
    } cases[] = {
        {"records as arrays", R"([1,9,false,[[")" + id(1) + R"(",")" + id(2) + R"(",1,[],[[")" + id(3) + R"(",1]]]],[]])", ""},
        {"unknown members ignored", R"({"x":1,"version":1,"revision":0,"enabled":true,"contexts":[],"seen":[],"y":[]})", ""},
        {"white space around", " \n" + state_json(base) + "\n\t ", ""},
        {"256 contexts, 64 seen", state_json(contexts_json(256), ids(64)), ""},
        {"7 recent, 64 values", state_json(context_json(id(1), id(2), 1, ids(7), values_json(64))), ""},
        {"same scope, other context", state_json(base + "," + context_json(id(1), id(3), 0, "", "")), ""},
        {"same candidate in two contexts", state_json(base + "," + context_json(id(1), id(3), 5, "", value_json(id(9), 1))), ""},
        {"lastUsed equal to sequence", state_json(context_json(id(1), id(2), 5, "", value_json(id(3), 5))), ""},
        {"empty file", "", invalid},
        {"only white space", "  \n ", invalid},
        {"malformed", "{", invalid},
        {"trailing text", state_json("") + "x", invalid},
        {"member given twice", R"({"version":1,"version":1,"revision":0,"enabled":true,"contexts":[],"seen":[]})", invalid},
        {"member missing", R"({"version":1,"revision":0,"enabled":true,"contexts":[]})", invalid},
        {"negative number", R"({"version":1,"revision":-1,"enabled":true,"contexts":[],"seen":[]})", invalid},
        {"fraction", R"({"version":1,"revision":1.5,"enabled":true,"contexts":[],"seen":[]})", invalid},
        {"revision over 64 bits", R"({"version":1,"revision":18446744073709551616,"enabled":true,"contexts":[],"seen":[]})", invalid},
        {"version over 32 bits", R"({"version":4294967296,"revision":0,"enabled":true,"contexts":[],"seen":[]})", invalid},
        {"version 2", state_json("", "", 2), unsupported},
        {"257 contexts", state_json(contexts_json(257)), unsupported},
        {"65 seen", state_json("", ids(65)), unsupported},
        {"upper-case digit in seen", state_json("", "\"" + std::string(31, '0') + "A\""), unsupported},
        {"upper-case digit in scope", state_json(context_json(std::string(31, '0') + "A", id(2), 0, "", "")), invalid},
        {"short context id", state_json(context_json(id(1), "abc", 0, "", "")), invalid},
        {"8 recent", state_json(context_json(id(1), id(2), 1, ids(8), "")), invalid},
        {"65 values", state_json(context_json(id(1), id(2), 1, "", values_json(65))), invalid},
        {"upper-case recent", state_json(context_json(id(1), id(2), 1, "\"" + std::string(32, 'F') + "\"", "")), invalid},
        {"same pair twice", state_json(base + "," + base), invalid},
        {"same candidate twice in a context", state_json(context_json(id(1), id(2), 5, "", value_json(id(3), 1) + "," + value_json(id(3), 2))), invalid},
        {"lastUsed beyond sequence", state_json(context_json(id(1), id(2), 5, "", value_json(id(3), 6))), invalid},
    };
    // Each case overwrites the file of the one before, so the order of the cases does not matter.
    for (const auto& c : cases) EXPECT_EQ(load_error(c.text), c.error) << c.name;
}

TEST_F(LearningFile, UnknownMembersAreGoneAfterTheNextSave) {
    // The extra member is accepted on reading but has no place in the loaded state, so the save
    // below cannot write it back.
    ASSERT_EQ(load_error(R"({"version":1,"revision":2,"enabled":false,"contexts":[],"seen":[],"extra":{"a":1}})"), "");
    auto loaded = completion_learning::load_completion_learning_state(file);
    ASSERT_TRUE(completion_learning::save_completion_learning_state(file, *loaded));
    EXPECT_EQ(read_file(file), R"({"version":1,"revision":2,"enabled":false,"contexts":[],"seen":[]})");
}

TEST_F(LearningFile, SizeLimitAndIrregularEntries) {
    std::string padded = state_json("");
    // Pads a valid state with spaces to exactly 2 MiB (2 * 1024 * 1024 bytes). White space after
    // the value is allowed, so the one byte added below can fail only on size.
    padded.append(2'097'152 - padded.size(), ' ');
    EXPECT_EQ(load_error(padded), "");
    EXPECT_EQ(load_error(padded + " "), oversized);

    fs::remove(file);
    write_file(dir / "real.json", state_json(""));
    // The link leads to a valid state, so the refusal must come from the link itself and not from
    // what it points to.
    fs::create_symlink(dir / "real.json", file);
    EXPECT_EQ(completion_learning::load_completion_learning_state(file).error(), not_regular);
    fs::remove(file);
    fs::create_directory(file);
    EXPECT_EQ(completion_learning::load_completion_learning_state(file).error(), not_regular);
    fs::remove(file);
    // Nobody ever writes to this FIFO. A plain blocking open for reading would wait for a writer
    // and hang the test, so the entry has to be refused without such a wait.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    EXPECT_EQ(completion_learning::load_completion_learning_state(file).error(), not_regular);
}

TEST_F(LearningFile, FailuresCarryTheSystemTextAndLeaveTheFileAsItWas) {
    CompletionLearningState first;
    first.revision = 1;
    ASSERT_TRUE(completion_learning::save_completion_learning_state(file, first));
    // A directory standing where the file goes: the rename fails, the temporary file is removed.
    const fs::path blocked = dir / "data" / "blocked";
    // A rename cannot put a file in place of a directory, so the save gets as far as its last step
    // and fails there.
    fs::create_directories(blocked / "inside");
    auto saved = completion_learning::save_completion_learning_state(blocked, first);
    ASSERT_FALSE(saved);
    // Only the start is compared, because the rest is the system's own text.
    EXPECT_TRUE(saved.error().starts_with("failed to persist temporary file: ")) << saved.error();
    EXPECT_TRUE(testing::names_with_prefix(file.parent_path(), ".completion-learning-").empty());
    // A bare file name has no parent path, so there is no directory to create or to put the
    // temporary file in.
    EXPECT_EQ(completion_learning::save_completion_learning_state("completion-learning.json", first).error(),
              "Completion learning directory is unavailable.");
    // Permission bits do not hold root back, so these refusals can only be seen as an ordinary
    // user.
    if (::geteuid() != 0) {
        // Without write permission no temporary file can be created in the directory, while the
        // file in it can still be reached.
        fs::permissions(file.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
        CompletionLearningState second;
        second.revision = 2;
        EXPECT_EQ(completion_learning::save_completion_learning_state(file, second).error(), "Permission denied");
        // Write permission is given back so that the entries in the directory can be deleted after
        // the test.
        fs::permissions(file.parent_path(), fs::perms::owner_all);
        fs::permissions(file, fs::perms::none);
        EXPECT_EQ(completion_learning::load_completion_learning_state(file).error(), "Permission denied");
        // Makes the file readable again for the last check, which would otherwise fail on
        // permissions.
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    }
    // Still revision 1: the refused save of revision 2 did not touch the file.
    EXPECT_EQ(*completion_learning::load_completion_learning_state(file), first);
}

// The refused ids each break one rule: upper-case digits, 31 digits, 33 digits, a letter beyond f,
// and no digits at all.
TEST(LearningIds, OnlyThirtyTwoLowerCaseHexDigits) {
    EXPECT_TRUE(completion_learning::is_learning_id("0123456789abcdef0123456789abcdef"));
    EXPECT_FALSE(completion_learning::is_learning_id("0123456789ABCDEF0123456789abcdef"));
    EXPECT_FALSE(completion_learning::is_learning_id("0123456789abcdef0123456789abcde"));
    EXPECT_FALSE(completion_learning::is_learning_id("0123456789abcdef0123456789abcdef0"));
    EXPECT_FALSE(completion_learning::is_learning_id("0123456789abcdeg0123456789abcdef"));
    EXPECT_FALSE(completion_learning::is_learning_id(""));
}

}  // namespace
}  // namespace sorvel
