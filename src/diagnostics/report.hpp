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

// The processor architecture this program was built for.
#if defined(__x86_64__)
inline constexpr std::string_view build_architecture = "x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view build_architecture = "aarch64";
#else
#error "Name this processor architecture for the diagnostics report."
#endif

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
    std::string architecture = std::string(build_architecture);
    std::optional<std::uint64_t> memory_gb;
    bool local_ai_available = false;
    bool local_ai_busy = false;
    std::vector<ModelDiagnostics> models;
};

// One model of the built-in catalogue.
struct CatalogueModel {
    std::string id;
    std::uint64_t bytes = 0;
};

// What the local assistant's status tells; nothing when it is unreadable.
struct AssistantFacts {
    bool busy = false;
    std::uint64_t memory_gb = 0;           // 0: unknown
    std::vector<ModelDiagnostics> models;  // the status's entries, by catalogue id
};

inline constexpr std::string_view os_release_file = "/etc/os-release";

// Gathers the report: the build identity from `resources`/Sorvel-build.json,
// the system version from the os-release text, one entry per catalogue model
// with its state in the assistant's status. Never fails.
DiagnosticsReport collect_diagnostics(const std::filesystem::path& resources, std::optional<std::string_view> os_release,
                                      const std::vector<CatalogueModel>& catalogue,
                                      const std::optional<AssistantFacts>& assistant);

// The VERSION_ID of an os-release text when it is digits separated by single dots.
std::optional<std::string> system_version(std::string_view os_release);

// The resource folder of the running install: <prefix>/share/sorvel.
std::filesystem::path resource_folder();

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
