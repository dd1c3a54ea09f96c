/*
 * Finds the catalog relations and columns that fit a user's wording and chooses which definitions
 * go into the model's context. Text is split into lower-case words, which are matched as
 * substrings against names and, in the catalog search, also against comments.
 * rank_catalog_relations orders relations by how directly the request points to them and passes
 * that order to fit_relations_to_budget, which keeps what the limits allow and names the rest as
 * omitted. search_catalog and render_lexical_matches give the matches as size-limited JSON.
 * Relations are identified by their position in the catalog vector, so an id is valid only for
 * that same vector.
 */
#include "ai/chat/external/catalog_search.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <numeric>
#include <unordered_map>

#include "ai/chat/context/relation_definition.hpp"
#include "ai/prompts/schema_context.hpp"
#include "common/text_rules.hpp"
#include "common/utf8.hpp"
#include "sql_text/quote_identifier.hpp"
#include "sql_text/unicode_text.hpp"

namespace sorvel::ai {
namespace {

using nlohmann::json;
namespace unicode = sql_text::unicode;

// Entries must be in lower case, because words are lowered before they are compared. Words under
// three characters need no entry, since words_of drops them anyway.
constexpr std::array<std::string_view, 58> request_stop_words{
    "sql",     "get",     "all",     "any",   "the",   "for",   "its",   "are",   "was",   "and",   "but",
    "per",     "our",     "can",     "use",   "has",   "had",   "now",   "find",  "show",  "from",  "with",
    "that",    "this",    "were",    "been",  "then",  "than",  "also",  "just",  "only",  "each",  "them",
    "they",    "does",    "want",    "need",  "have",  "keep",  "make",  "query", "which", "these", "those",
    "there",   "their",   "could",   "would", "using", "please", "create", "select", "return", "should", "change",
    "queries", "without", "instead"};

// Shorter than the list above, so words such as "create", "change" or "find" still take part in
// ranking.
constexpr std::array<std::string_view, 17> ranking_stop_words{
    "sql", "has", "for", "and", "the", "from", "with", "that", "this", "have", "query", "where", "which",
    "please", "select", "return", "queries"};

constexpr std::size_t max_word_bytes = 80;
constexpr std::size_t ranking_words = 16;
constexpr std::size_t search_max_entries = 16;
constexpr std::size_t search_max_columns = 24;
constexpr std::size_t search_entry_bytes = 1'800;
constexpr std::size_t search_answer_bytes = 8'000;
constexpr std::size_t lexical_words = 32;
constexpr std::size_t lexical_max_entries = 12;
constexpr std::size_t lexical_array_bytes = 1'890;

constexpr std::string_view search_guidance =
    "Use describe with returned IDs. Matching columns appear first. Counts and truncation flags distinguish omitted "
    "names from absent columns. If relations are truncated, search more specific terms. No table rows were read.";
constexpr std::string_view lexical_heading =
    "Lexical matches to user wording (verified column names and types only; not inferred relationships or meaning):";

template <std::size_t N>
bool is_stop_word(const std::string& word, const std::array<std::string_view, N>& list) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

// Runs of letters and digits, in text order; malformed bytes separate like any other character.
template <class F>
void for_each_run(std::string_view text, F&& f) {
    // npos means that no run is open. For "order_id 7" the callback gets "order", "id" and "7",
    // each as a view into the text.
    std::size_t start = std::string_view::npos;
    std::size_t at = 0;
    while (at < text.size()) {
        auto decoded = text::decode_utf8_at(text, at);
        const std::size_t length = decoded ? decoded->length : 1;
        const bool word = decoded && unicode::is_letter_or_digit(decoded->value);
        if (word && start == std::string_view::npos) start = at;
        if (!word && start != std::string_view::npos) {
            f(text.substr(start, at - start));
            start = std::string_view::npos;
        }
        at += length;
    }
    // A run that reaches the end of the text has no following separator to close it.
    if (start != std::string_view::npos) f(text.substr(start));
}

bool holds_letter(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        auto decoded = text::decode_utf8_at(text, at);
        // Malformed bytes end the test with false instead of being skipped.
        if (!decoded) return false;
        if (unicode::is_letter(decoded->value)) return true;
        at += decoded->length;
    }
    return false;
}

// Gives the distinct search words of a text in order of appearance. `seen` is shared between
// calls, so a word already taken from one message is not given again for another. With the request
// stop words, "Show the Orders, orders 2024" gives only "orders": two stop words, one repetition
// and one run without a letter are dropped.
template <std::size_t N>
std::vector<std::string> words_of(std::string_view text, std::set<std::string>& seen,
                                  const std::array<std::string_view, N>& stop_words) {
    std::vector<std::string> out;
    for_each_run(text, [&](std::string_view run) {
        std::string word = unicode::to_lower(run);
        // The upper limit counts bytes, the lower one characters, so a three-letter word in a
        // non-Latin script is kept.
        if (word.size() > max_word_bytes || text::character_count(word) < 3) return;
        if (!holds_letter(word) || is_stop_word(word, stop_words)) return;
        // Checked last, so that only accepted words enter the shared set.
        if (!seen.insert(word).second) return;
        out.push_back(std::move(word));
    });
    return out;
}

// Only the letters and digits of a text.
std::string alphanumeric_only(std::string_view text) {
    std::string out;
    for_each_run(text, [&](std::string_view run) { out += run; });
    return out;
}

// A name prepared once for matching against many terms.
struct PreparedName {
    std::string lower;
    std::string reduced;  // `lower` without anything but letters and digits; filled on first use

