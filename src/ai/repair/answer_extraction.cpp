/*
 * Pulls a single SQL query out of a model's answer, judges whether a text contains a line that
 * looks like SQL, and renders a database error as text with an excerpt of the failing line.
 * Extraction splits the answer into lines, takes either the tag path or the fence path, and passes
 * the enclosed text to query_builder::extract_sql_preview. Ambiguous or unfinished answers give
 * nullopt instead of a guess. Positions and length limits are counted in Unicode characters, not
 * bytes.
 */
#include "ai/repair/answer_extraction.hpp"

#include <algorithm>
#include <vector>

#include "common/text_rules.hpp"
#include "common/utf8.hpp"
#include "query_builder/model_answers.hpp"
#include "sql_text/scanner.hpp"

namespace sorvel::ai {
namespace {

constexpr std::string_view fence = "```";

// The lines are views into text, which must outlive them. A carriage return is removed only before
// a newline, so one at the very end stays. Empty text gives one empty line, and "a\n" gives "a"
// and an empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find('\n', start);
        auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return lines;
}

// Skips Unicode white space, not just ASCII. A malformed byte ends the skipping and is kept.
std::string_view trim_start(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        auto decoded = text::decode_utf8_at(text, at);
        if (!decoded || !text::is_white_space(decoded->value)) break;
        at += decoded->length;
    }
    return text.substr(at);
}

// Changes only A to Z, so the bytes of longer UTF-8 characters stay intact and the locale has no
// influence.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& ch : out) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return out;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (auto& ch : out) {
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    }
    return out;
}

bool is_fence_line(std::string_view line) { return trim_start(line).starts_with(fence); }

std::size_t count_of(std::string_view text, std::string_view part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

std::optional<std::string> preview(std::string_view text) {
    auto extracted = query_builder::extract_sql_preview(text);
    if (!extracted) return std::nullopt;
    return std::move(*extracted);
}

// Accepts exactly one opening and one closing tag, in lower case, and no fence line anywhere;
// anything else could hold more than one candidate.
std::optional<std::string> from_tags(std::string_view answer, const std::vector<std::string_view>& lines) {
    if (std::ranges::any_of(lines, is_fence_line)) return std::nullopt;
    if (count_of(answer, "<sql>") != 1 || count_of(answer, "</sql>") != 1) return std::nullopt;
    const auto open = answer.find("<sql>");
    const auto close = answer.find("</sql>");
    // The 5 is the length of "<sql>", and this test also refuses a closing tag that comes first.
    // In <sql>SELECT 1</sql>, open is 0 and close is 13, so the 8 characters from offset 5 are
    // taken.
    if (close < open + 5) return std::nullopt;
    return preview(answer.substr(open + 5, close - open - 5));
}

// Walks the lines as a small state machine. Blocks in other languages are skipped but still
// tracked, so that their closing fence is not mistaken for an opening one.
std::optional<std::string> from_fences(const std::vector<std::string_view>& lines) {
    enum class State { outside, sql, other } state = State::outside;
    bool sql_fence_seen = false;
    std::string collected;
    std::optional<std::string> candidate;
    for (auto line : lines) {
        if (state == State::outside) {
            if (!is_fence_line(line)) continue;
            const auto opening = ascii_lower(text::trim(line));
            // The whole trimmed line is compared, so a fence with anything after the language name
            // counts as another language.
            if (opening == "```sql" || opening == "```postgresql") {
                if (sql_fence_seen) return std::nullopt;  // two candidate queries are ambiguous
                sql_fence_seen = true;
                state = State::sql;
                collected.clear();
            } else {
                state = State::other;
            }
            continue;
        }
        // Inside a block, any line starting with a fence closes it, even if a language name
        // follows.
        if (is_fence_line(line)) {
            if (state == State::sql) candidate = preview(collected);
            state = State::outside;
            continue;
        }
        if (state == State::sql) {
            collected += line;
            collected += '\n';
        }
    }
    // A fence left open suggests a cut-off answer, so even a candidate completed earlier is
    // dropped.
    if (state != State::outside) return std::nullopt;
    return candidate;
}

// The first word of a line: its first SQL token, else its leading ASCII letters.
std::string first_word(std::string_view line, const std::optional<sql_text::Tokens>& tokens) {
    if (tokens && !tokens->empty()) return (*tokens)[0];
    std::size_t end = 0;
    while (end < line.size() && ((line[end] >= 'a' && line[end] <= 'z') || (line[end] >= 'A' && line[end] <= 'Z'))) ++end;
    return ascii_upper(line.substr(0, end));
}

bool line_qualifies(std::string_view raw) {
    const auto line = trim_start(raw);
    if (line.starts_with(fence)) return true;
    const auto lower = ascii_lower(line);
    if (lower.starts_with("<sql") || lower.starts_with("</sql")) return true;
    const auto scanned = sql_text::scan_sql(std::string(line));
    const auto word = ascii_upper(first_word(line, scanned.tokens));
    if (word.empty()) return false;
    // "Do" also begins ordinary sentences, so the next word must start a quoted body or be
    // LANGUAGE: "DO $$" qualifies, "Do this first" does not.
    if (word == "DO") {
        const auto words = text::split_white_space(line);
        if (words.size() < 2) return false;
        return words[1].starts_with('$') || words[1].starts_with('\'') || ascii_lower(words[1]) == "language";
    }
    // "With" is just as common in prose. It counts when alone on its line, when an AS token is on
    // the same line, or when RECURSIVE follows.
    if (word == "WITH") {
        if (ascii_lower(text::trim(line)) == "with") return true;
        if (scanned.tokens && std::ranges::find(*scanned.tokens, "AS") != scanned.tokens->end()) return true;
        return lower.starts_with("with recursive");
    }
    static constexpr std::string_view keywords[] = {
        "SET",    "DROP",   "COPY",   "CALL",   "SHOW",   "TABLE",   "MERGE",   "ALTER",   "GRANT",    "BEGIN",
        "SELECT", "VALUES", "INSERT", "UPDATE", "DELETE", "CREATE",  "REVOKE",  "COMMIT",  "EXPLAIN",  "PREPARE",
        "EXECUTE", "TRUNCATE", "ROLLBACK"};
    return std::ranges::find(keywords, word) != std::end(keywords);
}

// Unicode scalar values of a text; a malformed byte counts as one.
std::vector<std::string_view> characters_of(std::string_view text) {
    std::vector<std::string_view> out;
    for (std::size_t at = 0; at < text.size();) {
        auto decoded = text::decode_utf8_at(text, at);
        // Advancing by one on a malformed byte guarantees that the loop ends.
        const std::size_t length = decoded ? decoded->length : 1;
        out.push_back(text.substr(at, length));
        at += length;
    }
    return out;
}

std::string joined(const std::vector<std::string_view>& characters, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t k = from; k < to; ++k) out += characters[k];
    return out;
}

