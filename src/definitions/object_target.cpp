/*
 * Names one database object, checks the form of that name and finds it in the PostgreSQL catalog.
 * A target comes from JSON or from the two helpers here, validate_definition_target checks lengths
 * and the members its kind needs, and resolve_object_identity turns it into an oid, plus a column
 * number for columns. Validation must come first, since the lookup reads the table of a column
 * target without a check. The routine lookup may change the search path for a moment, so it needs
 * an open transaction.
 */
#include "definitions/object_target.hpp"

#include <algorithm>
#include <array>

#include "postgres/typed_query.hpp"
#include "postgres/server_errors.hpp"
#include "postgres/text_values.hpp"
#include "model/record_form.hpp"

namespace sorvel::model {

using enum Presence;
using enum Written;

template <>
struct Record<definitions::ObjectDefinitionTarget> {
    using T = definitions::ObjectDefinitionTarget;
    static constexpr std::string_view expecting = "struct ObjectDefinitionTarget";
    static constexpr bool strict = false;
    // Only the three members common to every kind are required here; which optional ones a kind
    // needs is left to validate_definition_target.
    static constexpr auto members = std::tuple{
        Member{"kind", &T::kind, required},
        Member{"schema", &T::schema, required},
        Member{"name", &T::name, required},
        Member{"table", &T::table, defaulted, omit_when_none},
        Member{"arguments", &T::arguments, defaulted, omit_when_none},
        Member{"routineKind", &T::routine_kind, defaulted, omit_when_none},
    };
};

template struct RecordForm<definitions::ObjectDefinitionTarget>;

}  // namespace sorvel::model