    explicit PreparedName(std::string_view name) : lower(unicode::to_lower(name)) {}
    // Tries the plain substring first and then the form without punctuation: term "orderid" is not
    // in "order_id" but is in its reduced form "orderid". Both arguments must already be lower
    // case, since only the name is lowered here.
    bool matches(std::string_view term, std::string_view reduced_term) {
        if (lower.find(term) != std::string::npos) return true;
        // A term of punctuation alone reduces to nothing, and an empty string would be found in
        // every name.
        if (reduced_term.empty()) return false;
        if (reduced.empty()) reduced = alphanumeric_only(lower);
        return reduced.find(reduced_term) != std::string::npos;
    }
};

struct PreparedTerm {
    std::string term;
    std::string reduced;
};

// Keeps order and repetitions; a term given twice therefore scores twice in search_catalog.
std::vector<PreparedTerm> prepare_terms(const std::vector<std::string>& terms) {
    std::vector<PreparedTerm> out;
    for (const auto& term : terms) {
        auto lower = unicode::to_lower(term);
        auto reduced = alphanumeric_only(lower);
        out.push_back({std::move(lower), std::move(reduced)});
    }
    return out;
}

// Lowers only the comment, so the term must come in lower case.
bool comment_contains(const std::optional<std::string>& comment, std::string_view term) {
    return comment && unicode::to_lower(*comment).find(term) != std::string::npos;
}

std::string dotted(const model::TableInfo& relation) { return relation.schema + "." + relation.name; }

// (schema, name) -> the first catalog position with them.
struct RelationIndex {
    // The keys are views into the relations' own strings, so the catalog vector must outlive the
    // index and stay unchanged.
    std::map<std::pair<std::string_view, std::string_view>, std::size_t> first;
    explicit RelationIndex(const std::vector<model::TableInfo>& relations) {
        // try_emplace leaves an existing entry alone, which makes the first of two relations with
        // the same schema and name win.
        for (std::size_t id = 0; id < relations.size(); ++id) first.try_emplace({relations[id].schema, relations[id].name}, id);
    }
    std::optional<std::size_t> find(std::string_view schema, std::string_view name) const {
        auto found = first.find({schema, name});
        if (found == first.end()) return std::nullopt;
        return found->second;
    }
};

// Keeps a foreign key only when both its ends are among the kept relations; otherwise the rendered
// DDL would refer to a table whose definition is not supplied.
std::vector<model::ForeignKeyInfo> keys_between(const std::vector<std::size_t>& kept,
                                                const std::vector<model::TableInfo>& relations,
                                                const std::vector<model::ForeignKeyInfo>& foreign_keys) {
    std::set<std::pair<std::string_view, std::string_view>> names;
    for (auto id : kept) names.insert({relations[id].schema, relations[id].name});
    std::vector<model::ForeignKeyInfo> out;
    for (const auto& key : foreign_keys) {
        if (names.contains({key.schema, key.table}) && names.contains({key.referenced_schema, key.referenced_table})) {
            out.push_back(key);
        }
    }
    return out;
}

std::vector<model::TableInfo> copies(const std::vector<std::size_t>& ids, const std::vector<model::TableInfo>& relations) {
    std::vector<model::TableInfo> out;
    out.reserve(ids.size());
    for (auto id : ids) out.push_back(relations[id]);
    return out;
}

}  // namespace

