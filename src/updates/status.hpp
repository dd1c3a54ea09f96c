#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "common/guarded.hpp"
#include "model/json_form.hpp"

namespace sorvel::updates {

// The updater's status, as `update_status`, the update commands and
// "update-status" carry it.
struct UpdateStatus {
    std::uint64_t revision = 0;
    std::string phase = "idle";
    std::string current_version;
    std::optional<std::string> available_version;
    std::optional<std::string> notes;
    std::uint64_t downloaded = 0;
    std::optional<std::uint64_t> total;
    std::optional<std::string> error;
    bool enabled = true;
};

UpdateStatus starting_status();

// The state object of the updater.
struct Updates {
    std::atomic<bool> busy{false};
    Guarded<UpdateStatus> status{starting_status()};
};

// A copy of the current status; the starting status when its lock was abandoned.
UpdateStatus update_status_snapshot(Updates& updates);

}  // namespace sorvel::updates

namespace sorvel::model {
template <>
struct Form<updates::UpdateStatus> : RecordForm<updates::UpdateStatus> {};
extern template struct RecordForm<updates::UpdateStatus>;
}  // namespace sorvel::model
