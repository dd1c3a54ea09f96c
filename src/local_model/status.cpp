/*
 * Builds one status snapshot for the offered models, sends it as an event to all targets, and
 * writes it as JSON. A progress report is first stored in `download_states`, then a new snapshot
 * is taken, so an event carries the whole list and not just the model that changed. The snapshot
 * merges those stored states with what is on disk and adds whether an assistant request is
 * running.
 */
#include "local_model/status.hpp"

#include "local_model/state.hpp"
#include "local_model/storage.hpp"

namespace sorvel::local_model {

std::expected<AssistantStatus, std::string> assistant_status_snapshot(
    LocalModels& models, assistant::Assistant& assistant,
    const std::expected<std::filesystem::path, std::string>& data_directory) {
    auto folder = local_models_dir(data_directory);
    if (!folder) return std::unexpected(folder.error());
    // Held until the function returns, so the slot's lock below is taken inside it, in the order
    // the state object prescribes.
    auto states = models.download_states.lock();
    if (!states) return std::unexpected(assistant_unavailable);

    AssistantStatus status;
    for (const auto& spec : models.catalog) {
        const auto stored = (*states)->find(spec.id);
        // A stored state that is not ready is used as it stands, which keeps its phase and error.
        // One that claims ready must still pass the disk check; if the file has since gone, the
        // entry is rebuilt below.
        if (stored != (*states)->end() && (!stored->second.ready || model_is_verified(*folder, spec))) {
            status.models.push_back(stored->second);
            continue;
        }
        ModelStatus from_disk;
        from_disk.spec = spec;
        from_disk.ready = model_is_verified(*folder, spec);
        // Independent of `ready`: a file that exists but fails verification gives present true,
        // phase "missing" and downloaded 0. Once verified, a 1117320768-byte model reports all
        // 1117320768 as downloaded.
        from_disk.present = is_regular_file_no_follow(*folder / spec.filename);
        from_disk.phase = from_disk.ready ? "ready" : "missing";
        from_disk.downloaded = from_disk.ready ? spec.bytes : 0;
        status.models.push_back(std::move(from_disk));
    }
    {
        auto slot = assistant.requests.lock();
        if (!slot) return std::unexpected(assistant_unavailable);
        status.busy = (*slot)->running.has_value();
    }
    status.memory_gb = system_memory_gb();
    return status;
}

void emit_assistant_status(const command::Events& events, const AssistantStatus& status) {
    events.emit(command::EventTarget::all(), assistant_status_event, model::write_json_value(status));
}

void publish_download_progress(LocalModels& models, assistant::Assistant& assistant, const command::Events& events,
                               const std::expected<std::filesystem::path, std::string>& data_directory,
                               const ModelStatus& status) {
    // The guard lives only for this statement. It must be released before publishing, because the
    // snapshot locks `download_states` again.
    if (auto states = models.download_states.lock()) (**states)[status.spec.id] = status;
    publish_status(models, assistant, events, data_directory);
}

// A failed snapshot sends no event, and the caller is not told.
void publish_status(LocalModels& models, assistant::Assistant& assistant, const command::Events& events,
                    const std::expected<std::filesystem::path, std::string>& data_directory) {
    if (auto snapshot = assistant_status_snapshot(models, assistant, data_directory)) {
        emit_assistant_status(events, *snapshot);
    }
}

}  // namespace sorvel::local_model

namespace sorvel::model {

void Form<local_model::ModelStatus>::write(JsonWriter& out, const local_model::ModelStatus& value) {
    out.begin_object();
    out.key("id");
    out.string(value.spec.id);
    out.key("label");
    out.string(value.spec.label);
    out.key("memoryGB");
    out.unsigned_integer(value.spec.memory_gb);
    out.key("bytes");
    out.unsigned_integer(value.spec.bytes);
    out.key("filename");
    out.string(value.spec.filename);
    out.key("sha256");
    out.string(value.spec.sha256);
    out.key("url");
    out.string(value.spec.url);
    out.key("present");
    out.boolean(value.present);
    out.key("ready");
    out.boolean(value.ready);
    out.key("phase");
    out.string(value.phase);
    out.key("downloaded");
    out.unsigned_integer(value.downloaded);
    // The key is written even without an error, as null, so the object's keys stay the same.
    out.key("error");
    if (value.error) {
        out.string(*value.error);
    } else {
        out.null();
    }
    out.end_object();
}

void Form<local_model::AssistantStatus>::write(JsonWriter& out, const local_model::AssistantStatus& value) {
    out.begin_object();
    out.key("models");
    out.begin_array();
    for (const auto& model : value.models) Form<local_model::ModelStatus>::write(out, model);
    out.end_array();
    out.key("busy");
    out.boolean(value.busy);
    out.key("memoryGB");
    out.unsigned_integer(value.memory_gb);
    out.end_object();
}

}  // namespace sorvel::model