std::string location_entry(std::string_view sql, std::uint32_t position) {
    const auto characters = characters_of(sql);
    const std::size_t count = characters.size();
    const std::string p = std::to_string(position);
    // One past the last character is valid and means the end of input; zero or anything further
    // has no place in the text.
    if (position == 0 || position > count + 1) {
        return "Query position " + p + " is outside the supplied SQL; no source location is available.";
    }
    const std::size_t error_at = position - 1;  // index of the error character (count: end of input)
    std::size_t line_start = 0;
    std::size_t line_number = 1;
    for (std::size_t k = 0; k < error_at; ++k) {
        if (characters[k] == "\n") {
            line_start = k + 1;
            ++line_number;
        }
    }
    // Starting at error_at works for the edge cases too: at a newline or at the end of input the
    // loop stops at once, and the line's earlier characters are still shown.
    std::size_t line_end = error_at;
    while (line_end < count && characters[line_end] != "\n") ++line_end;
    const std::size_t column = error_at - line_start + 1;
    // Keeps at most 120 characters before the error. Column 300 gives a skip of 179, so the
    // excerpt starts at column 180 and the error is its character 121, well within the 320 shown.
    const std::size_t skip = column > 121 ? column - 121 : 0;
    const std::size_t excerpt_start = line_start + skip;
    const std::size_t excerpt_end = std::min(line_end, excerpt_start + 320);
    const bool at_end = position == count + 1;
    return "Query position: " + p + "; line " + std::to_string(line_number) + ", column " + std::to_string(column) +
           " (1-based Unicode characters)." + (at_end ? " The position is at the end of input." : "") +
           "\nSQL line excerpt starts at column " + std::to_string(skip + 1) + ". The error position is character " +
           std::to_string(column - skip) + " in this excerpt:\n<sql-location>\n" +
           joined(characters, excerpt_start, excerpt_end) + "\n</sql-location>";
}

}  // namespace

// A line starting with either tag commits the answer to the tag path. If that path fails, fences
// are not tried as a fallback.
std::optional<std::string> extract_sql_block(std::string_view answer) {
    const auto lines = lines_of(answer);
    const bool tags = std::ranges::any_of(lines, [](std::string_view line) {
        const auto start = trim_start(line);
        return start.starts_with("<sql>") || start.starts_with("</sql>");
    });
    return tags ? from_tags(answer, lines) : from_fences(lines);
}

// One qualifying line is enough, wherever it stands in the text.
bool classify_statement(std::string_view text) { return std::ranges::any_of(lines_of(text), line_qualifies); }

std::string short_sql_error(const AppError& error) {
    return error.code ? error.message + " (" + *error.code + ")" : error.message;
}

std::string truncate_with_ellipsis(std::string_view text, std::size_t n) {
    std::string out;
    std::size_t copied = 0;
    for (std::size_t at = 0; at < text.size();) {
        // Checked only while text remains, so a text of exactly n characters comes back unchanged.
        // The ellipsis is added on top of n: with n = 3, "abcd" becomes "abc…".
        if (copied == n) return out + "\u2026";
        auto decoded = text::decode_utf8_at(text, at);
        const std::size_t length = decoded ? decoded->length : 1;
        out.append(text.substr(at, length));
        at += length;
        ++copied;
    }
    return out;
}

// The position counts into sql, so this must be the same text the error was raised for. Each part
// has its own length limit, and absent parts add no line.
std::string render_sql_diagnostic(std::string_view sql, const AppError& error) {
    std::string out = "Message: " + truncate_with_ellipsis(error.message, 2048);
    if (error.code) out += "\nSQLSTATE: " + truncate_with_ellipsis(*error.code, 32);
    if (error.hint) out += "\nHint: " + truncate_with_ellipsis(*error.hint, 1024);
    if (error.position) out += "\n" + location_entry(sql, *error.position);
    return out;
}

}  // namespace sorvel::ai