std::vector<std::string> user_request_words(std::string_view text, std::set<std::string>& seen) {
    return words_of(text, seen, request_stop_words);
}

// Lowers the name but not the term, so callers pass the term in lower case.
bool name_matches_term(std::string_view name, std::string_view term) {
    PreparedName prepared(name);
    return prepared.matches(term, alphanumeric_only(term));
}

bool mentions_identifier(std::string_view text, std::string_view identifier) {
    // An empty identifier would be found at every position, so it is refused here.
    if (identifier.empty() || identifier.size() > text.size()) return false;
    auto lower = [](std::string_view in) {
        std::string out(in);
        for (auto& ch : out) {
            // Only ASCII letters are changed, so byte lengths stay the same and the length test
            // above remains valid for the lowered copies.
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        }
        return out;
    };
    const auto haystack = lower(text);
    const auto needle = lower(identifier);
    auto word_byte = [](char ch) {
        return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '$';
    };
    // "orders" is found in "from public.orders" because a dot is a boundary, but not in "from
    // orders_old", where an underscore follows. After such a rejected hit the search goes on one
    // byte further.
    for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) {
        const bool before_ok = at == 0 || !word_byte(haystack[at - 1]);
        const std::size_t end = at + needle.size();
        const bool after_ok = end == haystack.size() || !word_byte(haystack[end]);
        if (before_ok && after_ok) return true;
    }
    return false;
}

// Works in two passes: the first scores every relation against all terms, the second builds JSON
// entries for the best ones until a count or byte limit is reached. Relations without any match
// are left out, so an empty term list gives an empty result.
json search_catalog(const std::vector<model::TableInfo>& relations, const std::vector<std::string>& terms) {
    const auto prepared_terms = prepare_terms(terms);
    struct Match {
        std::size_t id;
        std::uint64_t score;
    };
    std::vector<Match> matches;
    for (std::size_t id = 0; id < relations.size(); ++id) {
        const auto& relation = relations[id];
        PreparedName name(dotted(relation));
        const auto comment = relation.comment ? std::optional(unicode::to_lower(*relation.comment)) : std::nullopt;
        std::vector<PreparedName> columns;
        std::vector<std::optional<std::string>> column_comments;
        std::uint64_t score = 0;
        for (const auto& term : prepared_terms) {
            // A hit in the dotted name counts 4, in a column name 2, and in any comment 1, added
            // up over terms and columns. The term "order" on public.orders with a column order_id
            // and no comments scores 4 + 2 = 6.
            if (name.matches(term.term, term.reduced)) score += 4;
            if (comment && comment->find(term.term) != std::string::npos) score += 1;
            // Columns are lowered once, on the first term, and reused for the others; both vectors
            // share the column's index.
            if (columns.empty()) {
                for (const auto& column : relation.columns) {
                    columns.emplace_back(column.name);
                    column_comments.push_back(column.comment ? std::optional(unicode::to_lower(*column.comment)) : std::nullopt);
                }
            }
            for (std::size_t c = 0; c < columns.size(); ++c) {
                if (columns[c].matches(term.term, term.reduced)) score += 2;
                if (column_comments[c] && column_comments[c]->find(term.term) != std::string::npos) score += 1;
            }
        }
        if (score > 0) matches.push_back({id, score});
    }
    // The stable sort leaves relations with equal scores in catalog order, which keeps the result
    // the same from run to run.
    std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) { return a.score > b.score; });

    json answer = {{"guidance", search_guidance},
                   {"matchedRelations", matches.size()},
                   {"relations", json::array()},
                   {"searchedCatalogRelations", relations.size()},
                   {"truncated", false}};
    std::size_t given = 0;
    for (const auto& match : matches) {
        if (given == search_max_entries) break;
        const auto& relation = relations[match.id];
        std::vector<std::string> matching;
        std::vector<std::string> others;
        for (const auto& column : relation.columns) {
            PreparedName name(column.name);
            bool hit = false;
            for (const auto& term : prepared_terms) {
                if (name.matches(term.term, term.reduced) || comment_contains(column.comment, term.term)) {
                    hit = true;
                    break;
                }
            }
            (hit ? matching : others).push_back(column.name);
        }
        std::vector<std::string> listed;
        // Matching columns go first, so the column cap and the later shortening remove unrelated
        // columns before relevant ones.
        for (auto* list : {&matching, &others}) {
            for (const auto& name : *list) {
                if (listed.size() < search_max_columns) listed.push_back(name);
            }
        }
        json entry;
        // Rebuilds the entry after each removal, because the truncation flags depend on how many
        // columns remain. The loop ends at the latest with an empty column list, even if the entry
        // is then still over its limit.
        for (;;) {
            entry = {{"columnCount", relation.columns.size()},
                     {"columns", listed},
                     {"columnsTruncated", listed.size() < relation.columns.size()},
                     {"id", match.id},
                     {"kind", relation.kind},
                     {"matchedColumnCount", matching.size()},
                     {"matchedColumnsTruncated", listed.size() < matching.size()},
                     {"schema", relation.schema},
                     {"table", relation.name}};
            if (compact_json(entry).size() <= search_entry_bytes || listed.empty()) break;
            listed.pop_back();
        }
        answer["relations"].push_back(std::move(entry));
        // The whole answer is measured with the new entry in it. If it is too large the entry is
        // taken out again and the search ends, so the result holds an unbroken run of the best
        // matches.
        if (compact_json(answer).size() > search_answer_bytes) {
            answer["relations"].erase(answer["relations"].size() - 1);
            break;
        }
        ++given;
    }
    // Known only now; it is true whether the entry count or the byte limit ended the loop.
    answer["truncated"] = answer["relations"].size() < matches.size();
    return answer;
}

