#pragma once

// Several statements sent at once and answered in one round trip (libpq's pipeline mode, one sync at the end).

#include <optional>
#include <vector>

#include <asio/awaitable.hpp>

#include "postgres/connection.hpp"

namespace sorvel::postgres {

// One statement of a batch: executed (rows to the sink when there is one), or only prepared and described.
struct BatchStep {
    Statement statement;
    bool describe_only = false;
    RowSink sink;
};

// What one step of a batch answered: its result (or description), or its error. A step after a failed one
// is not run and fails as well.
struct StepOutcome {
    std::optional<AppError> error;
    StatementResult result;
    Description description;
};

// The steps run in order, exactly as if sent one by one, except that the first failure skips the rest; one
// outcome per step, in order.
asio::awaitable<std::vector<StepOutcome>> run_batch(SharedConnection connection, std::vector<BatchStep> steps);

}  // namespace sorvel::postgres
