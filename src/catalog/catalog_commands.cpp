/*
 * Answers the two catalog commands, each over a session it opens itself. The request or the names
 * are checked before connecting, and the load then runs against a fifteen-second deadline that
 * does not include opening the session. Load errors and timeouts come back as an AppError.
 */
#include "catalog/catalog_commands.hpp"

#include "catalog/catalog_queries.hpp"
#include "catalog/read_transaction.hpp"
#include "common/deadline.hpp"
#include "database/session_setup.hpp"

namespace sorvel::catalog {
namespace {

constexpr std::string_view invalid_table = "Select a valid table from the database explorer.";
constexpr std::string_view table_timed_out = "Selected object refresh timed out.";

// PostgreSQL text cannot hold a NUL byte, so such a name could match nothing and is refused before
// a connection is spent on it.
bool valid_name(const std::string& name) {
    return !name.empty() && name.size() <= max_request_name_bytes && name.find('\0') == std::string::npos;
}

}  // namespace

asio::awaitable<std::expected<model::SchemaInfo, AppError>> introspect_source(
    model::ConnectionConfig config, std::optional<CatalogLoadRequest> request) {
    CatalogLoadRequest load = request.value_or(FullLoad{});
    if (auto valid = validate_catalog_request(load); !valid) co_return std::unexpected(std::move(valid.error()));
    auto opened = co_await database::open_sql_session(std::move(config), introspect_operation);
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    auto session = std::move(opened->second);
    auto outcome = co_await with_deadline(
        in_read_transaction(session.control, begin_catalog_read, load_catalog(session, std::move(load))), catalog_command_deadline);
    // An empty outcome means the deadline passed; a load that failed in time arrives inside the
    // outcome with its own error and is returned as it is.
    if (!outcome) co_return std::unexpected(app_error_from_message(std::string(schema_refresh_timed_out)));
    co_return std::move(*outcome);
}

asio::awaitable<std::expected<std::optional<model::TableInfo>, AppError>> introspect_table(
    model::ConnectionConfig config, std::string schema, std::string table) {
    if (!valid_name(schema) || !valid_name(table)) {
        co_return std::unexpected(app_error_from_message(std::string(invalid_table)));
    }
    auto opened = co_await database::open_sql_session(std::move(config), refresh_object_operation);
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    auto session = std::move(opened->second);
    // A named argument: GCC 12 destroys a converted temporary coroutine argument twice.
    std::optional<CatalogRelation> filter = CatalogRelation{std::move(schema), std::move(table)};
    auto outcome = co_await with_deadline(load_table_details(session, std::move(filter)), catalog_command_deadline);
    if (!outcome) co_return std::unexpected(app_error_from_message(std::string(table_timed_out)));
    if (!*outcome) co_return std::unexpected(std::move(outcome->error()));
    // A relation that does not exist or is not visible is a success without a value, not an error.
    if ((*outcome)->empty()) co_return std::optional<model::TableInfo>{};
    // The filter fixes both schema and name, and the loader merges rows by that pair, so there is
    // at most one table here.
    co_return std::optional<model::TableInfo>(std::move((*outcome)->front()));
}

}  // namespace sorvel::catalog