bool compare_by_reference_order(const model::TableInfo& first, const model::TableInfo& second,
                                const std::vector<std::string>& search_path) {
    auto position = [&](const std::string& schema) {
        // A schema listed twice in the path counts at its first position.
        auto found = std::find(search_path.begin(), search_path.end(), schema);
        return found == search_path.end() ? std::optional<std::size_t>() : std::optional<std::size_t>(static_cast<std::size_t>(found - search_path.begin()));
    };
    const auto a = position(first.schema);
    const auto b = position(second.schema);
    // Schemas on the search path come before all others, in path order; the rest go by schema and
    // then by relation name. With path app, public the order is app, public, audit. Equal
    // relations give false both ways, as a sort predicate requires.
    if (a && !b) return true;
    if (!a && b) return false;
    if (a && b && *a != *b) return *a < *b;
    if (first.schema != second.schema) return first.schema < second.schema;
    return first.name < second.name;
}

// Takes relations greedily in the given order of importance, then corrects for the foreign keys,
// whose text is known only once the set is chosen. Every id must be a valid position in
// `relations`; repeated ids are ignored.
RelationSelection fit_relations_to_budget(const std::vector<std::size_t>& ids,
                                          const std::vector<model::TableInfo>& relations,
                                          const std::vector<model::ForeignKeyInfo>& foreign_keys) {
    std::vector<std::size_t> kept;
    std::vector<bool> taken(relations.size(), false);
    std::size_t columns = 0;
    std::size_t bytes = 0;
    for (auto id : ids) {
        if (kept.size() == ranking_max_relations) break;
        if (taken[id]) continue;
        const auto& relation = relations[id];
        // Adds the two bytes of the blank line that separates this definition from the one before
        // it.
        const std::size_t length = relation_definition_length(relation) + (kept.empty() ? 0 : 2);
        // A relation that does not fit is passed over instead of ending the loop, so a smaller one
        // further down can still use the remaining room.
        if (columns + relation.columns.size() > ranking_max_columns || bytes + length > ranking_max_definition_bytes) continue;
        taken[id] = true;
        kept.push_back(id);
        columns += relation.columns.size();
        bytes += length;
    }
    auto keys = keys_between(kept, relations, foreign_keys);
    // The sum so far leaves out the foreign keys, so the real text is rendered and the least
    // important relation dropped until it fits. The keys are worked out again each time, since a
    // dropped relation takes its keys with it.
    while (!kept.empty() && render_relation_definition(copies(kept, relations), keys).size() > ranking_max_definition_bytes) {
        taken[kept.back()] = false;
        kept.pop_back();
        keys = keys_between(kept, relations, foreign_keys);
    }
    RelationSelection selection{copies(kept, relations), std::move(keys), {}};
    // Goes through the catalog rather than `ids`, so relations that were never proposed are named
    // as omitted too, in catalog order.
    for (std::size_t id = 0; id < relations.size(); ++id) {
        if (!taken[id]) selection.omitted_relations.push_back(dotted(relations[id]));
    }
    return selection;
}

