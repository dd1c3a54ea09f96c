#pragma once

// The support diagnostics report: which build runs on which system, and the
// local assistant's state. No user data, no workspace content, no path, no secret.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/json_form.hpp"
#include "updates/build_identity.hpp"

namespace sorvel::diagnostics {

struct ModelDiagnostics {
    std::string id;
    bool ready = false;
    bool present = false;
    std::uint64_t downloaded_bytes = 0;
    std::uint64_t total_bytes = 0;
};

struct DiagnosticsReport {
    std::string format = "sorvel-diagnostics";
    std::uint64_t version = 1;
    std::string app_version = updates::running_version();
    std::optional<std::string> revision;
    std::optional<std::string> source_hash;
    std::optional<bool> modified_build;
    std::string build_mode = "release";
    std::string credential_storage = "signed-helper";
    std::string operating_system = "linux";
    std::optional<std::string> operating_system_version;
    std::string architecture = "x86_64";
    std::optional<std::uint64_t> memory_gb;
    bool local_ai_available = false;
    bool local_ai_busy = false;
    std::vector<ModelDiagnostics> models;
};

// What the local assistant tells of itself; nothing when its state is unreadable.
struct AssistantFacts {
    bool busy = false;
    std::uint64_t memory_gb = 0;  // 0: unknown
    std::vector<ModelDiagnostics> models;
};

inline constexpr std::string_view os_release_file = "/etc/os-release";

// Gathers the report: the build identity from `resources`/Sorvel-build.json,
// the system version from the os-release text. Never fails.
DiagnosticsReport collect_diagnostics(const std::filesystem::path& resources, std::optional<std::string_view> os_release,
                                      const std::optional<AssistantFacts>& assistant);

// The VERSION_ID of an os-release text when it is digits separated by single dots.
std::optional<std::string> system_version(std::string_view os_release);

// The resource folder of the running install: <prefix>/share/sorvel.
std::filesystem::path resource_folder();

// Physical memory in whole gibibytes (0 when unknown).
std::uint64_t physical_memory_gb();

// Writes the report pretty-printed with a final line feed: a temporary file
// beside the destination, synced, renamed over it, the folder synced. On
// failure the destination is unchanged and no temporary file remains.
std::expected<void, std::string> write_diagnostics_report(const std::filesystem::path& destination,
                                                          const DiagnosticsReport& report);

}  // namespace sorvel::diagnostics

namespace sorvel::model {
template <>
struct Form<diagnostics::ModelDiagnostics> : RecordForm<diagnostics::ModelDiagnostics> {};
extern template struct RecordForm<diagnostics::ModelDiagnostics>;
template <>
struct Form<diagnostics::DiagnosticsReport> : RecordForm<diagnostics::DiagnosticsReport> {};
extern template struct RecordForm<diagnostics::DiagnosticsReport>;
}  // namespace sorvel::model
