#include "grid/page_loader.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <set>

#include "postgres/text_values.hpp"
#include "grid/page_sql.hpp"
#include "postgres/typed_query.hpp"

namespace sorvel::grid {
namespace {

using postgres::AppError;
using postgres::Statement;
using postgres::Value;

constexpr postgres::Oid oid_type = postgres::type_oid::oid;
constexpr postgres::Oid int8_type = postgres::type_oid::int8;

constexpr const char* regclass_query = "SELECT pg_catalog.to_regclass($1)::oid";
constexpr const char* kind_query = "SELECT relkind::text, relhassubclass FROM pg_catalog.pg_class WHERE oid = $1";
constexpr const char* current_path_query = "SELECT pg_catalog.current_setting('search_path')";
constexpr const char* set_path_query = "SELECT pg_catalog.set_config('search_path', $1, true)";
constexpr const char* column_query =
    "SELECT a.attnum, a.attname, tn.nspname, t.typname, EXISTS (SELECT 1 FROM pg_catalog.pg_constraint pk WHERE "
    "pk.conrelid = a.attrelid AND pk.contype = 'p' AND a.attnum = ANY(pk.conkey)), t.oid FROM pg_catalog.pg_attribute "
    "a JOIN pg_catalog.pg_type t ON t.oid = a.atttypid JOIN pg_catalog.pg_namespace tn ON tn.oid = t.typnamespace "
    "WHERE a.attrelid = $1 AND a.attnum > 0 AND NOT a.attisdropped";

std::unexpected<AppError> sentence(std::string_view text) {
    return std::unexpected(postgres::app_error_from_message(std::string(text)));
}

Statement statement(std::string sql, std::vector<Value> parameters = {}, std::vector<postgres::Oid> types = {}) {
    return Statement{std::move(sql), std::move(parameters), std::move(types)};
}

std::string quote(std::string_view name) {
    std::string out = "\"";
    for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// Rows of one page, kept while they fit the budget; owned by the driver's sink.
struct PageRows {
    std::uint64_t budget = 0;
    bool too_large = false;
    std::vector<DisplayRow> rows;
};

}  // namespace

asio::awaitable<std::expected<void, AppError>> recheck_result_table(postgres::SharedConnection sql,
                                                                   const grid::RetainedResult& result,
                                                                   std::string_view lock_mode) {
    std::string lock_sql = "LOCK TABLE " + result.table_ref + " IN " + std::string(lock_mode) + " MODE";
    auto lock = co_await postgres::simple_query(sql, std::move(lock_sql));
    if (!lock) co_return std::unexpected(lock.error());

    auto regclass = statement(std::string(regclass_query), {result.table_ref});
    auto resolved = co_await postgres::query(sql, std::move(regclass));
    if (!resolved) co_return std::unexpected(resolved.error());
    if (resolved->rows.size() != 1 || postgres::parse_u32(resolved->rows[0].at(0)) != result.table_oid) {
        co_return sentence(table_replaced_sentence);
    }

    const std::string oid = std::to_string(result.table_oid);
    auto kind_statement = statement(std::string(kind_query), {oid}, {oid_type});
    auto kind = co_await postgres::query(sql, std::move(kind_statement));
    if (!kind) co_return std::unexpected(kind.error());
    if (kind->rows.size() == 1 && kind->rows[0].at(0) == "r" && postgres::text_true(kind->rows[0].at(1))) {
        co_return sentence(table_children_sentence);
    }

    auto columns_statement = statement(std::string(column_query), {oid}, {oid_type});
    auto columns = co_await postgres::query(sql, std::move(columns_statement));
    if (!columns) co_return std::unexpected(columns.error());
    std::set<std::int64_t> table_keys;
    for (const auto& row : columns->rows) {
        if (postgres::text_true(row.at(4))) table_keys.insert(postgres::parse_i64(row.at(0)).value_or(0));
    }
    std::set<std::int64_t> result_keys;
    for (const auto& d : result.column_details) {
        if (d.primary_key) result_keys.insert(d.attribute_number);
    }
    if (table_keys != result_keys) co_return sentence(primary_key_changed_sentence);
    for (const auto& d : result.column_details) {
        auto row = std::find_if(columns->rows.begin(), columns->rows.end(), [&](const postgres::Row& r) {
            return postgres::parse_i64(r.at(0)) == d.attribute_number;
        });
        const bool same = row != columns->rows.end() && row->at(1) == d.name &&
                          quote(row->at(2).value_or("")) + "." + quote(row->at(3).value_or("")) == d.cast_type &&
                          postgres::text_true(row->at(4)) == d.primary_key && postgres::parse_u32(row->at(5)) == d.type_oid;
        if (!same) co_return sentence(table_changed_sentence);
    }

    std::string prepared_text = result.bound_sql.value_or(result.sql);
    auto described = co_await postgres::describe(sql, std::move(prepared_text));
    if (!described) co_return std::unexpected(described.error());
    const auto& prepared = described->columns;
    bool matches = prepared.size() == result.column_details.size();
    for (std::size_t i = 0; matches && i < prepared.size(); ++i) {
        matches = prepared[i].table == result.table_oid &&
                  prepared[i].table_column == result.column_details[i].attribute_number;
    }
    if (!matches) co_return sentence(statement_changed_sentence);
    co_return std::expected<void, AppError>{};
}

asio::awaitable<std::expected<LoadedPage, AppError>> fetch_result_page(postgres::SharedConnection sql,
                                                                      grid::RetainedResult result,
                                                                      ResultPage request) {
    const auto started = std::chrono::steady_clock::now();
    if (auto checked = co_await recheck_result_table(sql, result, "ACCESS SHARE"); !checked) {
        co_return std::unexpected(checked.error());
    }
    auto page_sql = build_page_sql(result, request);
    if (!page_sql) co_return sentence(page_sql.error());
    std::vector<Value> parameters(page_sql->parameters.begin(), page_sql->parameters.end());

    auto count_statement = statement(page_sql->count_query, parameters);
    auto counted = co_await postgres::query(sql, std::move(count_statement));
    if (!counted) co_return std::unexpected(counted.error());
    std::int64_t total_signed = 0;
    if (counted->rows.size() == 1) total_signed = postgres::parse_i64(counted->rows[0].at(0)).value_or(0);
    const auto total = static_cast<std::uint64_t>(std::max<std::int64_t>(total_signed, 0));
    const std::uint64_t limit = std::max<std::uint32_t>(request.limit, 1);
    if (total <= request.offset) request.offset = total == 0 ? 0 : (total - 1) / limit * limit;
    if (request.offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        co_return sentence(invalid_offset_sentence);
    }

    const auto k = parameters.size();
    std::vector<postgres::Oid> types(k, 0);
    types.push_back(int8_type);
    types.push_back(int8_type);
    parameters.push_back(std::to_string(request.limit));
    parameters.push_back(std::to_string(request.offset));
    auto page = std::make_shared<PageRows>();
    const auto record = grid::record_size(result);
    page->too_large = record > page_budget_bytes;
    page->budget = page->too_large ? 0 : page_budget_bytes - record;
    auto page_statement =
        statement(page_sql->page_query + " LIMIT $" + std::to_string(k + 1) + " OFFSET $" + std::to_string(k + 2),
                  std::move(parameters), std::move(types));
    postgres::RowSink sink = [page](const std::vector<postgres::Column>&, postgres::Row row) {
            if (page->too_large) return true;
            std::uint64_t cost = 96;
            for (const auto& value : row) cost += 32 + (value ? value->size() : 0);
            if (cost > page->budget) {
                page->too_large = true;
                page->rows.clear();
                return true;
            }
            page->budget -= cost;
            page->rows.push_back(std::move(row));
            return true;
    };
    auto read = co_await postgres::run_extended(sql, std::move(page_statement), std::move(sink));
    if (read.error) co_return std::unexpected(std::move(*read.error));
    if (page->too_large) co_return sentence(page_too_large_sentence);

    std::vector<KeyColumn> keys;
    for (const auto& d : result.column_details) keys.push_back({d.primary_key});
    if (!rows_have_unique_keys(keys, page->rows)) co_return sentence(page_keys_sentence);

    request.total_rows = total;
    const auto shown = request.offset + page->rows.size();
    request.has_next = (shown < request.offset ? std::numeric_limits<std::uint64_t>::max() : shown) < total;

    LoadedPage loaded;
    loaded.retained = std::move(result);
    loaded.retained.edit.token = grid::new_result_token();
    loaded.retained.rows = page->rows;
    loaded.retained.page = request;

    StatementResult s;
    s.command = "SELECT";
    const auto& labels = loaded.retained.column_names;
    const auto& details = loaded.retained.column_details;
    for (std::size_t i = 0; i < std::min(labels.size(), details.size()); ++i) {
        s.columns.push_back({labels[i], details[i].type_oid});
    }
    s.rows = std::move(page->rows);
    s.row_count = total;
    s.truncated = request.has_next || request.offset != 0;
    s.edit = loaded.retained.edit;
    s.page = request;
    s.export_token = request.token;
    loaded.result.statements.push_back(std::move(s));
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - started;
    loaded.result.duration_ms = elapsed.count();
    co_return loaded;
}

asio::awaitable<std::expected<LoadedPage, AppError>> fetch_page_with_search_path(postgres::SharedConnection sql,
                                                                                grid::RetainedResult result,
                                                                                ResultPage request) {
    auto current = statement(std::string(current_path_query));
    auto saved = co_await postgres::query(sql, std::move(current));
    if (!saved) co_return std::unexpected(saved.error());
    const Value previous = saved->rows.empty() ? Value("") : saved->rows[0].at(0);
    auto set_statement = statement(std::string(set_path_query), {result.search_path});
    auto set = co_await postgres::query(sql, std::move(set_statement));
    if (!set) co_return std::unexpected(set.error());
    auto page = co_await fetch_result_page(sql, std::move(result), std::move(request));
    auto restore_statement = statement(std::string(set_path_query), {previous});
    auto restored = co_await postgres::query(sql, std::move(restore_statement));
    if (!page) co_return page;
    if (!restored) co_return std::unexpected(restored.error());
    co_return page;
}

}  // namespace sorvel::grid
