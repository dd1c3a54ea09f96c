#pragma once

// The exact identity of one database object as the explorer, the definition
// viewer and the usages view name it, its checks and its catalog lookup.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "model/app_error_form.hpp"
#include "postgres/connection.hpp"
#include "model/json_form.hpp"

namespace sorvel::definitions {


enum class ObjectDefinitionKind { table, column, routine, type };

struct ObjectDefinitionTarget {
    ObjectDefinitionKind kind = ObjectDefinitionKind::table;
    std::string schema;
    std::string name;
    std::optional<std::string> table;        // kind column: the owning relation
    std::optional<std::string> arguments;    // kind routine: identity arguments as the server prints them
    std::optional<std::string> routine_kind;  // "function", "procedure", "aggregate", "window"

    bool operator==(const ObjectDefinitionTarget&) const = default;
    static model::ReadResult<ObjectDefinitionTarget> from_arg(const model::Json& value);
};

// The object's catalog identity: pg_class, pg_proc or pg_type oid; the column number for columns, else 0.
struct ObjectIdentity {
    std::uint32_t oid = 0;
    std::int16_t attnum = 0;
};

ObjectDefinitionTarget new_object_target(ObjectDefinitionKind kind, std::string schema, std::string name);
ObjectDefinitionTarget new_column_target(std::string schema, std::string table, std::string name);

// An AppError with a message and one of the object codes, nothing else.
AppError app_error_with_code(std::string_view code, std::string message);

namespace code {
inline constexpr std::string_view invalid_object = "INVALID_OBJECT";
inline constexpr std::string_view object_not_found = "OBJECT_NOT_FOUND";
inline constexpr std::string_view definition_unsupported = "DEFINITION_UNSUPPORTED";
inline constexpr std::string_view definition_too_large = "DEFINITION_TOO_LARGE";
}  // namespace code

inline constexpr std::size_t max_target_name_bytes = 512;
inline constexpr std::size_t max_target_arguments_bytes = 65'536;

AppError invalid_object_error();
AppError object_not_found_error();

// Pure: the bounds of each name, the members each kind needs, the routine kinds.
std::expected<void, AppError> validate_definition_target(const ObjectDefinitionTarget& target);

// Looks the target up on a connection inside the caller's transaction; names
// match byte for byte. Missing and inaccessible objects are the same refusal.
asio::awaitable<std::expected<ObjectIdentity, AppError>> resolve_object_identity(postgres::SharedConnection client,
                                                                                 const ObjectDefinitionTarget& target);

}  // namespace sorvel::definitions

namespace sorvel::model {

template <>
struct EnumNames<definitions::ObjectDefinitionKind> {
    static constexpr std::array<std::string_view, 4> names{"table", "column", "routine", "type"};
};
template <>
struct Form<definitions::ObjectDefinitionTarget> : RecordForm<definitions::ObjectDefinitionTarget> {};
extern template struct RecordForm<definitions::ObjectDefinitionTarget>;

}  // namespace sorvel::model
