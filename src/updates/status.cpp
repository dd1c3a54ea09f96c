#include "updates/status.hpp"

namespace sorvel::updates {

void to_json(nlohmann::ordered_json& out, const UpdateStatus& status) {
    auto optional = [](const auto& value) -> nlohmann::ordered_json {
        if (value) return *value;
        return nullptr;
    };
    out = nlohmann::ordered_json::object();
    out["revision"] = status.revision;
    out["phase"] = status.phase;
    out["currentVersion"] = status.current_version;
    out["availableVersion"] = optional(status.available_version);
    out["notes"] = optional(status.notes);
    out["downloaded"] = status.downloaded;
    out["total"] = optional(status.total);
    out["error"] = optional(status.error);
    out["enabled"] = status.enabled;
}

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
