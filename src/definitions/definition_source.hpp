#pragma once

// The source text of one object as the definition viewer shows it: the text,
// every name it declares with its position, and the size limit.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "definitions/object_target.hpp"

namespace sorvel::definitions {

// Positions count UTF-16 code units, as the interface indexes the text.
struct DefinitionRange {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    bool operator==(const DefinitionRange&) const = default;
};

struct DefinitionDeclaration {
    ObjectDefinitionTarget target;
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    bool operator==(const DefinitionDeclaration&) const = default;
};

struct ObjectDefinition {
    ObjectDefinitionTarget target;
    std::string title;
    std::string sql;
    std::string origin;  // "server" or "catalog"
    std::optional<DefinitionRange> range;
    std::vector<DefinitionDeclaration> declarations;
    std::vector<std::string> warnings;
    bool operator==(const ObjectDefinition&) const = default;
};

namespace origin {
inline constexpr std::string_view server = "server";
inline constexpr std::string_view catalog = "catalog";
}  // namespace origin

struct DefinitionBuilder {
    std::string sql;
    std::vector<DefinitionDeclaration> declarations;

    void append(std::string_view text) { sql.append(text); }
    // The quoted name, recorded with its span.
    void append_declared_name(ObjectDefinitionTarget target);
    // The quoted schema and ".", then the declared name: the span covers the name only.
    void append_declared_qualified_name(ObjectDefinitionTarget target);
    // The UTF-16 length of sql, measured from where the last call stopped.
    std::uint64_t position();

private:
    std::size_t measured_bytes_ = 0;
    std::uint64_t measured_units_ = 0;
};

std::string quote_qualified_name(std::string_view schema, std::string_view name);
// E'…' with backslashes, then single quotes, doubled.
std::string quote_sql_literal(std::string_view text);

// "\nCOMMENT ON {kind} {object} IS {literal};\n" when there is a comment.
void comment_on_statement(std::string& sql, std::string_view kind_word, std::string_view object_text,
                          const std::optional<std::string>& comment);

inline constexpr std::size_t max_definition_bytes = 2'000'000;

// Refuses an over-long text; otherwise the reply, with the span of the first
// declaration of the requested object (kind, schema, name and table equal).
std::expected<ObjectDefinition, AppError> check_definition_size(DefinitionBuilder builder, ObjectDefinitionTarget requested,
                                                                std::string title, std::string_view origin,
                                                                std::vector<std::string> warnings);

}  // namespace sorvel::definitions

namespace sorvel::model {

template <>
struct Form<definitions::DefinitionRange> : RecordForm<definitions::DefinitionRange> {};
extern template struct RecordForm<definitions::DefinitionRange>;
template <>
struct Form<definitions::DefinitionDeclaration> : RecordForm<definitions::DefinitionDeclaration> {};
extern template struct RecordForm<definitions::DefinitionDeclaration>;
template <>
struct Form<definitions::ObjectDefinition> : RecordForm<definitions::ObjectDefinition> {};
extern template struct RecordForm<definitions::ObjectDefinition>;

}  // namespace sorvel::model
