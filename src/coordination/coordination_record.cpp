/*
 * Moves one record between idle and a running request that holds an id, a kind and the windows
 * still to answer. begin_coordination fills it, answers and closed windows shrink the set, and
 * end_request empties it on a refusal, the last agreement or a timeout. The counter outlives each
 * request, so a late answer carries an id that no longer matches.
 */
#include "coordination/coordination_record.hpp"

#include <limits>

#include "model/record_form.hpp"

namespace sorvel::model {

template <>
struct Record<coordination::CoordinationRequest> {
    static constexpr std::string_view expecting = "struct CoordinationRequest";
    static constexpr bool strict = false;
    static constexpr auto members =
        std::tuple{Member{"requestId", &coordination::CoordinationRequest::request_id, Presence::required}};
};

// The header declares this instantiation extern, so this is the definition other files link to;
// the Record specialization must stand before it.
template struct RecordForm<coordination::CoordinationRequest>;

}  // namespace sorvel::model

namespace sorvel::coordination {
namespace {

CoordinationResult end_request(CoordinationRecord& record, CoordinationOutcome outcome) {
    // The kind is copied before the reset below, since the caller needs it to choose between exit
    // and installation.
    const CoordinationResult result{outcome, record.kind};
    record.pending_windows.clear();
    record.active_request.reset();
    record.kind = CoordinationKind::none;
    return result;
}

}  // namespace

std::uint64_t next_request_id(std::uint64_t counter) {
    // 41 gives 42, while the largest value gives 1 instead of overflowing to 0.
    if (counter == 0 || counter == std::numeric_limits<std::uint64_t>::max()) return 1;
    return counter + 1;
}

bool coordination_active(const CoordinationRecord& record) {
    return record.kind != CoordinationKind::none && record.active_request.has_value();
}

std::expected<std::uint64_t, std::string> begin_coordination(CoordinationRecord& record, CoordinationKind kind,
                                                             std::set<std::string> windows) {
    if (coordination_active(record) || windows.empty()) return std::unexpected(std::string(coordination_busy));
    const std::uint64_t id = next_request_id(record.counter);
    record.counter = id;
    record.active_request = id;
    record.pending_windows = std::move(windows);
    record.kind = kind;
    return id;
}

CoordinationResult acknowledge_coordination(CoordinationRecord& record, std::string_view window,
                                            std::optional<std::uint64_t> request_id, bool ready) {
    // An absent id differs from the engaged active_request, so it ends here too, with the default
    // keep_waiting result.
    if (!coordination_active(record) || request_id != record.active_request) return {};
    const auto pending = record.pending_windows.find(std::string(window));
    if (pending == record.pending_windows.end()) return {CoordinationOutcome::keep_waiting, record.kind};
    record.pending_windows.erase(pending);
    // One refusal ends the request even if others are pending. With windows A and B, A ready
    // leaves {B} and keeps waiting; B ready then empties the set and completes.
    if (!ready) return end_request(record, CoordinationOutcome::cancelled);
    if (record.pending_windows.empty()) return end_request(record, CoordinationOutcome::completed);
    return {CoordinationOutcome::keep_waiting, record.kind};
}

CoordinationResult coordination_window_closed(CoordinationRecord& record, std::string_view window) {
    if (!coordination_active(record)) return {};
    // Passing the record's own id makes the match certain. A window that has already answered is
    // no longer pending, so its closing changes nothing.
    return acknowledge_coordination(record, window, record.active_request, record.kind == CoordinationKind::quit);
}

CoordinationResult expire_coordination(CoordinationRecord& record, std::uint64_t request_id) {
    if (!coordination_active(record) || record.active_request != request_id) return {};
    return end_request(record, CoordinationOutcome::cancelled);
}

std::expected<void, std::string> admit_new_window(const CoordinationRecord& record) {
    if (coordination_active(record)) return std::unexpected(std::string(coordination_busy));
    return {};
}

}  // namespace sorvel::coordination
