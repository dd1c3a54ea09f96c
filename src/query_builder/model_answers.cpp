/*
 * Turns a model's raw answer into a statement, a prose explanation or a list of table ids, or
 * refuses it with a sentence. Empty, oversized or NUL-holding text is refused for all three. A
 * table selection passes through the SQL preview reader first, so a JSON array inside a fence is
 * accepted too. That reader looks at the shape of the answer and does not parse SQL.
 */
#include "query_builder/model_answers.hpp"

#include <nlohmann/json.hpp>

#include "common/text_rules.hpp"
#include "common/truncate_chars.hpp"
#include "common/utf8.hpp"

namespace sorvel::query_builder {
namespace {

constexpr std::string_view fence = "```";

std::unexpected<std::string> failure(std::string_view text) { return std::unexpected(std::string(text)); }

// Where the white space and semicolons from `at` end.
std::size_t skip_blank(std::string_view text, std::size_t at) {
    while (at < text.size()) {
        if (text[at] == ';') {
            ++at;
            continue;
        }
        // Decodes whole characters so that white space outside ASCII is skipped too. An invalid
        // sequence stops the scan and so counts as statement text.
        auto c = text::decode_utf8_at(text, at);
        if (!c || !text::is_white_space(c->value)) break;
        at += c->length;
    }
    return at;
}

// True when the text holds something besides white space, semicolons and
// complete comments; an unclosed comment counts as nothing else.
bool has_statement_text(std::string_view text) {
    std::size_t at = 0;
    for (;;) {
        at = skip_blank(text, at);
        if (at == text.size()) return false;
        if (text.substr(at, 2) == "--") {
            const auto end = text.find_first_of("\r\n", at + 2);
            if (end == std::string_view::npos) return false;
            // Stays on the line end, which the next skip_blank passes over as white space.
            at = end;
        } else if (text.substr(at, 2) == "/*") {
            std::size_t depth = 1;
            at += 2;
            while (depth > 0) {
                if (at + 1 >= text.size()) return false;
                if (text.substr(at, 2) == "/*") {
                    ++depth;
                    at += 2;
                } else if (text.substr(at, 2) == "*/") {
                    --depth;
                    at += 2;
                } else {
                    ++at;
                }
            }
        } else {
            return true;
        }
    }
}

}  // namespace

std::expected<std::string, std::string> extract_sql_preview(std::string_view answer) {
    std::string_view text = text::trim(answer);
    if (text.starts_with(fence)) {
        // The whole first line goes, including a language tag after the fence.
        const auto newline = text.find('\n');
        if (newline == std::string_view::npos) return failure(preview_incomplete);
        std::string_view body = text.substr(newline + 1);
        // The text is already trimmed, so the closing fence must end the answer; prose after it is
        // refused here.
        if (body.size() < fence.size() || !body.ends_with(fence)) return failure(preview_unfinished);
        text = text::trim(body.substr(0, body.size() - fence.size()));
    }
    // A fence still present means prose before a fenced block, or more than one block.
    if (text.empty() || text.size() > max_answer_bytes || text.find('\0') != std::string_view::npos ||
        text.find(fence) != std::string_view::npos) {
        return failure(preview_invalid);
    }
    if (!has_statement_text(text)) {
        return std::unexpected(std::string(explanation_instead_of_sql) + "\n" +
                               text::truncate_chars(text, quoted_answer_characters));
    }
    return std::string(text);
}

std::expected<std::string, std::string> check_explanation(std::string_view answer) {
    std::string_view text = text::trim(answer);
    if (text.empty() || text.size() > max_answer_bytes || text.find('\0') != std::string_view::npos) {
        return failure(explanation_invalid);
    }
    return std::string(text);
}

std::expected<std::vector<std::uint64_t>, std::string> parse_table_selection(std::string_view answer,
                                                                             std::size_t table_count) {
    auto preview = extract_sql_preview(answer);
    if (!preview) return failure(selection_unreadable);
    // With exceptions turned off, malformed JSON comes back as a discarded value.
    const auto value = nlohmann::json::parse(*preview, nullptr, false);
    if (value.is_discarded() || !value.is_array()) return failure(selection_unreadable);
    std::vector<std::uint64_t> ids;
    for (const auto& element : value) {
        // Negative numbers and fractions fail this test, even 2.0.
        if (!element.is_number_unsigned()) return failure(selection_unreadable);
        ids.push_back(element.get<std::uint64_t>());
    }
    if (ids.size() > max_selected_ids) return failure(selection_invalid);
    for (auto id : ids) {
        // Ids count from zero: with 10 tables, 9 is the highest accepted. An empty array passes
        // and selects nothing.
        if (id >= table_count) return failure(selection_invalid);
    }
    return ids;
}

}  // namespace sorvel::query_builder
