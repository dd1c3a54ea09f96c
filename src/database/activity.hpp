/*
 * Declares the data one server activity request takes and returns, and the coroutine that answers
 * it. A ConnectionConfig and an optional BackendSignal go in; a ServerActivityReply comes out with
 * the backends and the outcome of the signal, or an AppError. The Form specializations at the end
 * hook the three structs into model::Form.
 */
#pragma once

// The server's client backends (pg_stat_activity) and the cancel and
// terminate signals, over a short-lived connection of the call's own.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "model/connection.hpp"
#include "model/json_form.hpp"
#include "model/app_error_form.hpp"

namespace sorvel::database {

struct BackendSignal {
    std::int32_t pid = 0;
    // False selects cancel, so a default-constructed signal never asks for the harsher terminate.
    bool terminate = false;
    bool operator==(const BackendSignal&) const = default;

    // An object {pid, terminate} or the array [pid, terminate]; both required.
    static model::ReadResult<BackendSignal> from_arg(const model::Json& value);
};

struct ServerBackend {
    std::int32_t pid = 0;
    std::string user;
    std::string database;
    std::string application;
    std::string client;
    std::string state;
    std::string wait;
    std::int64_t state_seconds = 0;
    // Optional, unlike state_seconds, so that having no value stays distinct from a transaction
    // zero seconds old.
    std::optional<std::int64_t> transaction_seconds;
    // The defaulted comparison is order-sensitive: {12, 34} and {34, 12} make two otherwise equal
    // backends differ.
    std::vector<std::int32_t> blocked_by;
    std::string query;
    bool operator==(const ServerBackend&) const = default;
};

struct ServerActivityReply {
    // Three-valued: empty is distinct from a signal that reported false.
    std::optional<bool> signalled;
    std::vector<ServerBackend> backends;
    bool operator==(const ServerActivityReply&) const = default;
};

inline constexpr std::chrono::seconds activity_deadline{15};
inline constexpr std::string_view activity_operation = "Inspect Server Activity";
inline constexpr std::string_view read_only_signal_refusal =
    "This data source is read only. Use a writable data source to cancel or terminate a backend.";
inline constexpr std::string_view activity_timed_out = "Reading server activity timed out.";

// The listing, after the signal when one is given.
asio::awaitable<std::expected<ServerActivityReply, AppError>> server_activity_queries(
    model::ConnectionConfig config, std::optional<BackendSignal> signal);

}  // namespace sorvel::database

namespace sorvel::model {

template <>
struct Form<database::BackendSignal> : RecordForm<database::BackendSignal> {};
// Suppresses implicit instantiation in the files that include this header, so one source file must
// hold the matching explicit instantiation definition or linking fails.
extern template struct RecordForm<database::BackendSignal>;
template <>
struct Form<database::ServerBackend> : RecordForm<database::ServerBackend> {};
extern template struct RecordForm<database::ServerBackend>;
template <>
struct Form<database::ServerActivityReply> : RecordForm<database::ServerActivityReply> {};
extern template struct RecordForm<database::ServerActivityReply>;

}  // namespace sorvel::model
