#pragma once

// The twelve state objects, one per type, created empty at start and shared
// by every command and handler for the life of the process.

#include "ai/state.hpp"
#include "assistant/state.hpp"
#include "completion_learning/state.hpp"
#include "datagrip/state.hpp"
#include "local_model/state.hpp"
#include "pg_tools/state.hpp"
#include "project_sql/state.hpp"
#include "updates/status.hpp"
#include "workspace/project_windows.hpp"

namespace sorvel::app {

struct AppState {
    explicit AppState(bool updates_offered) : updates(updates_offered) {}

    datagrip::StartupImportError startup_import_error;
    project_sql::ProjectSqlFolders project_sql_folders;
    project_sql::AuthorizedSqlPaths authorized_sql_paths;
    pg_tools::AuthorizedBackupPaths authorized_backup_paths;
    datagrip::DiscoveredDataGripPaths discovered_datagrip_paths;
    workspace::ProjectWindows project_windows;
    pg_tools::ToolOperations tool_operations;
    updates::Updates updates;
    assistant::Assistant assistant;
    local_model::LocalModels local_models;
    ai::Grants grants;
    ai::CloudState cloud_state;
    completion_learning::CompletionLearning completion_learning;
};

}  // namespace sorvel::app
