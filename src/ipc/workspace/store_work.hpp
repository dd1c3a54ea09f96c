#pragma once

// What the workspace, project and profile commands share: the two store
// paths, and a record or a store sentence as the command's reply.

#include <expected>
#include <string>

#include "command/app_config.hpp"
#include "command/command.hpp"
#include "model/json_form.hpp"
#include "workspace/project_changes.hpp"
#include "workspace/store.hpp"

namespace sorvel::ipc {

inline std::expected<workspace::WorkspaceFiles, std::string> workspace_files(const command::AppConfig& config) {
    auto projects = workspace::projects_file_path(config);
    if (!projects) return std::unexpected(std::move(projects.error()));
    auto connections = workspace::connection_profiles_path(config);
    if (!connections) return std::unexpected(std::move(connections.error()));
    return workspace::WorkspaceFiles{std::move(*projects), std::move(*connections)};
}

// The record in its compact form, or the sentence.
template <class T>
command::CommandOutcome record_reply(const std::expected<T, std::string>& value) {
    if (!value) return command::fail(value.error());
    return command::ReplyJson::parse(model::write_json(*value, model::JsonStyle::compact));
}

}  // namespace sorvel::ipc
