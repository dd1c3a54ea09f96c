/*
 * Fetches the source text of one database object over a session opened for that request. The
 * target is checked, the session opened, and the work then runs inside a read transaction under a
 * deadline: build finds the object's oid, pins the search path and hands over to the relation,
 * routine or type builder by kind. A column yields the text of its relation or composite type,
 * with the range meant for the column itself.
 */
#include "definitions/object_definition.hpp"

#include "catalog/read_transaction.hpp"
#include "postgres/typed_query.hpp"
#include "common/deadline.hpp"
#include "postgres/server_errors.hpp"
#include "database/session_setup.hpp"
#include "postgres/text_values.hpp"
#include "definitions/relation.hpp"
#include "definitions/routine_type.hpp"

namespace sorvel::definitions {
namespace {

using postgres::query_one;
using postgres::query_optional;
using postgres::text_at;
using postgres::typed_statement;

// The last argument, true, limits the setting to the current transaction.
constexpr std::string_view pin_search_path = "SELECT pg_catalog.set_config('search_path','pg_catalog',true)";
constexpr std::string_view composite_of_relation =
    "SELECT t.oid,t.typname::text FROM pg_catalog.pg_type t JOIN pg_catalog.pg_class c ON c.oid=t.typrelid WHERE "
    "c.oid=$1 AND c.relkind='c'";
constexpr std::string_view timed_out = "Loading definition source timed out.";

// A column of a stand-alone composite type shows inside the type's text, with the attribute's span.
asio::awaitable<std::expected<ObjectDefinition, AppError>> column_definition(postgres::SharedConnection client,
                                                                             ObjectDefinitionTarget target, std::uint32_t oid) {
    // No row means the relation is not a composite type, and the relation builder takes over.
    auto composite = co_await query_optional(client, typed_statement(composite_of_relation, postgres::oid_parameter(oid)));
    if (!composite) co_return std::unexpected(std::move(composite.error()));
    if (!*composite) co_return co_await relation_definition(client, std::move(target), oid);
    auto type_oid_value = postgres::parse_u32((**composite)[0]);
    if (!type_oid_value) co_return std::unexpected(postgres::client_error("unexpected value from server", "a type id was not a number"));
    // The text is requested for the type, so any range that comes back is cleared below and set
    // from the attribute's declaration.
    auto type = new_object_target(ObjectDefinitionKind::type, target.schema, text_at(**composite, 1));
    auto definition = co_await type_definition(client, std::move(type), *type_oid_value);
    if (!definition) co_return definition;
    definition->range.reset();
    for (const auto& declaration : definition->declarations) {
        // The whole target must be equal here, optional members included; without a match the
        // range stays empty.
        if (declaration.target == target) {
            definition->range = DefinitionRange{declaration.from, declaration.to};
            break;
        }
    }
    definition->target = std::move(target);
    co_return definition;
}

asio::awaitable<std::expected<ObjectDefinition, AppError>> build(postgres::SharedConnection client, ObjectDefinitionTarget target) {
    if (auto valid = validate_definition_target(target); !valid) co_return std::unexpected(std::move(valid.error()));
    // The identity is looked up before the path is pinned, because a routine's argument text is
    // first compared as the session's own path prints it. After the pin, PostgreSQL's printing
    // functions write names outside pg_catalog with their schema.
    auto identity = co_await resolve_object_identity(client, target);
    if (!identity) co_return std::unexpected(std::move(identity.error()));
    auto pinned = co_await query_one(client, typed_statement(pin_search_path));
    if (!pinned) co_return std::unexpected(std::move(pinned.error()));
    switch (target.kind) {
        case ObjectDefinitionKind::table: co_return co_await relation_definition(client, std::move(target), identity->oid);
        case ObjectDefinitionKind::column: co_return co_await column_definition(client, std::move(target), identity->oid);
        case ObjectDefinitionKind::routine: co_return co_await routine_definition(client, std::move(target), identity->oid);
        case ObjectDefinitionKind::type: co_return co_await type_definition(client, std::move(target), identity->oid);
    }
    co_return std::unexpected(invalid_object_error());
}

}  // namespace

asio::awaitable<std::expected<ObjectDefinition, AppError>> get_object_definition(model::ConnectionConfig config,
                                                                                 ObjectDefinitionTarget target) {
    // Checked before a connection is opened, so a bad target costs no session.
    if (auto valid = validate_definition_target(target); !valid) co_return std::unexpected(std::move(valid.error()));
    auto opened = co_await database::open_sql_session(std::move(config), load_definition_operation);
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    auto client = opened->second.sql;
    // The deadline covers the transaction, not the opening of the session. The outer result fails
    // on a timeout; the inner one carries the definition or its error. An awaitable starts only
    // when awaited, so creating build here sends nothing yet.
    auto outcome = co_await with_deadline(
        catalog::in_read_transaction(client, catalog::begin_object_read, build(client, std::move(target))), definition_deadline);
    if (!outcome) co_return std::unexpected(app_error_from_message(std::string(timed_out)));
    co_return std::move(*outcome);
}

}  // namespace sorvel::definitions
