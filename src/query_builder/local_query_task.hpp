#pragma once

// The blocking part of one query-builder request: table discovery over the
// catalog in chunks, then one generation or explanation, each a turn of the
// local model, and the answer read as a statement or as prose.

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/cancel_signal.hpp"
#include "model/relation.hpp"
#include "query_builder/query_request.hpp"

namespace sorvel::query_builder {

inline constexpr std::string_view operation_canceled = "Operation canceled.";

// One turn of the local model: the system text and the user text give the answer, or the engine's sentence.
using LocalTextTurn = std::function<std::expected<std::string, std::string>(std::string_view system, std::string_view user)>;

struct LocalQueryAnswer {
    std::string text;                         // the statement, or the explanation in "explain"
    std::vector<model::TableInfo> tables;     // what the model was shown
};

// Discovery runs only when `automatic` is set and the request holds tables (the catalog's, when connected).
std::expected<LocalQueryAnswer, std::string> run_local_query_task(QueryRequest request, const LocalTextTurn& turn,
                                                                  const CancelSignal& cancel);

}  // namespace sorvel::query_builder