RelationSelection rank_catalog_relations(const ChatRequest& request, const std::vector<model::TableInfo>& relations,
                                         const std::vector<model::ForeignKeyInfo>& foreign_keys) {
    const RelationIndex index(relations);
    // Pins replace the ranking altogether: no other relation is added, even if there is room. A
    // pin that is not in the catalog is skipped, and if none is found the selection is empty and
    // every relation counts as omitted.
    if (!request.pinned_relations.empty()) {
        std::vector<std::size_t> pinned;
        for (const auto& pin : request.pinned_relations) {
            if (auto id = index.find(pin.schema, pin.name)) pinned.push_back(*id);
        }
        return fit_relations_to_budget(pinned, relations, foreign_keys);
    }
    // A catalog within all three limits is returned whole and in its own order. The cheap counts
    // are tested first, so that a large catalog is not rendered merely to be measured.
    if (relations.size() <= ranking_max_relations) {
        std::size_t columns = 0;
        for (const auto& relation : relations) columns += relation.columns.size();
        if (columns <= ranking_max_columns &&
            render_relation_definition(relations, foreign_keys).size() <= ranking_max_definition_bytes) {
            return {relations, foreign_keys, {}};
        }
    }

    std::vector<std::size_t> order;
    std::vector<bool> listed(relations.size(), false);
    // A relation keeps the place of its first mention, so the order of the steps below is the
    // order of importance: SQL draft, previous answer, words of the user, foreign key neighbours,
    // then everything else.
    auto add = [&](std::size_t id) {
        if (listed[id]) return;
        listed[id] = true;
        order.push_back(id);
    };
    if (!text::is_blank(request.current_sql)) {
        for (std::size_t id = 0; id < relations.size(); ++id) {
            if (mentions_identifier(request.current_sql, dotted(relations[id])) ||
                mentions_identifier(request.current_sql, relations[id].name)) {
                add(id);
            }
        }
    }
    for (const auto& previous : request.previous_relations) {
        if (auto id = index.find(previous.schema, previous.name)) add(*id);
    }
    std::vector<std::string> words;
    std::set<std::string> seen;
    // Goes from the newest message back, so the latest wording fills the limited word list before
    // older requests do.
    for (auto message = request.messages.rbegin(); message != request.messages.rend() && words.size() < ranking_words; ++message) {
        if (message->role != ChatRole::user) continue;
        for (auto& word : words_of(message->content, seen, ranking_stop_words)) {
            if (words.size() < ranking_words) words.push_back(std::move(word));
        }
    }
    if (!words.empty()) {
        const auto found = search_catalog(relations, words);
        // The ids in the answer are positions in `relations`. Only the relations that fit the
        // search answer are added here, at most 16; others may still enter as neighbours or in the
        // final step.
        for (const auto& entry : found["relations"]) add(entry["id"].get<std::size_t>());
    }
    // The size is fixed beforehand because add() appends to the same vector. Only direct
    // neighbours of the relations found so far are added; without the fixed bound the loop would
    // follow keys through the whole connected schema.
    const std::size_t expanded = order.size();
    for (std::size_t k = 0; k < expanded; ++k) {
        const auto& relation = relations[order[k]];
        for (const auto& key : foreign_keys) {
            // Both directions count: the tables this relation refers to and those that refer to
            // it.
            if (key.schema == relation.schema && key.table == relation.name) {
                if (auto id = index.find(key.referenced_schema, key.referenced_table)) add(*id);
            }
            if (key.referenced_schema == relation.schema && key.referenced_table == relation.name) {
                if (auto id = index.find(key.schema, key.table)) add(*id);
            }
        }
    }
    std::vector<std::size_t> rest(relations.size());
    std::iota(rest.begin(), rest.end(), std::size_t{0});
    std::stable_sort(rest.begin(), rest.end(), [&](std::size_t a, std::size_t b) {
        return compare_by_reference_order(relations[a], relations[b], request.search_path);
    });
    // Every relation gets a place in the end, so leftover budget is filled and only the limits
    // decide what is omitted.
    for (auto id : rest) add(id);
    return fit_relations_to_budget(order, relations, foreign_keys);
}