namespace sorvel::definitions {
namespace {

using postgres::query_one;
using postgres::query_optional;
using postgres::typed_statement;
using postgres::text_parameter;

// These spellings must match the ones the CASE in routine_lookup produces, or a valid kind would
// find no routine.
constexpr std::array<std::string_view, 4> routine_kinds{"function", "procedure", "aggregate", "window"};

// The left join keeps the relation's row even when $3 names no live column; attnum then comes back
// as 0. One statement thus serves tables and columns. A schema without USAGE gives no row, the
// same as a missing object.
constexpr std::string_view relation_lookup =
    "SELECT c.oid, COALESCE(a.attnum,0)::smallint FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON "
    "n.oid=c.relnamespace LEFT JOIN pg_catalog.pg_attribute a ON a.attrelid=c.oid AND a.attname::text=$3 AND "
    "a.attnum>0 AND NOT a.attisdropped WHERE n.nspname::text=$1 AND c.relname::text=$2 AND "
    "pg_catalog.has_schema_privilege(n.oid,'USAGE')";

constexpr std::string_view type_lookup =
    "SELECT t.oid FROM pg_catalog.pg_type t JOIN pg_catalog.pg_namespace n ON n.oid=t.typnamespace WHERE "
    "n.nspname::text=$1 AND t.typname::text=$2 AND pg_catalog.has_schema_privilege(n.oid,'USAGE')";

// $3 is compared with the text the server prints, so spacing, argument names and schema prefixes
// must agree exactly. A null $4 accepts a routine of any kind, and an ordinary function falls to
// the ELSE.
constexpr std::string_view routine_lookup =
    "SELECT p.oid FROM pg_catalog.pg_proc p JOIN pg_catalog.pg_namespace n ON n.oid=p.pronamespace WHERE "
    "n.nspname::text=$1 AND p.proname::text=$2 AND pg_catalog.pg_get_function_identity_arguments(p.oid)=$3 AND "
    "pg_catalog.has_schema_privilege(n.oid,'USAGE') AND pg_catalog.has_function_privilege(p.oid,'EXECUTE') AND "
    "($4::text IS NULL OR CASE p.prokind WHEN 'p' THEN 'procedure' WHEN 'a' THEN 'aggregate' WHEN 'w' THEN "
    "'window' ELSE 'function' END=$4)";

constexpr std::string_view pin_search_path = "SELECT pg_catalog.set_config('search_path','pg_catalog',true)";
constexpr std::string_view restore_search_path = "SELECT pg_catalog.set_config('search_path',$1,true)";

// Sizes are bytes, not characters, and both bounds are inclusive. A zero byte is refused because
// PostgreSQL text cannot hold one.
bool valid_name(const std::string& text, std::size_t min, std::size_t max) {
    return text.size() >= min && text.size() <= max && text.find('\0') == std::string::npos;
}

// Oids are unsigned 32-bit numbers, so a value such as 3000000000 is valid and must not pass
// through a signed 32-bit type.
std::expected<std::uint32_t, AppError> oid_of(const postgres::Row& row) {
    auto oid = row.empty() ? std::nullopt : postgres::parse_u32(row[0]);
    if (!oid) return std::unexpected(postgres::client_error("unexpected value from server", "an object id was not a number"));
    return *oid;
}

postgres::Statement routine_statement(const ObjectDefinitionTarget& target) {
    return typed_statement(routine_lookup, text_parameter(target.schema), text_parameter(target.name),
                           text_parameter(target.arguments), text_parameter(target.routine_kind));
}

// Takes the target by reference, so the caller must keep it alive until this has been awaited to
// the end.
asio::awaitable<std::expected<std::optional<postgres::Row>, AppError>> find_routine(postgres::SharedConnection client,
                                                                                 const ObjectDefinitionTarget& target) {
    co_return co_await query_optional(client, routine_statement(target));
}

}  // namespace

ObjectDefinitionTarget new_object_target(ObjectDefinitionKind kind, std::string schema, std::string name) {
    ObjectDefinitionTarget target;
    target.kind = kind;
    target.schema = std::move(schema);
    target.name = std::move(name);
    return target;
}

// The column becomes the target's name and the relation its table: public, users, id gives name id
// and table users.
ObjectDefinitionTarget new_column_target(std::string schema, std::string table, std::string name) {
    auto target = new_object_target(ObjectDefinitionKind::column, std::move(schema), std::move(name));
    target.table = std::move(table);
    return target;
}

AppError app_error_with_code(std::string_view code, std::string message) {
    AppError error = app_error_from_message(std::move(message));
    error.code = std::string(code);
    return error;
}

AppError invalid_object_error() {
    return app_error_with_code(code::invalid_object, "Select a valid exact database object identity.");
}

AppError object_not_found_error() {
    return app_error_with_code(code::object_not_found, "The selected database object no longer exists or is not accessible.");
}

// Reads the JSON shape only; the bounds and the needs of each kind are checked by
// validate_definition_target.
model::ReadResult<ObjectDefinitionTarget> ObjectDefinitionTarget::from_arg(const model::Json& value) {
    return model::read_json_value<ObjectDefinitionTarget>(value);
}

std::expected<void, AppError> validate_definition_target(const ObjectDefinitionTarget& target) {
    // Optional members are bounded whenever present, even for a kind that does not need them. A
    // routine without parameters must send arguments as an empty string, which the minimum of 0
    // allows; leaving it out is refused.
    const bool valid =
        valid_name(target.schema, 1, max_target_name_bytes) && valid_name(target.name, 1, max_target_name_bytes) &&
        (!target.table || valid_name(*target.table, 1, max_target_name_bytes)) &&
        (!target.arguments || valid_name(*target.arguments, 0, max_target_arguments_bytes)) &&
        (target.kind != ObjectDefinitionKind::column || target.table) &&
        (target.kind != ObjectDefinitionKind::routine || target.arguments) &&
        (!target.routine_kind ||
         std::ranges::find(routine_kinds, std::string_view(*target.routine_kind)) != routine_kinds.end());
    if (!valid) return std::unexpected(invalid_object_error());
    return {};
}

asio::awaitable<std::expected<ObjectIdentity, AppError>> resolve_object_identity(postgres::SharedConnection client,
                                                                                 const ObjectDefinitionTarget& target) {
    switch (target.kind) {
        case ObjectDefinitionKind::table:
        case ObjectDefinitionKind::column: {
            const bool column = target.kind == ObjectDefinitionKind::column;
            // For a column the relation is its table and $3 its own name. For a table $3 is the
            // table's name again, which may happen to match one of its columns.
            const std::string& relation = column ? *target.table : target.name;
            auto row = co_await query_optional(
                client, typed_statement(relation_lookup, text_parameter(target.schema), text_parameter(relation), text_parameter(target.name)));
            if (!row) co_return std::unexpected(std::move(row.error()));
            if (!*row) co_return std::unexpected(object_not_found_error());
            auto oid = oid_of(**row);
            if (!oid) co_return std::unexpected(std::move(oid.error()));
            const auto attnum = static_cast<std::int16_t>(postgres::parse_i64((**row)[1]).value_or(0));
            if (column && attnum == 0) co_return std::unexpected(object_not_found_error());
            // A table named status with a column status in place 3 reads attnum 3, but its
            // identity must still say 0.
            co_return ObjectIdentity{*oid, column ? attnum : std::int16_t{0}};
        }
        case ObjectDefinitionKind::type: {
            auto row = co_await query_optional(
                client, typed_statement(type_lookup, text_parameter(target.schema), text_parameter(target.name)));
            if (!row) co_return std::unexpected(std::move(row.error()));
            if (!*row) co_return std::unexpected(object_not_found_error());
            auto oid = oid_of(**row);
            if (!oid) co_return std::unexpected(std::move(oid.error()));
            co_return ObjectIdentity{*oid, 0};
        }
        case ObjectDefinitionKind::routine: {
            auto first = co_await find_routine(client, target);
            if (!first) co_return std::unexpected(std::move(first.error()));
            if (!*first) {
                // Argument types outside the path print qualified: try again under a pg_catalog-only path.
                auto saved = co_await query_one(client, typed_statement(postgres::current_search_path_query));
                if (!saved) co_return std::unexpected(std::move(saved.error()));
                // Under the path app, pg_catalog the type app.mood prints as mood; under
                // pg_catalog alone it prints as app.mood. A target written in the second form
                // matches only after this change.
                auto pinned = co_await query_one(client, typed_statement(pin_search_path));
                if (!pinned) co_return std::unexpected(std::move(pinned.error()));
                first = co_await find_routine(client, target);
                if (!first) co_return std::unexpected(std::move(first.error()));
                // The path is put back before the result is judged, so a hit and a miss both leave
                // the caller's setting as it was.
                auto restored = co_await query_one(client, typed_statement(restore_search_path, text_parameter((*saved)[0])));
                if (!restored) co_return std::unexpected(std::move(restored.error()));
            }
            if (!*first) co_return std::unexpected(object_not_found_error());
            auto oid = oid_of(**first);
            if (!oid) co_return std::unexpected(std::move(oid.error()));
            co_return ObjectIdentity{*oid, 0};
        }
    }
    co_return std::unexpected(invalid_object_error());
}

}  // namespace sorvel::definitions
