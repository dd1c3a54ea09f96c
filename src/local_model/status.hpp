#pragma once

// The assistant status: every catalogue model's presence, readiness and
// download phase, whether the slot is busy, and the machine's memory.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "assistant/state.hpp"
#include "command/events.hpp"
#include "local_model/catalog.hpp"
#include "model/json_form.hpp"

namespace sorvel::local_model {

struct LocalModels;

inline constexpr const char* assistant_unavailable = "Local assistant is unavailable.";
inline constexpr const char* status_unavailable = "Assistant status is unavailable.";
inline constexpr std::string_view assistant_status_event = "assistant-status";

struct ModelStatus {
    ModelSpec spec;
    bool present = false;
    bool ready = false;
    std::string phase = "missing";  // "missing", "downloading", "verifying", "ready" or "error"
    std::uint64_t downloaded = 0;
    std::optional<std::string> error;
};

struct AssistantStatus {
    std::vector<ModelStatus> models;
    bool busy = false;
    std::uint64_t memory_gb = 0;
};

// `data_directory` is the application data directory (or why it has none).
std::expected<AssistantStatus, std::string> assistant_status_snapshot(
    LocalModels& models, assistant::Assistant& assistant,
    const std::expected<std::filesystem::path, std::string>& data_directory);

void emit_assistant_status(const command::Events& events, const AssistantStatus& status);

// Stores a download's state and tells every window; failures are ignored.
void publish_download_progress(LocalModels& models, assistant::Assistant& assistant, const command::Events& events,
                               const std::expected<std::filesystem::path, std::string>& data_directory,
                               const ModelStatus& status);

// A fresh snapshot to every window; failures are ignored.
void publish_status(LocalModels& models, assistant::Assistant& assistant, const command::Events& events,
                    const std::expected<std::filesystem::path, std::string>& data_directory);

}  // namespace sorvel::local_model

namespace sorvel::model {
template <>
struct Form<local_model::ModelStatus> {
    static void write(JsonWriter& out, const local_model::ModelStatus& value);
};
template <>
struct Form<local_model::AssistantStatus> {
    static void write(JsonWriter& out, const local_model::AssistantStatus& value);
};
}  // namespace sorvel::model
