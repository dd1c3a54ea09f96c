#pragma once

// The inspection phase of a local chat: up to five exchanges in which the
// model answers one JSON action (search, describe, ready, clarify) that the
// application carries out on the catalog in memory. Describe replaces the
// definitions the later phases see. No SQL is run.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "ai/chat/chat_pipeline.hpp"
#include "model/json_form.hpp"

namespace sorvel::ai {

struct SearchAction {
    std::vector<std::string> terms;
};
struct DescribeAction {
    std::vector<std::uint64_t> ids;
};
struct ReadyAction {
    std::string intent;
};
struct ClarifyAction {
    std::string question;
};
using InspectionAction = std::variant<SearchAction, DescribeAction, ReadyAction, ClarifyAction>;

// The run and its start instant, for the checkpoints and the model turns.
struct InspectionTurns {
    const ChatRun* run = nullptr;
    std::chrono::steady_clock::time_point start;
};

// Completed with the question to hand back, or completed without one, or the sentence that ends the chat.
asio::awaitable<std::expected<std::optional<std::string>, std::string>> run_schema_inspection(
    InspectionTurns turns, ChatRequest& request, const std::vector<model::TableInfo>& relations,
    const std::vector<model::ForeignKeyInfo>& foreign_keys);

// The model's answer as an action, or the error text it is shown next.
std::expected<InspectionAction, std::string> read_inspection_action(std::string_view answer);

}  // namespace sorvel::ai

namespace sorvel::model {
template <>
struct Form<ai::SearchAction> : RecordForm<ai::SearchAction> {};
extern template struct RecordForm<ai::SearchAction>;
template <>
struct Form<ai::DescribeAction> : RecordForm<ai::DescribeAction> {};
extern template struct RecordForm<ai::DescribeAction>;
template <>
struct Form<ai::ReadyAction> : RecordForm<ai::ReadyAction> {};
extern template struct RecordForm<ai::ReadyAction>;
template <>
struct Form<ai::ClarifyAction> : RecordForm<ai::ClarifyAction> {};
extern template struct RecordForm<ai::ClarifyAction>;
template <>
struct Form<ai::InspectionAction> : UnionForm<ai::InspectionAction> {};
extern template struct UnionForm<ai::InspectionAction>;
}  // namespace sorvel::model
