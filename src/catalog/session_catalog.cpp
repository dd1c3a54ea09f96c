#include "catalog/session_catalog.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/cancellation_state.hpp>
#include <asio/this_coro.hpp>

#include "catalog/catalog_commands.hpp"
#include "catalog/catalog_queries.hpp"
#include "catalog/read_transaction.hpp"
#include "postgres/connection_driver.hpp"
#include "common/deadline.hpp"

namespace sorvel::catalog {
namespace {


// The caller stopped waiting (a lost race, a cancelled request): what is owed is left to the guard.
asio::awaitable<bool> caller_gave_up() {
    auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

// Ends the Control session's transaction; a ROLLBACK that fails or hangs stops that connection instead.
asio::awaitable<bool> reset_control_session(postgres::SharedConnection control) {
    auto rolled_back = co_await with_deadline(postgres::simple_query(control, "ROLLBACK"), catalog_rollback_deadline);
    if (rolled_back && *rolled_back) co_return true;
    if (co_await caller_gave_up()) co_return true;  // the guard sends it again in the background
    control->driver().stop();
    co_return false;
}

// The mark stays until the transaction is ended; only then does the operation guard go.
asio::awaitable<void> rollback_in_background(database::ConsoleOperationGuard mark, postgres::SharedConnection control) {
    co_await reset_control_session(std::move(control));
    database::end_console_operation(std::move(mark));
}

// Held for one load: while armed a ROLLBACK is still owed on the Control session.
class CatalogRefreshGuard {
public:
    CatalogRefreshGuard(database::ConsoleOperationGuard mark, database::DatabaseSession session, asio::any_io_executor executor)
        : mark_(std::move(mark)), session_(std::move(session)), executor_(std::move(executor)) {}
    CatalogRefreshGuard(const CatalogRefreshGuard&) = delete;
    CatalogRefreshGuard& operator=(const CatalogRefreshGuard&) = delete;

    ~CatalogRefreshGuard() {
        if (!armed_) return;  // the mark goes with mark_
        const auto* io = executor_.target<asio::io_context::executor_type>();
        if (io && io->context().stopped()) return;  // shutting down: clear the mark, send nothing
        asio::co_spawn(executor_, rollback_in_background(std::move(mark_), session_.control), asio::detached);
    }

    const database::DatabaseSession& session() const { return session_; }
    void disarm() { armed_ = false; }

private:
    database::ConsoleOperationGuard mark_;
    database::DatabaseSession session_;
    asio::any_io_executor executor_;
    bool armed_ = true;
};

asio::awaitable<std::expected<model::SchemaInfo, AppError>> begin_and_load(database::DatabaseSession session,
                                                                         CatalogLoadRequest request) {
    auto begun = co_await postgres::simple_query(session.control, std::string(begin_catalog_read));
    if (!begun) co_return std::unexpected(std::move(begun.error()));
    co_return co_await load_catalog(std::move(session), std::move(request));
}

}  // namespace

asio::awaitable<std::expected<model::SchemaInfo, AppError>> load_session_catalog(std::optional<CatalogLoadRequest> request,
                                                                                database::ConsoleSession console) {
    CatalogLoadRequest load = request.value_or(FullLoad{});
    if (auto valid = validate_catalog_request(load); !valid) co_return std::unexpected(std::move(valid.error()));
    auto mark = database::begin_console_operation(console, database::ConsoleOperation::schema_refresh);
    if (!mark) co_return std::unexpected(std::move(mark.error()));
    auto session = *mark->snapshot();
    CatalogRefreshGuard guard(std::move(*mark), session, co_await asio::this_coro::executor);

    auto loaded = co_await with_deadline(begin_and_load(session, std::move(load)), session_catalog_deadline);
    if (co_await caller_gave_up()) co_return std::unexpected(app_error_from_message(std::string(schema_refresh_timed_out)));
    std::expected<model::SchemaInfo, AppError> result =
        loaded ? std::move(*loaded) : std::unexpected(app_error_from_message(std::string(schema_refresh_timed_out)));
    const bool reset = co_await reset_control_session(guard.session().control);
    if (co_await caller_gave_up()) co_return std::unexpected(app_error_from_message(std::string(catalog_reset_failed)));
    guard.disarm();
    if (!reset) co_return std::unexpected(app_error_from_message(std::string(catalog_reset_failed)));
    co_return result;
}

}  // namespace sorvel::catalog
