/*
 * Builds definition text while keeping track of where each declared name sits in it, and lists the
 * JSON members of the resulting records. A caller appends plain text and declared names to one
 * DefinitionBuilder, which turns byte lengths into UTF-16 positions as it goes.
 * check_definition_size then takes the builder over, refuses text above the limit, picks the span
 * of the requested object and moves the parts into the reply. Comment statements go straight into
 * the text and record no span.
 */
#include "definitions/definition_source.hpp"

#include "common/text_rules.hpp"
#include "sql_text/quote_identifier.hpp"
#include "model/record_form.hpp"

namespace sorvel::model {

using enum Presence;
using enum Written;

template <>
struct Record<definitions::DefinitionRange> {
    using T = definitions::DefinitionRange;
    static constexpr std::string_view expecting = "struct DefinitionRange";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        member_as<UsizeForm>("from", &T::from, required),
        member_as<UsizeForm>("to", &T::to, required),
    };
};

template <>
struct Record<definitions::DefinitionDeclaration> {
    using T = definitions::DefinitionDeclaration;
    static constexpr std::string_view expecting = "struct DefinitionDeclaration";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"target", &T::target, required},
        member_as<UsizeForm>("from", &T::from, required),
        member_as<UsizeForm>("to", &T::to, required),
    };
};

template <>
struct Record<definitions::ObjectDefinition> {
    using T = definitions::ObjectDefinition;
    static constexpr std::string_view expecting = "struct ObjectDefinition";
    static constexpr bool strict = false;
    // range is the one member that may be absent: it is empty when no declaration matched the
    // requested object.
    static constexpr auto members = std::tuple{
        Member{"target", &T::target, required},
        Member{"title", &T::title, required},
        Member{"sql", &T::sql, required},
        Member{"origin", &T::origin, required},
        Member{"range", &T::range, defaulted, omit_when_none},
        Member{"declarations", &T::declarations, required},
        Member{"warnings", &T::warnings, required},
    };
};

template struct RecordForm<definitions::DefinitionRange>;
template struct RecordForm<definitions::DefinitionDeclaration>;
template struct RecordForm<definitions::ObjectDefinition>;

}  // namespace sorvel::model

namespace sorvel::definitions {

std::string quote_qualified_name(std::string_view schema, std::string_view name) {
    return sql_text::quote_identifier(schema) + "." + sql_text::quote_identifier(name);
}

// The reserve covers the E and two quotes; doubled characters may still grow the string. The text
// a\b'c comes out as E'a\\b''c'.
std::string quote_sql_literal(std::string_view text) {
    std::string out = "E'";
    out.reserve(text.size() + 3);
    for (char ch : text) {
        if (ch == '\\' || ch == '\'') out += ch;
        out += ch;
    }
    out += '\'';
    return out;
}

// Counts only the bytes added since the last call, so text before that point must stay unchanged
// between calls. An é adds two bytes but one unit; a character beyond U+FFFF adds four bytes and
// two units.
std::uint64_t DefinitionBuilder::position() {
    if (sql.size() < measured_bytes_) measured_bytes_ = measured_units_ = 0;  // the text was replaced
    measured_units_ += text::utf16_length(std::string_view(sql).substr(measured_bytes_));
    measured_bytes_ = sql.size();
    return measured_units_;
}

// After CREATE TABLE and a space, 13 units, the name users is written as "users", so its span is
// 13 to 20: the quotes count and the end is exclusive.
void DefinitionBuilder::append_declared_name(ObjectDefinitionTarget target) {
    const std::uint64_t from = position();
    sql += sql_text::quote_identifier(target.name);
    const std::uint64_t to = position();
    declarations.push_back({std::move(target), from, to});
}

void DefinitionBuilder::append_declared_qualified_name(ObjectDefinitionTarget target) {
    sql += sql_text::quote_identifier(target.schema);
    sql += '.';
    append_declared_name(std::move(target));
}

// object_text goes in as given, so the caller quotes it first. A comment that is present but empty
// still writes a statement.
void comment_on_statement(std::string& sql, std::string_view kind_word, std::string_view object_text,
                          const std::optional<std::string>& comment) {
    if (!comment) return;
    sql.append("\nCOMMENT ON ").append(kind_word).append(" ").append(object_text).append(" IS ");
    sql.append(quote_sql_literal(*comment)).append(";\n");
}

std::expected<ObjectDefinition, AppError> check_definition_size(DefinitionBuilder builder, ObjectDefinitionTarget requested,
                                                                std::string title, std::string_view origin,
                                                                std::vector<std::string> warnings) {
    // The limit counts bytes, unlike the spans: 2,000,000 bytes pass and one more is refused.
    if (builder.sql.size() > max_definition_bytes) {
        return std::unexpected(app_error_with_code(code::definition_too_large, "The object definition exceeds the 2 MB source limit."));
    }
    ObjectDefinition definition;
    for (const auto& declaration : builder.declarations) {
        const auto& declared = declaration.target;
        // Arguments and routine kind are not compared. With no match, range stays empty.
        if (declared.kind == requested.kind && declared.schema == requested.schema && declared.name == requested.name &&
            declared.table == requested.table) {
            definition.range = DefinitionRange{declaration.from, declaration.to};
            break;
        }
    }
    // The moves come after the search, which still reads requested and the declarations.
    definition.target = std::move(requested);
    definition.title = std::move(title);
    definition.sql = std::move(builder.sql);
    definition.origin = std::string(origin);
    definition.declarations = std::move(builder.declarations);
    definition.warnings = std::move(warnings);
    return definition;
}

}  // namespace sorvel::definitions
