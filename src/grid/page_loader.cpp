/*
 * Reads one page of a retained result. A read packs the table re-check, the row count and the page
 * statement into one batch, optionally between a change of search path and its restore, and then
 * judges the answers by their position in that batch. Rows arrive through a sink into a shared,
 * budgeted buffer, and become a display result and a new snapshot once the checks have passed. The
 * caller must hold a transaction open, because the table lock and the path setting last no longer
 * than that.
 */
#include "grid/page_loader.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <set>
#include <span>

#include "postgres/batch.hpp"
#include "postgres/text_values.hpp"
#include "grid/page_sql.hpp"
#include "postgres/typed_query.hpp"

namespace sorvel::grid {
namespace {

using postgres::Statement;
using postgres::Value;

constexpr postgres::Oid oid_type = postgres::type_oid::oid;
constexpr postgres::Oid int8_type = postgres::type_oid::int8;

constexpr const char* regclass_query = "SELECT pg_catalog.to_regclass($1)::oid";
constexpr const char* kind_query = "SELECT relkind::text, relhassubclass FROM pg_catalog.pg_class WHERE oid = $1";
// The final true makes the setting local to the transaction, so it ends there even if the
// restoring statement never ran.
constexpr const char* set_path_query = "SELECT pg_catalog.set_config('search_path', $1, true)";
// judge_recheck reads these columns by position: 0 attribute number, 1 name, 2 and 3 the type's
// schema and name, 4 whether the column is in the primary key, 5 the type's oid. System and
// dropped columns are left out.
constexpr const char* column_query =
    "SELECT a.attnum, a.attname, tn.nspname, t.typname, EXISTS (SELECT 1 FROM pg_catalog.pg_constraint pk WHERE "
    "pk.conrelid = a.attrelid AND pk.contype = 'p' AND a.attnum = ANY(pk.conkey)), t.oid FROM pg_catalog.pg_attribute "
    "a JOIN pg_catalog.pg_type t ON t.oid = a.atttypid JOIN pg_catalog.pg_namespace tn ON tn.oid = t.typnamespace "
    "WHERE a.attrelid = $1 AND a.attnum > 0 AND NOT a.attisdropped";

std::unexpected<AppError> sentence(std::string_view text) {
    return std::unexpected(app_error_from_message(std::string(text)));
}

Statement statement(std::string sql, std::vector<Value> parameters = {}, std::vector<postgres::Oid> types = {}) {
    return Statement{std::move(sql), std::move(parameters), std::move(types)};
}

// Quotes an identifier by doubling embedded quotes: a"b becomes "a""b".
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

namespace {

// The table re-check's statements, in order: the lock, then the reads that compare the table with the result.
constexpr std::size_t recheck_step_count = 5;

// Appends exactly recheck_step_count steps, in the order judge_recheck expects. The lock goes
// first, so the table cannot be dropped or have its columns altered by others after the reads.
// Table name and mode are joined into the SQL text, as LOCK TABLE takes no parameters, so
// table_ref must already be quoted where needed.
void add_recheck_steps(std::vector<postgres::BatchStep>& steps, const grid::RetainedResult& result,
                       std::string_view lock_mode) {
    const std::string oid = std::to_string(result.table_oid);
    std::vector<Statement> statements;
    statements.push_back(statement("LOCK TABLE " + result.table_ref + " IN " + std::string(lock_mode) + " MODE"));
    statements.push_back(statement(std::string(regclass_query), {result.table_ref}));
    statements.push_back(statement(std::string(kind_query), {oid}, {oid_type}));
    statements.push_back(statement(std::string(column_query), {oid}, {oid_type}));
    statements.push_back(statement(result.bound_sql.value_or(result.sql)));
    for (auto& entry : statements) {
        postgres::BatchStep step;
        step.statement = std::move(entry);
        steps.push_back(std::move(step));
    }
    // The result's own statement is described, not run: only the origin of its output columns
    // matters here.
    steps.back().describe_only = true;
}

// The answers of those statements, judged in the order they ran: the first failure or mismatch decides.
std::expected<void, AppError> judge_recheck(std::span<postgres::StepOutcome> answers, const grid::RetainedResult& result) {
    if (answers[0].error) return std::unexpected(std::move(*answers[0].error));

    if (answers[1].error) return std::unexpected(std::move(*answers[1].error));
    const auto& resolved = answers[1].result.rows;
    // A table dropped and created again under its old name has a new oid and is refused here.
    if (resolved.size() != 1 || postgres::parse_u32(resolved[0].at(0)) != result.table_oid) {
        return sentence(table_replaced_sentence);
    }

    if (answers[2].error) return std::unexpected(std::move(*answers[2].error));
    const auto& kind = answers[2].result.rows;
    // Only plain tables (relkind r) are refused for having children; a partitioned table passes,
    // as its primary key spans the partitions.
    if (kind.size() == 1 && kind[0].at(0) == "r" && postgres::text_true(kind[0].at(1))) {
        return sentence(table_children_sentence);
    }

    if (answers[3].error) return std::unexpected(std::move(*answers[3].error));
    const auto& columns = answers[3].result.rows;
    // The key is compared over the whole table, not just the columns shown. If it grew from column
    // 1 to columns 1 and 3 and the result holds only 1, {1, 3} differs from {1} and the page is
    // refused.
    std::set<std::int64_t> table_keys;
    for (const auto& row : columns) {
        if (postgres::text_true(row.at(4))) table_keys.insert(postgres::parse_i64(row.at(0)).value_or(0));
    }
    std::set<std::int64_t> result_keys;
    for (const auto& d : result.column_details) {
        if (d.primary_key) result_keys.insert(d.attribute_number);
    }
    if (table_keys != result_keys) return sentence(primary_key_changed_sentence);
    // An attribute number survives a rename, so a renamed column is found here and then fails on
    // its name. Table columns that the result lacks are not looked at.
    for (const auto& d : result.column_details) {
        auto row = std::find_if(columns.begin(), columns.end(), [&](const postgres::Row& r) {
            return postgres::parse_i64(r.at(0)) == d.attribute_number;
        });
        // cast_type is compared as text in the form "pg_catalog"."int4". The oid is compared too,
        // since a type dropped and recreated keeps its name but not its oid.
        const bool same = row != columns.end() && row->at(1) == d.name &&
                          quote(row->at(2).value_or("")) + "." + quote(row->at(3).value_or("")) == d.cast_type &&
                          postgres::text_true(row->at(4)) == d.primary_key && postgres::parse_u32(row->at(5)) == d.type_oid;
        if (!same) return sentence(table_changed_sentence);
    }

    if (answers[4].error) return std::unexpected(std::move(*answers[4].error));
    const auto& prepared = answers[4].description.columns;
    // Compared by position with the snapshot. If the statement is a SELECT * and the table gained
    // a column, it now describes one column more and the sizes differ.
    bool matches = prepared.size() == result.column_details.size();
    for (std::size_t i = 0; matches && i < prepared.size(); ++i) {
        matches = prepared[i].table == result.table_oid &&
                  prepared[i].table_column == result.column_details[i].attribute_number;
    }
    if (!matches) return sentence(statement_changed_sentence);
    return {};
}

Statement set_path_statement(Value path) { return statement(std::string(set_path_query), {std::move(path)}); }

// The page statement: its rows go to `rows` while they fit the budget.
postgres::BatchStep page_step(const PageSql& page_sql, std::uint32_t limit, std::uint64_t offset,
                              std::shared_ptr<PageRows> rows) {
    std::vector<Value> parameters(page_sql.parameters.begin(), page_sql.parameters.end());
    const auto k = parameters.size();
    // Type 0 leaves the page query's own parameters for the server to infer; limit and offset are
    // sent as int8 after them. With two parameters, k is 2 and the text ends in LIMIT $3 OFFSET
    // $4.
    std::vector<postgres::Oid> types(k, 0);
    types.push_back(int8_type);
    types.push_back(int8_type);
    parameters.push_back(std::to_string(limit));
    parameters.push_back(std::to_string(offset));
    postgres::BatchStep step;
    step.statement =
        statement(page_sql.page_query + " LIMIT $" + std::to_string(k + 1) + " OFFSET $" + std::to_string(k + 2),
                  std::move(parameters), std::move(types));
    step.sink = [rows](const std::vector<postgres::Column>&, postgres::Row row) {
        if (rows->too_large) return true;
        // Counts 96 for the row and 32 for each value, null or not, plus its bytes. A row of "abc"
        // and null costs 96 + 35 + 32 = 163.
        std::uint64_t cost = 96;
        for (const auto& value : row) cost += 32 + (value ? value->size() : 0);
        if (cost > rows->budget) {
            rows->too_large = true;
            rows->rows.clear();
            return true;
        }
        rows->budget -= cost;
        rows->rows.push_back(std::move(row));
        return true;
    };
    return step;
}

// The snapshot's own record and the page's rows share page_budget_bytes. If the record alone
// exceeds it, the buffer starts out too large and keeps no row.
std::shared_ptr<PageRows> page_rows_for(const grid::RetainedResult& result) {
    auto rows = std::make_shared<PageRows>();
    const auto record = grid::record_size(result);
    rows->too_large = record > page_budget_bytes;
    rows->budget = rows->too_large ? 0 : page_budget_bytes - record;
    return rows;
}

struct PathChange {
    Value recorded;  // put in force before the page
    Value previous;  // put back after it
};

// The steps, between the search path's set and its restore when `path` is given (the restore is then last).
std::vector<postgres::BatchStep> within_path(const std::optional<PathChange>& path, std::vector<postgres::BatchStep> inner) {
    if (!path) return inner;
    std::vector<postgres::BatchStep> steps;
    steps.reserve(inner.size() + 2);
    postgres::BatchStep set;
    set.statement = set_path_statement(path->recorded);
    steps.push_back(std::move(set));
    for (auto& step : inner) steps.push_back(std::move(step));
    postgres::BatchStep restore;
    restore.statement = set_path_statement(path->previous);
    steps.push_back(std::move(restore));
    return steps;
}

// Whether a page read first checks that the table still matches the result.
enum class Recheck { table, skipped };

// One page read: the re-check (unless skipped), the count and the page sent together (one round trip), with the
// search path set before and put back after when `path` is given. The page is asked for at the requested offset
// before the count is known; when the count moves the offset (the requested one lies beyond the last row, so
// that read found nothing) the page is read again at the moved offset.
asio::awaitable<std::expected<LoadedPage, AppError>> read_page(postgres::SharedConnection sql,
                                                               grid::RetainedResult result, ResultPage request,
                                                               std::optional<PathChange> path,
                                                               Recheck recheck = Recheck::table) {
    const auto started = std::chrono::steady_clock::now();
    auto page_sql = build_page_sql(result, request);
    std::vector<postgres::BatchStep> steps;
    if (recheck == Recheck::table) add_recheck_steps(steps, result, "ACCESS SHARE");
    const std::size_t first = path ? 1 : 0;  // the search path's set comes before the steps
    const std::size_t recheck_at = first;
    // Taken before the count is appended, so it is the count's place in the final batch, with the
    // page one further. With a path and the re-check: set 0, re-check 1 to 5, count 6, page 7,
    // restore 8.
    const std::size_t count_at = first + steps.size();
    auto rows = page_rows_for(result);
    // A page query that cannot be built does not end the read yet: the re-check still runs, and a
    // changed table is reported in preference to the build error.
    if (page_sql) {
        std::vector<Value> parameters(page_sql->parameters.begin(), page_sql->parameters.end());
        postgres::BatchStep count;
        count.statement = statement(page_sql->count_query, std::move(parameters));
        steps.push_back(std::move(count));
        steps.push_back(page_step(*page_sql, request.limit, request.offset, rows));
    }
    auto batch = within_path(path, std::move(steps));
    auto answers = co_await postgres::run_batch(sql, std::move(batch));
    std::optional<AppError> restore_error;
    if (path) restore_error = answers.back().error;

    // Without the recorded path, unqualified names may have resolved to other tables, so no later
    // answer is used.
    if (path && answers[0].error) co_return std::unexpected(std::move(*answers[0].error));
    if (recheck == Recheck::table) {
        std::span<postgres::StepOutcome> rechecked(answers.data() + recheck_at, recheck_step_count);
        if (auto checked = judge_recheck(rechecked, result); !checked) co_return std::unexpected(checked.error());
    }
    if (!page_sql) co_return sentence(page_sql.error());

    auto& counted = answers[count_at];
    if (counted.error) co_return std::unexpected(std::move(*counted.error));
    std::int64_t total_signed = 0;
    if (counted.result.rows.size() == 1) total_signed = postgres::parse_i64(counted.result.rows[0].at(0)).value_or(0);
    const auto total = static_cast<std::uint64_t>(std::max<std::int64_t>(total_signed, 0));
    // At least 1, because the offset calculation below divides by it.
    const std::uint64_t limit = std::max<std::uint32_t>(request.limit, 1);
    const std::uint64_t asked = request.offset;
    // An offset at or past the end moves to the start of the last page that has rows. With 95
    // rows, limit 20 and offset 200 it becomes 94 / 20 * 20 = 80; with 100 rows, taking one off
    // first gives 80 and not the empty page at 100.
    if (total <= request.offset) request.offset = total == 0 ? 0 : (total - 1) / limit * limit;
    if (request.offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        co_return sentence(invalid_offset_sentence);
    }

    std::optional<AppError> page_error = std::move(answers[count_at + 1].error);
    if (request.offset != asked) {
        // The second read gets a full budget of its own, and sets the path again, as the first
        // batch already put the previous one back.
        rows = page_rows_for(result);
        std::vector<postgres::BatchStep> again;
        again.push_back(page_step(*page_sql, request.limit, request.offset, rows));
        auto batch_again = within_path(path, std::move(again));
        auto reread = co_await postgres::run_batch(sql, std::move(batch_again));
        if (path && reread[0].error) co_return std::unexpected(std::move(*reread[0].error));
        page_error = std::move(reread[first].error);
        if (path) restore_error = std::move(reread.back().error);
    }
    if (page_error) co_return std::unexpected(std::move(*page_error));
    if (rows->too_large) co_return sentence(page_too_large_sentence);

    std::vector<KeyColumn> keys;
    for (const auto& d : result.column_details) keys.push_back({d.primary_key});
    if (!rows_have_unique_keys(keys, rows->rows)) co_return sentence(page_keys_sentence);
    // Even a good page is refused if the previous path could not be put back, or later statements
    // in the transaction could run under the wrong one.
    if (restore_error) co_return std::unexpected(std::move(*restore_error));

    request.total_rows = total;
    const auto shown = request.offset + rows->rows.size();
    // If the sum wraps, the largest value stands in and has_next is false. With offset 40, 20 rows
    // and a total of 95, 60 < 95, so there is a next page.
    request.has_next = (shown < request.offset ? std::numeric_limits<std::uint64_t>::max() : shown) < total;

    LoadedPage loaded;
    loaded.retained = std::move(result);
    // Must be set before edit is copied into the statement below, so that display and snapshot
    // carry the same token.
    loaded.retained.edit.token = grid::new_result_token();
    // A copy, because the display needs the rows too; the buffer is moved from only afterwards.
    loaded.retained.rows = rows->rows;
    loaded.retained.page = request;

    StatementResult s;
    s.command = "SELECT";
    const auto& labels = loaded.retained.column_names;
    const auto& details = loaded.retained.column_details;
    for (std::size_t i = 0; i < std::min(labels.size(), details.size()); ++i) {
        s.columns.push_back({labels[i], details[i].type_oid});
    }
    s.rows = std::move(rows->rows);
    s.row_count = total;
    // True also for the last page, which lacks the rows before it; only a first page with no next
    // one is complete.
    s.truncated = request.has_next || request.offset != 0;
    s.edit = loaded.retained.edit;
    s.page = request;
    s.export_token = request.token;
    loaded.result.statements.push_back(std::move(s));
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - started;
    loaded.result.duration_ms = elapsed.count();
    co_return loaded;
}

}  // namespace

// result is held by reference across the wait for the server and read again when the answers are
// judged, so the caller must keep it alive until then.
asio::awaitable<std::expected<void, AppError>> recheck_result_table(postgres::SharedConnection sql,
                                                                   const grid::RetainedResult& result,
                                                                   std::string_view lock_mode) {
    // Sent together: a mismatch found in an earlier answer still decides, and the callers end the
    // transaction (or savepoint) on any failure, so the reads after it change nothing.
    std::vector<postgres::BatchStep> steps;
    add_recheck_steps(steps, result, lock_mode);
    auto answers = co_await postgres::run_batch(sql, std::move(steps));
    co_return judge_recheck(answers, result);
}

asio::awaitable<std::expected<LoadedPage, AppError>> fetch_result_page(postgres::SharedConnection sql,
                                                                      grid::RetainedResult result,
                                                                      ResultPage request) {
    std::optional<PathChange> unchanged;
    co_return co_await read_page(std::move(sql), std::move(result), std::move(request), std::move(unchanged));
}

asio::awaitable<std::expected<LoadedPage, AppError>> fetch_page_with_search_path(postgres::SharedConnection sql,
                                                                                grid::RetainedResult result,
                                                                                ResultPage request) {
    auto current = statement(std::string(postgres::current_search_path_query));
    auto saved = co_await postgres::query(sql, std::move(current));
    if (!saved) co_return std::unexpected(saved.error());
    Value previous = saved->rows.empty() ? Value("") : saved->rows[0].at(0);
    co_return co_await fetch_page_with_search_path(std::move(sql), std::move(result), std::move(request),
                                                   std::move(previous));
}

asio::awaitable<std::expected<LoadedPage, AppError>> fetch_page_with_search_path(postgres::SharedConnection sql,
                                                                                grid::RetainedResult result,
                                                                                ResultPage request, Value previous) {
    // The recorded path is copied out before result is moved into the read, so these two
    // statements must stay in this order.
    std::optional<PathChange> path(PathChange{result.search_path, std::move(previous)});
    co_return co_await read_page(std::move(sql), std::move(result), std::move(request), std::move(path));
}

asio::awaitable<std::expected<LoadedPage, AppError>> fetch_inspected_first_page(postgres::SharedConnection sql,
                                                                               grid::RetainedResult result,
                                                                               ResultPage request, Value previous) {
    std::optional<PathChange> path(PathChange{result.search_path, std::move(previous)});
    // Without the re-check the batch is just set, count, page and restore, at positions 0 to 3.
    co_return co_await read_page(std::move(sql), std::move(result), std::move(request), std::move(path),
                                 Recheck::skipped);
}

}  // namespace sorvel::grid
