#pragma once

// Several statements sent at once and answered in one round trip (libpq's pipeline mode, a sync at the end and
// after every step that asks for one).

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
    // A sync right after the step: the server ends the step's implicit transaction before the next step runs,
    // exactly as if the step had been sent alone, and a failure of the step skips nothing after it.
    bool sync_after = false;
};

// What one step of a batch answered: its result (or description), or its error. A step after a failed one
// is not run and fails as well.
struct StepOutcome {
    std::optional<AppError> error;
    StatementResult result;
    Description description;
};

// The steps run in order, exactly as if sent one by one, except that a failure skips the rest up to the next
// sync; one outcome per step, in order.
asio::awaitable<std::vector<StepOutcome>> run_batch(SharedConnection connection, std::vector<BatchStep> steps);

}  // namespace sorvel::postgres
