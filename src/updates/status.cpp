/*
 * Maps the updater's status to its JSON members and makes all the status changes of the check,
 * download and installation go one way. change_status edits the shared record under its lock,
 * raises the revision and publishes a copy; fail_update builds on it for failures, and
 * update_status_snapshot reads without changing anything.
 */
#include "updates/status.hpp"

#include "model/record_form.hpp"
#include "updates/build_identity.hpp"

namespace sorvel::model {

using enum Presence;

template <>
struct Record<updates::UpdateStatus> {
    static constexpr std::string_view expecting = "struct UpdateStatus";
    static constexpr bool strict = false;
    // The members marked optional are exactly the std::optional fields of UpdateStatus; keep the
    // two in step when adding a field.
    static constexpr auto members = std::tuple{
        Member{"revision", &updates::UpdateStatus::revision, required},
        Member{"phase", &updates::UpdateStatus::phase, required},
        Member{"currentVersion", &updates::UpdateStatus::current_version, required},
        Member{"availableVersion", &updates::UpdateStatus::available_version, optional},
        Member{"notes", &updates::UpdateStatus::notes, optional},
        Member{"downloaded", &updates::UpdateStatus::downloaded, required},
        Member{"total", &updates::UpdateStatus::total, optional},
        Member{"error", &updates::UpdateStatus::error, optional},
        Member{"enabled", &updates::UpdateStatus::enabled, required},
    };
};

// Pairs with the extern template declaration in the header, which keeps other sources from
// instantiating the form themselves. It has to follow the Record specialization it uses.
template struct RecordForm<updates::UpdateStatus>;

}  // namespace sorvel::model

namespace sorvel::updates {

UpdateStatus starting_status(bool enabled) {
    UpdateStatus status;
    status.current_version = running_version();
    status.enabled = enabled;
    return status;
}

UpdateStatus update_status_snapshot(Updates& updates) {
    auto status = updates.status.with([](UpdateStatus& current) { return current; });
    return status ? *status : starting_status(updates.enabled);
}

}  // namespace sorvel::updates

namespace sorvel::updates {

void change_status(Updates& updates, const PublishStatus& publish, const std::function<void(UpdateStatus&)>& change) {
    // The copy is taken under the lock and published after it. Two threads may therefore publish
    // in the other order, say revision 5 before 4, and the revision tells a receiver which is
    // newer.
    auto copy = updates.status.with([&](UpdateStatus& status) {
        change(status);
        status.revision += 1;
        return status;
    });
    if (copy && publish) publish(*copy);
}

std::string fail_update(Updates& updates, const PublishStatus& publish, std::string text, bool downloaded_usable) {
    change_status(updates, publish, [&](UpdateStatus& status) {
        status.phase = downloaded_usable ? "ready" : "error";
        status.error = text;
    });
    return text;
}

}  // namespace sorvel::updates