// Lists columns whose names match words from the user's requests, with their types, as a JSON
// array under a heading. The requests are expected oldest first. When nothing matches, the heading
// is followed by an empty array.
std::string render_lexical_matches(const std::vector<model::TableInfo>& relations,
                                   const std::vector<std::string>& user_requests) {
    struct Word {
        std::string text;
        std::string reduced;
        std::size_t age;
    };
    std::vector<Word> words;
    std::set<std::string> seen;
    for (std::size_t age = 0; age < user_requests.size() && words.size() < lexical_words; ++age) {
        // Age 0 is the last request: with three requests, ages 0, 1 and 2 read positions 2, 1 and
        // 0. Words are therefore stored from newest to oldest.
        for (auto& word : user_request_words(user_requests[user_requests.size() - 1 - age], seen)) {
            if (words.size() == lexical_words) break;
            auto reduced = alphanumeric_only(word);
            words.push_back({std::move(word), std::move(reduced), age});
        }
    }
    struct Candidate {
        std::size_t relation;
        std::size_t column;
        std::size_t first_word;
        std::size_t matching;
    };
    std::vector<Candidate> candidates;
    if (!words.empty()) {
        for (std::size_t r = 0; r < relations.size(); ++r) {
            const auto& columns = relations[r].columns;
            for (std::size_t c = 0; c < columns.size(); ++c) {
                PreparedName name(columns[c].name);
                std::optional<std::size_t> first;
                std::size_t matching = 0;
                for (std::size_t w = 0; w < words.size(); ++w) {
                    if (!name.matches(words[w].text, words[w].reduced)) continue;
                    // The lowest matching index also belongs to the newest matching request,
                    // because words are stored by age; the sort below relies on this.
                    if (!first) first = w;
                    ++matching;
                }
                if (first) candidates.push_back({r, c, *first, matching});
            }
        }
    }
    std::stable_sort(candidates.begin(), candidates.end(), [&](const Candidate& a, const Candidate& b) {
        // Recency outweighs the number of hits: a column matching one word of the newest request
        // comes before one matching five words of an older request. The number of matching words
        // and then the position of the first one settle equal ages.
        if (words[a.first_word].age != words[b.first_word].age) return words[a.first_word].age < words[b.first_word].age;
        if (a.matching != b.matching) return a.matching > b.matching;
        return a.first_word < b.first_word;
    });
    json kept = json::array();
    std::set<std::string> named;
    for (const auto& candidate : candidates) {
        if (kept.size() == lexical_max_entries) break;
        const auto& relation = relations[candidate.relation];
        const auto& column = relation.columns[candidate.column];
        auto qualified = qualified_name(relation.schema, relation.name) + "." + sql_text::quote_identifier(column.name);
        // Relations that appear twice in the input would give the same qualified column again;
        // only the first is kept.
        if (!named.insert(qualified).second) continue;
        kept.push_back({{"column", qualified}, {"type", column.data_type}});
        // The array is measured with the new element in it, and the element is removed if the
        // limit is reached. The loop goes on, so a later column with a shorter name can still be
        // taken.
        if (compact_json(kept).size() >= lexical_array_bytes) kept.erase(kept.size() - 1);
    }
    return std::string(lexical_heading) + "\n" + compact_json(kept);
}

}  // namespace sorvel::ai
