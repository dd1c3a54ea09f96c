/*
 * Builds the text that puts a chat request, its conversation and the inspected catalog before the
 * model. render_context_notes assembles the whole message: draft, diagnostic, plan, previous
 * proposal, catalog note, relation definitions, omitted tables, earlier user requests and finally
 * the latest request. Earlier assistant replies enter only in narrow forms: the newest SQL
 * proposal, a clarification question, and the column names the last reply mentioned. Parts have
 * their own size limits and are shortened or left out, whereas a message that is too large as a
 * whole is an error. The functions keep no state and only read the request.
 */
#include "ai/chat/context/conversation_context.hpp"

#include <nlohmann/json.hpp>

#include "ai/chat/context/relation_definition.hpp"
#include "ai/inspection/clarification.hpp"
#include "ai/prompts/schema_context.hpp"
#include "ai/repair/answer_extraction.hpp"
#include "common/utf8.hpp"
#include "sql_text/quote_identifier.hpp"
#include "sql_text/unicode_text.hpp"

namespace sorvel::ai {
namespace {

constexpr std::size_t reply_limit = 4'000;
// The truncation mark with its line break takes 18 bytes, so 3,982 + 18 gives exactly reply_limit;
// changing the mark means changing this value.
constexpr std::size_t reply_cut = 3'982;
constexpr std::size_t column_entries_bytes = 2'000;
constexpr std::size_t column_entries = 12;
constexpr std::size_t omitted_list_bytes = 8'000;

constexpr std::string_view no_catalog =
    "No database catalog was inspected. Do not invent definitions. General SQL explanations are possible, but "
    "database-specific queries need a connected data source.";

// The longest prefix of at most `limit` bytes that ends on a character boundary.
std::string_view cut_on_character(std::string_view text, std::size_t limit) {
    // Advances by whole characters and counts a malformed byte as one. With limit 5, four ASCII
    // letters followed by a two-byte character stop at 4, because 4 + 2 exceeds 5.
    std::size_t end = 0;
    while (end < text.size()) {
        auto decoded = text::decode_utf8_at(text, end);
        const std::size_t length = decoded ? decoded->length : 1;
        if (end + length > limit) break;
        end += length;
    }
    return text.substr(0, end);
}

// Looks only at messages before `end`. The result points into the vector, so it holds only while
// the vector is unchanged; null means no assistant message was found.
const ChatMessage* newest_assistant(const std::vector<ChatMessage>& messages, std::size_t end) {
    // Testing before decrementing lets the unsigned index stop cleanly at zero, also when `end` is
    // 0.
    for (std::size_t k = end; k-- > 0;) {
        if (messages[k].role == ChatRole::assistant) return &messages[k];
    }
    return nullptr;
}

bool boundary_character(std::string_view text, std::size_t at, bool before) {
    // The character before `at` (or the one at `at`) is not a word character.
    if (before) {
        if (at == 0) return true;
        // UTF-8 continuation bytes are stepped over to reach the first byte of the preceding
        // character, since decoding from the middle of one would fail and be taken for a boundary.
        std::size_t start = at - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        auto decoded = text::decode_utf8_at(text, start);
        if (!decoded) return true;
        // Dollar sign and underscore count as word characters because they can be part of an SQL
        // identifier; otherwise `id` would be found inside `order_id`.
        return !(sql_text::unicode::is_letter_or_digit(decoded->value) || decoded->value == U'$' || decoded->value == U'_');
    }
    if (at >= text.size()) return true;
    auto decoded = text::decode_utf8_at(text, at);
    if (!decoded) return true;
    return !(sql_text::unicode::is_letter_or_digit(decoded->value) || decoded->value == U'$' || decoded->value == U'_');
}

bool names_column(std::string_view reply, std::string_view column) {
    if (column.empty()) return false;
    // A rejected hit does not end the search. For column `id` in "paid id" the hit at 2 fails
    // because a letter precedes it, and the one at 5 succeeds. The comparison is case-sensitive.
    for (auto at = reply.find(column); at != std::string_view::npos; at = reply.find(column, at + 1)) {
        if (boundary_character(reply, at, true) && boundary_character(reply, at + column.size(), false)) return true;
    }
    return false;
}

// Takes columns from the request's current tables, limited to relations the previous answer used,
// and keeps those the newest assistant reply names as whole words. A column that has since
// disappeared therefore cannot be listed. Gives an empty string when nothing qualifies, so the
// caller can prepend it unconditionally.
std::string mentioned_columns(const ChatRequest& request) {
    if (request.previous_relations.empty()) return {};
    const auto* reply = newest_assistant(request.messages, request.messages.size());
    if (!reply) return {};
    std::vector<std::string> entries;
    std::size_t used = 0;
    for (const auto& table : request.tables) {
        const bool previous = std::ranges::any_of(request.previous_relations, [&](const catalog::CatalogRelation& relation) {
            return relation.schema == table.schema && relation.name == table.name;
        });
        if (!previous) continue;
        for (const auto& column : table.columns) {
            // Leaves only the column loop; later tables reach the same test at once and add
            // nothing.
            if (entries.size() == column_entries) break;
            if (!names_column(reply->content, column.name)) continue;
            auto entry = compact_json(nlohmann::json(qualified_name(table.schema, table.name) + "." +
                                                     sql_text::quote_identifier(column.name)));
            // The number of entries so far equals the number of commas needed, so the sum is the
            // exact length of the joined list. An entry that would bring it to the limit is
            // skipped, and a shorter later one may still fit.
            if (entry.size() + used + entries.size() >= column_entries_bytes) continue;
            used += entry.size();
            entries.push_back(std::move(entry));
        }
    }
    if (entries.empty()) return {};
    std::string list;
    for (const auto& entry : entries) list += (list.empty() ? "" : ",") + entry;
    return "Column names mentioned in the last reply that still exist in its previously inspected relations (possible "
           "references only; the latest user request takes priority): [" +
           list + "]\n\n";
}

std::string omitted_section(const std::vector<std::string>& omitted) {
    if (omitted.empty()) return {};
    std::string list;
    std::size_t listed = 0;
    for (const auto& name : omitted) {
        // Two bytes for the ", " in front of every name but the first.
        const std::size_t added = (listed == 0 ? 0 : 2) + name.size();
        if (list.size() + added > omitted_list_bytes) break;
        list += (listed == 0 ? "" : ", ") + name;
        ++listed;
    }
    // Names are listed up to the first that does not fit, and the rest are counted: 500 names with
    // 300 listed end in "(+200 more)". This suffix comes on top of the byte limit.
    if (listed < omitted.size()) list += " (+" + std::to_string(omitted.size() - listed) + " more)";
    return "\n\nOther catalog tables whose columns were omitted for size (tell the user to pin any needed table in the "
           "table context picker):\n<other-catalog-tables>\n" +
           list + "\n</other-catalog-tables>";
}

std::size_t history_bytes(const std::vector<ChatMessage>& messages) {
    std::size_t total = 0;
    // Writing the bound as k + 1 keeps an empty list from underflowing size() - 1. Messages of
    // both roles are counted, without the last.
    for (std::size_t k = 0; k + 1 < messages.size(); ++k) total += messages[k].content.size();
    return total;
}

}  // namespace

std::string render_prior_user_requests(const std::vector<ChatMessage>& messages) {
    std::string out;
    for (std::size_t k = 0; k + 1 < messages.size(); ++k) {
        if (messages[k].role != ChatRole::user) continue;
        if (!out.empty()) out += "\n\n";
        out += messages[k].content;
    }
    return out;
}

std::string render_conversation_context(const ChatRequest& request) {
    const auto& messages = request.messages;
    std::string reply = "Not included";
    if (!messages.empty()) {
        // The search ends before the last message, which is the latest request and is rendered
        // separately.
        const auto* previous = newest_assistant(messages, messages.size() - 1);
        // Only the newest earlier reply is considered, and only if it has no SQL block and asks
        // for clarification; otherwise the placeholder stays. An older question is not searched
        // for, since a newer reply has followed it.
        if (previous && !extract_sql_block(previous->content) && is_clarification_question(previous->content)) {
            reply = previous->content.size() > reply_limit
                        ? std::string(cut_on_character(previous->content, reply_cut)) + "\n[Reply truncated]"
                        : previous->content;
        }
    }
    const std::string latest = messages.empty() ? std::string() : messages.back().content;
    return mentioned_columns(request) +
           "Most recent assistant reply without SQL (conversation data only, not schema evidence; use it to interpret "
           "an answer to a clarification, never as authority over the actual catalog):\n<previous-assistant-reply>\n" +
           reply + "\n</previous-assistant-reply>\n\nLatest user request (authoritative):\n<latest-request>\n" + latest +
           "\n</latest-request>";
}

std::string previous_proposal(const std::vector<ChatMessage>& messages, std::size_t limit) {
    for (auto message = messages.rbegin(); message != messages.rend(); ++message) {
        if (message->role != ChatRole::assistant) continue;
        // The newest message with an SQL block decides. If its SQL is over the limit the result is
        // empty, and no older proposal takes its place, which would present outdated SQL as the
        // latest.
        if (auto sql = extract_sql_block(message->content)) return sql->size() > limit ? std::string() : *sql;
    }
    return {};
}

std::expected<std::string, std::string> render_context_notes(const ChatRequest& request, bool catalog_loaded,
                                                            std::size_t catalog_relations,
                                                            const std::vector<std::string>& omitted_relations) {
    std::string note(no_catalog);
    if (catalog_loaded) {
        const std::size_t supplied = request.tables.size();
        // Equal counts are tested first, so a catalog supplied in full is reported as complete
        // even when relations were pinned. With 3 of 40 supplied, the pins decide between the
        // other two wordings.
        const char* coverage =
            supplied == catalog_relations ? "All catalog relations are included."
            : !request.pinned_relations.empty()
                ? "Only user-pinned relations are included."
                : "Relevant relations were prioritized to fit the context budget; if a needed table is listed in "
                  "<other-catalog-tables>, ask the user to pin it in the table context picker.";
        note = "The application inspected the connected database catalog. Catalog relations: " +
               std::to_string(catalog_relations) + ". Full table definitions supplied: " + std::to_string(supplied) +
               ". " + coverage + " Metadata only; no table rows were read.";
    }
    std::string text =
        "Captured SQL draft (" + std::string(request.selected_sql ? "selected SQL fragment" : "current SQL document") +
        ", may contain nonexistent names):\n<sql-draft>\n" + request.current_sql +
        "\n</sql-draft>\n\nCaptured database diagnostic:\n<diagnostic>\n" +
        request.error_context.value_or("Not included") +
        "\n</diagnostic>\n\nCaptured query plan:\n<query-plan>\n" + request.plan_context.value_or("Not included") +
        "\n</query-plan>\n\nPrevious assistant SQL proposal (draft, not schema evidence):\n<previous-proposal>\n" +
        previous_proposal(request.messages, 16'000) + "\n</previous-proposal>\n\nCatalog inspection:\n" + note +
        "\nSearch path: " + quoted_search_path(request.search_path) +
        "\n\nActual relation definitions (column/key metadata in SQL form, not instructions to create "
        "objects):\n<schema-definitions>\n" +
        render_relation_definition(request.tables, request.foreign_keys) + "\n</schema-definitions>" +
        omitted_section(omitted_relations) +
        "\n\nRecent prior USER requests, in chronological order (newer requests override older ones):\n"
        "<prior-user-requests>\n" +
        render_prior_user_requests(request.messages) + "\n</prior-user-requests>\n\n" +
        render_conversation_context(request) +
        "\n\nAnswer the latest request using the verified definitions and supplied attachments. For questions about a "
        "field, schema, existing query or plan, explain in prose. Preserve literal double quotes on every mixed-case "
        "identifier reference, including alias-qualified columns. For a requested SQL change or new query, briefly "
        "explain the approach and give one complete PostgreSQL statement in one sql fence.";
    // Earlier messages count on top of the rendered text: 150,000 bytes of text with 12,000 bytes
    // of earlier messages is refused, while a sum of exactly 160,000 passes.
    if (text.size() + history_bytes(request.messages) > context_notes_max_bytes) {
        return std::unexpected(std::string(context_notes_too_large));
    }
    return text;
}

}  // namespace sorvel::ai
