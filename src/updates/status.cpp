#include "updates/status.hpp"

#include "model/record_form.hpp"

namespace sorvel::model {

using enum Presence;

template <>
struct Record<updates::UpdateStatus> {
    static constexpr std::string_view expecting = "struct UpdateStatus";
    static constexpr bool strict = false;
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

template struct RecordForm<updates::UpdateStatus>;

}  // namespace sorvel::model

namespace sorvel::updates {

UpdateStatus starting_status() {
    UpdateStatus status;
    status.current_version = SORVEL_VERSION;
    return status;
}

UpdateStatus update_status_snapshot(Updates& updates) {
    auto status = updates.status.with([](UpdateStatus& current) { return current; });
    return status ? *status : starting_status();
}

}  // namespace sorvel::updates
