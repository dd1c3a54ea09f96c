#pragma once

// DDL export: pg_dump in schema-only plain mode, its standard output streamed
// into a temporary file beside the chosen destination (at most 100 MiB, two
// minutes), which replaces the destination only when everything succeeded.
// Also the scope record and the pg_dump argument list that backups share.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "command/runtime.hpp"
#include "model/connection.hpp"
#include "model/json_form.hpp"
#include "model/app_error_form.hpp"

namespace sorvel::pg_tools {


inline constexpr std::size_t max_scope_name_bytes = 512;
inline constexpr std::uint64_t max_ddl_bytes = 104'857'600;
inline constexpr auto ddl_time_limit = std::chrono::seconds(120);

struct DatabaseScope {
    bool operator==(const DatabaseScope&) const = default;
};
struct SchemaScope {
    std::string schema;
    bool operator==(const SchemaScope&) const = default;
};
struct TableScope {
    std::string schema;
    std::string table;
    bool operator==(const TableScope&) const = default;
};
// Tagged on "kind": "database", "schema" or "table".
struct DdlScope : std::variant<DatabaseScope, SchemaScope, TableScope> {
    using variant::variant;
};

struct DdlExportOptions {
    DdlScope scope;
    bool include_owner = false;
    bool include_privileges = false;
    std::optional<std::string> pg_dump_path;

    static model::ReadResult<DdlExportOptions> from_arg(const model::Json& value);
};

// The shape a BackupResult is written in: path, bytes, warnings.
struct BackupResult {
    std::string path;
    std::uint64_t bytes = 0;
    std::string warnings;
};

std::expected<void, AppError> validate_ddl_scope(const DdlScope& scope);
std::vector<std::string> pg_dump_arguments(const DdlExportOptions& options);

// The export to a destination already chosen.
asio::awaitable<std::expected<BackupResult, AppError>> ddl_export_run(command::Runtime& runtime, model::ConnectionConfig config,
                                                                      DdlExportOptions options, std::string destination);

}  // namespace sorvel::pg_tools

namespace sorvel::model {
template <>
struct Form<pg_tools::DdlScope> : UnionForm<pg_tools::DdlScope> {};
template <>
struct Form<pg_tools::BackupResult> : RecordForm<pg_tools::BackupResult> {};
extern template struct UnionForm<pg_tools::DdlScope>;
extern template struct RecordForm<pg_tools::BackupResult>;
}  // namespace sorvel::model
