#pragma once

// The updater's status record and its JSON form.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/async_mutex.hpp"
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

// The status at start; `enabled` says whether this build offers in-app updates.
UpdateStatus starting_status(bool enabled);

// What the last successful check found, as the download and the installation need it.
struct Release {
    std::string version;
    std::optional<std::string> notes;
    std::string url;
    std::string signature;   // the minisign signature of the archive
    std::string public_key;  // the key the check was configured with
    std::string ca_file;     // empty: the system's trusted authorities
    std::chrono::seconds time_limit{300};
};

struct PendingUpdate {
    Release release;
    std::optional<std::string> archive;  // present only once every check passed
};

// The downloaded-update slot: `value` is read or changed only by the holder of `lock`,
// which serialises the check, the download and the installation.
struct PendingSlot {
    AsyncMutex lock;
    std::optional<PendingUpdate> value;
};

// The state object of the updater. Lock order: pending.lock, then last_check, then status.
struct Updates {
    // A build without an update server and its key offers no in-app updates:
    // `enabled` stays false and no check ever runs.
    explicit Updates(bool offered = true) : enabled(offered), status{starting_status(offered)} {}

    const bool enabled;
    // Monotonic: the hold-back of automatic checks does not count time asleep.
    Guarded<std::optional<std::chrono::steady_clock::time_point>> last_check;
    Guarded<UpdateStatus> status;
    PendingSlot pending;
    std::atomic<bool> install_running{false};
};

// Sends a status copy to every window; called after the status lock is released.
using PublishStatus = std::function<void(const UpdateStatus&)>;

// A copy of the current status; the starting status when its lock was abandoned.
UpdateStatus update_status_snapshot(Updates& updates);

// One status change: applies `change`, adds 1 to the revision and publishes
// the copy. Skipped (nothing published) when the lock was abandoned.
void change_status(Updates& updates, const PublishStatus& publish, const std::function<void(UpdateStatus&)>& change);

// Records a failure: phase "ready" when the downloaded update is still
// usable, else "error", with the sentence as `error`. Answers the sentence.
std::string fail_update(Updates& updates, const PublishStatus& publish, std::string text, bool downloaded_usable);

}  // namespace sorvel::updates

namespace sorvel::model {
template <>
struct Form<updates::UpdateStatus> : RecordForm<updates::UpdateStatus> {};
extern template struct RecordForm<updates::UpdateStatus>;
}  // namespace sorvel::model
