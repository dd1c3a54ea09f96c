#pragma once

// The transitions of the quit and update coordination record. Each is one
// short step under the coordination lock; none sends events or waits.

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "model/json_form.hpp"
#include "workspace/project_windows.hpp"

namespace sorvel::coordination {

using workspace::CoordinationKind;
using workspace::CoordinationRecord;

inline constexpr const char* coordination_busy = "Finish the current quit or update request before trying again.";
inline constexpr const char* coordination_unavailable = "Quit coordination is unavailable.";

enum class CoordinationOutcome { keep_waiting, cancelled, completed };

struct CoordinationResult {
    CoordinationOutcome outcome = CoordinationOutcome::keep_waiting;
    CoordinationKind kind = CoordinationKind::none;
    bool operator==(const CoordinationResult&) const = default;
};

// The payload of "workspace-quit" and "workspace-update": the request windows answer.
struct CoordinationRequest {
    std::uint64_t request_id = 0;
};

// Ids start at 1, are never 0, and wrap from the largest value back to 1.
std::uint64_t next_request_id(std::uint64_t counter);

bool coordination_active(const CoordinationRecord& record);

// Starts a request over the open windows; refused while one runs or when no window is open.
std::expected<std::uint64_t, std::string> begin_coordination(CoordinationRecord& record, CoordinationKind kind,
                                                             std::set<std::string> windows);

// Records one window's answer. An absent id matches nothing.
CoordinationResult acknowledge_coordination(CoordinationRecord& record, std::string_view window,
                                            std::optional<std::uint64_t> request_id, bool ready);

// A destroyed window answers for itself: ready for a quit, a refusal for an update.
CoordinationResult coordination_window_closed(CoordinationRecord& record, std::string_view window);

// The timer of request `request_id`: cancels it only while it is still the active one.
CoordinationResult expire_coordination(CoordinationRecord& record, std::uint64_t request_id);

// New windows are refused while a request runs: they would miss its start
// event and could be closed by its end without having been asked.
std::expected<void, std::string> admit_new_window(const CoordinationRecord& record);

}  // namespace sorvel::coordination

namespace sorvel::model {
template <>
struct Form<coordination::CoordinationRequest> : RecordForm<coordination::CoordinationRequest> {};
extern template struct RecordForm<coordination::CoordinationRequest>;
}  // namespace sorvel::model
