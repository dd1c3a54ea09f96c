/*
 * Judges two things a SQL tab keeps, its recovered grid edits and its pinned results, without
 * changing either. Edits get a plain yes or no, each change being held against the columns and
 * original rows of its own set. A pinned result gets the sentence of the first rule it breaks: its
 * own fields come first, then its connection identity, parsed into a temporary value to look for
 * passwords, then its spec.
 */
#include "workspace/tab_limits.hpp"

#include <algorithm>
#include <variant>

#include "model/json_form.hpp"
#include "workspace/restore_check.hpp"
#include "workspace/stored_text.hpp"

namespace sorvel::workspace {
namespace {

std::unexpected<std::string> refuse(const char* sentence) { return std::unexpected(std::string(sentence)); }

// Columns count from zero: with 3 columns, cells for columns 0 and 2 pass, while a cell for column
// 3 fails, as does a list of four cells.
bool cells_within(const std::vector<model::GridCell>& cells, std::size_t columns) {
    return cells.size() <= columns &&
           std::all_of(cells.begin(), cells.end(), [&](const model::GridCell& cell) { return cell.column < columns; });
}

// An update or a delete must name a row whose original values were kept. The remaining kind of
// change has no such row to look up, so only its cells are checked.
bool change_within(const model::GridChange& change, const model::RecoveredGridEdits& edits) {
    const std::size_t columns = edits.columns.size();
    return std::visit(
        [&](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, model::GridRowUpdate>) {
                return edits.originals.contains(c.row) && cells_within(c.values, columns);
            } else if constexpr (std::is_same_v<C, model::GridRowDelete>) {
                return edits.originals.contains(c.row);
            } else {
                return cells_within(c.values, columns);
            }
        },
        static_cast<const model::GridChange::variant&>(change));
}

// A secret member holds a password unless it is null or the empty text: the window's connection identity writes
// every secret as the empty text.
bool holds_secret(const model::Json& object, const char* name) {
    auto found = object.find(name);
    return found != object.end() && !found->is_null() && !(found->is_string() && found->get_ref<const std::string&>().empty());
}

// Reads the passwords out of an object form. Answers whether one was there and
// leaves an empty text in its place, so the record reads.
bool take_passwords(model::Json& object, std::initializer_list<const char*> names) {
    bool found = false;
    for (const char* name : names) {
        found = holds_secret(object, name) || found;
        // The assignment also adds a missing member and replaces a null or a number, so each name
        // ends up as text.
        object[name] = "";
    }
    return found;
}

std::expected<void, std::string> check_source_target(const std::string& text) {
    if (text.size() > max_source_target_bytes) return refuse(oversized_source_target);
    auto parsed = model::Json::parse(text, nullptr, false);
    if (parsed.is_discarded()) return refuse(invalid_source_target);
    bool passwords = false;
    if (parsed.is_object()) {
        passwords = take_passwords(parsed, {"password"});
        if (auto ssh = parsed.find("ssh"); ssh != parsed.end() && ssh->is_object()) {
            // The call stands left of || because it also blanks the members. On the right it would
            // be skipped once a password had been found, and a null or numeric secret would stay.
            passwords = take_passwords(*ssh, {"password", "passphrase"}) || passwords;
        }
    }
    auto config = model::read_json_value<model::ConnectionConfig>(parsed);
    if (!config) return refuse(invalid_source_target);
    // The positional form: judged on the values read.
    if (!config->password.empty() ||
        (config->ssh && (!config->ssh->password.empty() || !config->ssh->passphrase.empty()))) {
        passwords = true;
    }
    // Passwords are reported only after the record has been read, so text that holds one but is
    // also malformed elsewhere gets the invalid sentence.
    if (passwords) return refuse(source_target_with_password);
    return {};
}

}  // namespace

bool recovered_edits_within_limits(const model::RecoveredGridEdits& edits) {
    if (!is_identifier(edits.id) || !is_catalog_text(edits.sql, max_document_bytes)) return false;
    for (const std::string* name : {&edits.schema, &edits.table}) {
        if (name->empty() || name->size() > max_identifier_bytes) return false;
    }
    const std::size_t columns = edits.columns.size();
    if (columns < 1 || columns > max_edit_columns) return false;
    if (!std::all_of(edits.columns.begin(), edits.columns.end(),
                     [](const std::string& column) { return column.size() <= max_identifier_bytes; })) {
        return false;
    }
    if (edits.changes.empty() || edits.changes.size() > max_edit_changes) return false;
    if (edits.originals.size() > max_edit_rows) return false;
    // Every original row needs one value per column: with 3 columns, a single row of 2 values
    // fails the whole set.
    for (const auto& [row, values] : edits.originals) {
        if (values.size() != columns) return false;
    }
    return std::all_of(edits.changes.begin(), edits.changes.end(),
                       [&](const model::GridChange& change) { return change_within(change, edits); });
}

std::expected<void, std::string> check_pinned_result(const model::PinnedResultRecipe& recipe) {
    // An absent optional field passes, but a present one must satisfy its rule: an empty
    // original_sql is refused, although sql itself may be empty.
    bool settings_valid =
        is_identifier(recipe.id) && is_catalog_text(recipe.sql, max_document_bytes) &&
        (!recipe.original_sql || is_nonempty_catalog_text(*recipe.original_sql, max_document_bytes)) &&
        !recipe.caption.empty() && recipe.caption.size() <= max_caption_bytes &&
        recipe.caption.find('\0') == std::string::npos && (!recipe.source_id || is_identifier(*recipe.source_id)) &&
        (!recipe.schema_name || is_schema_name(*recipe.schema_name)) &&
        (!recipe.title || is_display_name(*recipe.title)) &&
        (!recipe.restore_reason || is_catalog_text(*recipe.restore_reason, max_restore_reason_bytes));
    if (!settings_valid) return refuse(invalid_pinned_settings);
    if (recipe.source_target) {
        if (auto checked = check_source_target(*recipe.source_target); !checked) return checked;
    }
    if (recipe.spec) {
        if (auto checked = check_pinned_result_restorable(*recipe.spec); !checked) return checked;
        // The query is kept both in the recipe and in its spec, and the two must match byte for
        // byte.
        if (recipe.spec->sql != recipe.sql) return refuse(inconsistent_pinned_query);
    }
    return {};
}

}  // namespace sorvel::workspace
