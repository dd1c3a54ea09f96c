#pragma once

// One query-builder request once it holds the assistant slot: the catalog for
// automatic discovery, the model work on the blocking pool, the database check
// of the statement, and the reply. The caller found the console and claimed
// the slot; the slot's cancel signal is honoured at every step.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "command/runtime.hpp"
#include "common/cancel_signal.hpp"
#include "database/console_session.hpp"
#include "model/app_error_form.hpp"
#include "query_builder/generated_query.hpp"
#include "query_builder/local_query_task.hpp"

namespace sorvel::query_builder {

inline constexpr std::string_view worker_stopped =
    "The local model worker stopped unexpectedly. Your SQL workspace is unchanged.";

struct QueryBuilderTask {
    QueryRequest request;
    std::string model_id;
    std::optional<database::ConsoleSession> console;  // present exactly when the request names a connection
    std::shared_ptr<CancelSignal> cancel;
    std::chrono::steady_clock::time_point started;  // the slot was acquired
};

// Whether the console still belongs to the request's data source; a sentence when not.
using ConsoleRecheck = std::function<std::expected<void, std::string>()>;

asio::awaitable<std::expected<GeneratedQuery, AppError>> run_query_builder(command::Runtime& runtime,
                                                                                     QueryBuilderTask task,
                                                                                     LocalTextTurn turn,
                                                                                     ConsoleRecheck recheck);

}  // namespace sorvel::query_builder
