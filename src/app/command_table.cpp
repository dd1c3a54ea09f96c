/*
 * Maps command names to the code that runs them. An incoming call goes from the handler to a
 * lookup by name and then to the matched entry's start function, which names the argument kinds
 * and their keys, binds the application parts the body needs, and picks how the body runs: in
 * place, as a task on the workers, or as a task on its console's connection thread. The table is a
 * compile-time constant and holds no state. What commands share lives in the application, which
 * has to outlive the tasks because they keep a reference to it.
 */
#include "app/command_table.hpp"

#include <algorithm>
#include <array>
#include <functional>

#include "app/command_runner.hpp"
#include "coordination/coordination.hpp"
#include "ai/dispatch/dispatch.hpp"
#include "ipc/assistant/ai_chat.hpp"
#include "ipc/assistant/ai_inline.hpp"
#include "ipc/assistant/ai_cloud.hpp"
#include "ipc/assistant/generate_query.hpp"
#include "ipc/assistant/installed_assistants.hpp"
#include "ipc/assistant/local_models.hpp"
#include "ipc/catalog.hpp"
#include "ipc/completion_learning.hpp"
#include "ipc/connections.hpp"
#include "ipc/database_tools.hpp"
#include "ipc/files.hpp"
#include "ipc/imports.hpp"
#include "ipc/lifecycle.hpp"
#include "ipc/password_manager.hpp"
#include "ipc/workspace/credential_commands.hpp"
#include "ipc/workspace/profile_commands.hpp"
#include "ipc/workspace/project_commands.hpp"
#include "ipc/workspace/project_package_commands.hpp"
#include "ipc/workspace/workspace_commands.hpp"
#include "ipc/queries.hpp"
#include "ipc/transfers.hpp"
#include "ipc/update_commands.hpp"
#include "model/opaque_record.hpp"
#include "model/workspace.hpp"

namespace sorvel::app {

namespace {

using namespace command::args;
using model::OpaqueRecord;
using model::RecordShape;

// Records whose readers their subsystems provide; until then their JSON kind is checked.
// Records read through their JSON form.
template <class T>
struct FormRecord {
    using value_type = T;
    static constexpr bool optional = false;
    // The conversion and its error are left to the model reader for T; this wrapper only gives T
    // the shape the argument decoder expects. A body therefore receives a finished T and not raw
    // JSON.
    static ReadResult<value_type> read(const Json& v) { return model::read_json_value<T>(v); }
};

using Provider = FormRecord<ai::Provider>;
using InlineRequest = Record<ai::InlineRequest>;
using ChatRequest = FormRecord<ai::ChatRequest>;
using CloudConfig = Record<ai::CloudConfig>;
using QueryRequest = Record<query_builder::QueryRequest>;
using ConnectionConfig = Record<model::ConnectionConfig>;
using BrowseRequest = Record<secret_sources::BrowseRequest>;
using CatalogLoadRequest = Optional<Record<catalog::CatalogLoadRequest>>;
using ObjectDefinitionTarget = Record<definitions::ObjectDefinitionTarget>;
using BackendSignal = Record<database::BackendSignal>;
using GridSorts = RecordList<grid::GridSort>;
using GridFilters = Optional<RecordList<grid::GridFilter>>;
using GridChanges = RecordList<model::GridChange>;
using GridRestoreSpec = Record<model::GridRestoreSpec>;
using ResultExportRequest = Record<grid::ResultExportRequest>;
using DdlExportOptions = Record<pg_tools::DdlExportOptions>;
using BackupOptions = Record<pg_tools::BackupOptions>;
using BackupFile = Record<pg_tools::BackupFile>;
using RestoreOptions = Record<pg_tools::RestoreOptions>;
using ImportedSources = RecordList<model::ImportedSource>;
using WorkspaceState = Record<model::WorkspaceState>;
using ProjectWorkspace = Record<model::ProjectWorkspace>;
using SqlFileBaseline = Optional<Record<project_sql::SqlFileBaseline>>;
using PortableProject = Record<workspace::PortableProject>;

// Argument kind for the name of an installed assistant. The value handed to the body is one of the
// names listed below; a failed read ends the call with an error reply before the body starts.
struct InstalledProvider {
    using value_type = std::string;
    static constexpr bool optional = false;
    static ReadResult<value_type> read(const Json& v) {
        static constexpr std::string_view names[] = {"codex", "gemini", "claude"};
        auto index = model::read_enum(v, names);
        if (!index) return std::unexpected(index.error());
        // The text is taken from the list by position and not from the JSON: index 1 gives
        // "gemini". Copying it into a std::string gives the task a value that does not depend on
        // the call's JSON.
        return std::string(names[*index]);
    }
};

// Makes the secret_sources reader usable as an argument kind, so secrets are decoded by the
// subsystem that defines their type, and a failed read is answered before the credential command's
// body runs.
struct CredentialSecrets {
    using value_type = secret_sources::CredentialSecrets;
    static constexpr bool optional = false;
    static ReadResult<value_type> read(const Json& v) { return secret_sources::read_credential_secrets(v); }
};

// What the project, workspace and credential commands work on.
ipc::WorkspaceParts workspace_parts(Application& a) {
    // The braces fill the bundle by position, so a part added or moved in its type must be added
    // or moved here as well. The bundle is built on the thread that starts the command, before the
    // task is spawned, and the task then keeps its own copy.
    return {a.state().project_windows, a.shell_windows(), a.state().authorized_sql_paths,
            ipc::project_file_check(a.state().project_sql_folders, a.config()),
            ipc::project_folders_removal(a.state().project_sql_folders, a.config())};
}

// Bundles two state objects so that the diagnostics, status and model commands bind one part
// instead of two references.
ipc::LocalModelParts local_model_parts(Application& a) { return {a.state().local_models, a.state().assistant}; }
// Also filled by position, and the order differs from local_model_parts: here the assistant state
// comes before the local models, with the project windows ahead of both.
ipc::QueryBuilderParts query_builder_parts(Application& a) {
    return {a.state().project_windows, a.state().assistant, a.state().local_models};
}

// In each entry the kinds and the keys pair up by position: the first kind decodes the value under
// the first key, and the body receives the values in that order. A surplus key does not compile,
// but a missing one does and leaves the last kind with an empty key. Entries marked Runs::main use
// run_in_place, whose body runs on the calling thread; the Runs::task entries spawn. The lambdas
// capture nothing and get the application at call time, which lets the table be a constant.
constexpr CommandSpec commands[] = {
    {"support_diagnostics", Runs::task, false,
     [](Application& a, command::CommandCall& c) {
         // with_parts puts the bundle between the context and the decoded arguments. With no
         // argument kinds, as here, the body is called with just the context and the bundle.
         spawn_task<>(a, c, {}, with_parts(ipc::support_diagnostics, local_model_parts(a)));
     }},
    {"export_support_diagnostics", Runs::task, false,
     [](Application& a, command::CommandCall& c) {
         spawn_task<>(a, c, {}, with_parts(ipc::export_support_diagnostics, local_model_parts(a)));
     }},
    {"open_connection_help", Runs::task, false,
     [](Application& a, command::CommandCall& c) { spawn_task<Text>(a, c, {"provider"}, ipc::open_connection_help); }},
    {"open_password_manager_help", Runs::task, false,
     [](Application& a, command::CommandCall& c) { spawn_task<Text>(a, c, {"topic"}, ipc::open_password_manager_help); }},
    {"password_manager_status", Runs::task, false,
     [](Application& a, command::CommandCall& c) { spawn_task<Bool>(a, c, {"includeAgent"}, ipc::password_manager_status); }},
    {"browse_onepassword", Runs::task, false,
     [](Application& a, command::CommandCall& c) { spawn_task<BrowseRequest>(a, c, {"request"}, ipc::browse_onepassword); }},
    {"ai_inline", Runs::task, true,
     [](Application& a, command::CommandCall& c) {
         // with_parts takes and stores its parts by value, so long-lived state is wrapped in
         // std::ref; without it the closure would try to hold a copy and the command would not
         // work on the shared object. In the call, the bound parts come before the three decoded
         // values.
         spawn_task<Text, Provider, InlineRequest>(
             a, c, {"requestId", "provider", "request"},
             with_parts(ipc::ai_inline, std::ref(a.state().project_windows), std::ref(a.state().assistant),
                        std::ref(a.state().cloud_state), std::ref(a.state().local_models)));
     }},
    {"ai_chat", Runs::task, true,
     [](Application& a, command::CommandCall& c) {
         // Same keys as ai_inline, but the request is decoded as a chat request and the body also
         // gets the grants, placed between the cloud state and the local models. The order of the
         // parts must match the body's parameters.
         spawn_task<Text, Provider, ChatRequest>(
             a, c, {"requestId", "provider", "request"},
             with_parts(ipc::ai_chat, std::ref(a.state().project_windows), std::ref(a.state().assistant),
                        std::ref(a.state().cloud_state), std::ref(a.state().grants),
                        std::ref(a.state().local_models)));
     }},
    {"installed_assistant_status", Runs::task, false,
     [](Application& a, command::CommandCall& c) {
         spawn_task<>(a, c, {}, with_parts(ipc::installed_assistant_status, std::ref(a.state().grants)));
     }},
    {"configure_installed_assistant", Runs::task, false,
     [](Application& a, command::CommandCall& c) {
         // The provider is read by InstalledProvider here, while the chat commands read theirs
         // with the Provider form. These are separate readers, so a new installed assistant has to
         // be added to the name list in InstalledProvider too.
         spawn_task<InstalledProvider, Bool, U64>(a, c, {"provider", "approved", "expectedRevision"},
                                                  with_parts(ipc::configure_installed_assistant, std::ref(a.state().grants)));
     }},
    {"ai_cloud_status", Runs::task, false,
     [](Application& a, command::CommandCall& c) {
         spawn_task<>(a, c, {}, with_parts(ipc::ai_cloud_status, std::ref(a.state().cloud_state)));
     }},
    {"configure_ai_cloud", Runs::task, false,
     [](Application& a, command::CommandCall& c) {
         // The session key travels as an argument of its own and not within the config argument,
         // in line with the cloud state, which keeps the key apart from the cached configuration.
         spawn_task<CloudConfig, OptText, U64>(a, c, {"config", "sessionApiKey", "expectedRevision"},
                                               with_parts(ipc::configure_ai_cloud, std::ref(a.state().cloud_state)));
     }},
    {"assistant_status", Runs::task, false,
     [](Application& a, command::CommandCall& c) {
         spawn_task<>(a, c, {}, with_parts(ipc::assistant_status, local_model_parts(a)));
     }},
    {"download_assistant_model", Runs::task, true,
     [](Application& a, command::CommandCall& c) {
         // The bundle includes the assistant state, and cancel_assistant is bound to that same
         // object and takes an id under the same key. Keep both in step when changing how a
         // request is identified.
         spawn_task<Text, Text>(a, c, {"requestId", "modelId"},
                                with_parts(ipc::download_assistant_model, local_model_parts(a)));
     }},
    {"remove_assistant_model", Runs::task, true,
     [](Application& a, command::CommandCall& c) {
         spawn_task<Text, Text>(a, c, {"requestId", "modelId"},
                                with_parts(ipc::remove_assistant_model, local_model_parts(a)));
     }},
    {"cancel_assistant", Runs::main, true,
     [](Application& a, command::CommandCall& c) { run_in_place<Text>(a, c, {"requestId"}, with_parts(ipc::cancel_assistant, std::ref(a.state().assistant))); }},
    {"generate_query", Runs::task, true,
     [](Application& a, command::CommandCall& c) {
         // The bundle carries the project windows as well as the two model states, unlike the one
         // used for downloading and removing models.
         spawn_task<Text, Text, QueryRequest>(a, c, {"requestId", "modelId", "request"},
                                              with_parts(ipc::generate_query, query_builder_parts(a)));
     }},
    {"connect_database", Runs::task, true,
     [](Application& a, command::CommandCall& c) {
         // Starts on the workers: the connection's own thread can only serve as a home once a
         // connection is open, which need not be so for a connect.
         spawn_task<OptText, ConnectionConfig>(a, c, {"sessionId", "config"}, with_parts(ipc::connect_database, std::ref(a.state().project_windows)));
     }},
    {"test_database_connection", Runs::task, false,
     [](Application& a, command::CommandCall& c) { spawn_task<ConnectionConfig>(a, c, {"config"}, ipc::test_database_connection); }},
    {"disconnect_database", Runs::task, true,
     [](Application& a, command::CommandCall& c) { spawn_task<OptText>(a, c, {"sessionId"}, with_parts(ipc::disconnect_database, std::ref(a.state().project_windows))); }},
    {"close_database_session", Runs::task, true,
     [](Application& a, command::CommandCall& c) { spawn_task<Text>(a, c, {"sessionId"}, with_parts(ipc::close_database_session, std::ref(a.state().project_windows))); }},
    {"database_session_statuses", Runs::task, true,
     [](Application& a, command::CommandCall& c) { spawn_task<>(a, c, {}, with_parts(ipc::database_session_statuses, std::ref(a.state().project_windows))); }},
    {"get_schema", Runs::task, true,
     [](Application& a, command::CommandCall& c) {
         // CatalogLoadRequest wraps its record in Optional, though the alias name does not show
         // it. Both get_schema and introspect_source therefore have to accept a call without a
         // load request.
         spawn_task<OptText, CatalogLoadRequest>(a, c, {"sessionId", "request"},
                                                 with_parts(ipc::get_schema, std::ref(a.state().project_windows)));
     }},
    {"set_search_path", Runs::task, true,
     [](Application& a, command::CommandCall& c) {
         spawn_task<OptText, OptText>(a, c, {"sessionId", "searchPath"},
                                      with_parts(ipc::set_search_path, std::ref(a.state().project_windows)));
     }},
    {"get_object_definition", Runs::task, false,
     [](Application& a, command::CommandCall& c) {
         // Takes a whole connection config instead of a session id and binds no shared state, so
         // the body is handed nothing through which to reach the open sessions. The entries from
         // here through introspect_table all have this form.
         spawn_task<ConnectionConfig, ObjectDefinitionTarget>(a, c, {"config", "target"}, ipc::get_object_definition);
     }},
    {"schema_structure", Runs::task, false,
     [](Application& a, command::CommandCall& c) { spawn_task<ConnectionConfig, Text>(a, c, {"config", "schema"}, ipc::schema_structure); }},
    {"server_activity", Runs::task, false,
     [](Application& a, command::CommandCall& c) { spawn_task<ConnectionConfig>(a, c, {"config"}, ipc::server_activity); }},
    {"signal_server_backend", Runs::task, false,
     [](Application& a, command::CommandCall& c) {
         spawn_task<ConnectionConfig, BackendSignal>(a, c, {"config", "signal"}, ipc::signal_server_backend);
     }},
    {"get_object_usages", Runs::task, false,
     [](Application& a, command::CommandCall& c) {
         spawn_task<ConnectionConfig, ObjectDefinitionTarget>(a, c, {"config", "target"}, ipc::get_object_usages);
     }},
    {"introspect_source", Runs::task, false,
     [](Application& a, command::CommandCall& c) {
         spawn_task<ConnectionConfig, CatalogLoadRequest>(a, c, {"config", "request"}, ipc::introspect_source);
     }},
    {"introspect_table", Runs::task, false,
     [](Application& a, command::CommandCall& c) {
         spawn_task<ConnectionConfig, Text, Text>(a, c, {"config", "schema", "table"}, ipc::introspect_table);
     }},
    {"execute_query", Runs::task, true,
     [](Application& a, command::CommandCall& c) {
         // The session id is decoded twice: before the spawn, to find the connection's thread, and
         // again in the task with the other arguments. It has to stay first and of kind OptText,
         // or the assertion in spawn_console_task stops the build. If the early read fails, the
         // task still starts on the workers and gives the error reply.
         spawn_console_task<OptText, Text, OptTextList, OptTextList>(a, c, {"sessionId", "sql", "retain", "release"},
                                                                   with_parts(ipc::execute_query, std::ref(a.state().project_windows)));
     }},
    {"grid_page", Runs::task, true,
     [](Application& a, command::CommandCall& c) {
         // The offset is read as 64 bits and the limit as 32, so 4294967296 can be an offset but
         // does not fit in a limit. The filters are an optional kind while the sort list is not,
         // so only the filters may be left out.
         spawn_console_task<OptText, Text, U64, U32, GridSorts, GridFilters>(
             a, c, {"sessionId", "token", "offset", "limit", "sort", "filters"},
             with_parts(ipc::grid_page, std::ref(a.state().project_windows)));
     }},
    {"manage_grid_results", Runs::task, true,
     [](Application& a, command::CommandCall& c) {
         // Sent just before a run: started where the run's command starts, it is not held up by the workers.
         spawn_console_task<OptText, TextList, TextList>(a, c, {"sessionId", "retain", "release"}, with_parts(ipc::manage_grid_results, std::ref(a.state().project_windows)));
     }},
    {"refresh_grid_result", Runs::task, true,
     [](Application& a, command::CommandCall& c) {
         // Although it takes a session id, this runs through spawn_task and so starts on the
         // workers. Do not count on its order relative to commands that start on the connection's
         // thread.
         spawn_task<OptText, Text>(a, c, {"sessionId", "resultId"},
                                   with_parts(ipc::refresh_grid_result, std::ref(a.state().project_windows)));
     }},
    {"describe_grid_result", Runs::task, true,
     [](Application& a, command::CommandCall& c) {
         spawn_task<OptText, Text>(a, c, {"sessionId", "resultId"},
                                   with_parts(ipc::describe_grid_result, std::ref(a.state().project_windows)));
     }},
    {"restore_grid_result", Runs::task, true,
     [](Application& a, command::CommandCall& c) {
         spawn_task<OptText, GridRestoreSpec>(a, c, {"sessionId", "spec"},
                                              with_parts(ipc::restore_grid_result, std::ref(a.state().project_windows)));
     }},
    {"open_table", Runs::task, true,
     [](Application& a, command::CommandCall& c) {
         // The retain and release lists follow the schema and table and are optional, as in
         // execute_query; manage_grid_results takes the same two lists as required ones.
         spawn_console_task<OptText, Text, Text, OptTextList, OptTextList>(a, c, {"sessionId", "schema", "table", "retain", "release"},
                                                                         with_parts(ipc::open_table, std::ref(a.state().project_windows)));
     }},
    {"submit_grid", Runs::task, true,
     [](Application& a, command::CommandCall& c) {
         // The whole list of changes is decoded before the body starts, so one unreadable change
         // fails the call before any of the others is submitted.
         spawn_task<OptText, Text, GridChanges>(a, c, {"sessionId", "token", "changes"},
                                                with_parts(ipc::submit_grid, std::ref(a.state().project_windows)));
     }},
    {"transaction_status", Runs::task, true,
     [](Application& a, command::CommandCall& c) { spawn_console_task<OptText>(a, c, {"sessionId"}, with_parts(ipc::transaction_status, std::ref(a.state().project_windows))); }},
    {"finish_transaction", Runs::task, true,
     [](Application& a, command::CommandCall& c) { spawn_console_task<OptText, Bool>(a, c, {"sessionId", "commit"}, with_parts(ipc::finish_transaction, std::ref(a.state().project_windows))); }},
    {"cancel_query", Runs::task, true,
     [](Application& a, command::CommandCall& c) { spawn_task<OptText>(a, c, {"sessionId"}, with_parts(ipc::cancel_query, std::ref(a.state().project_windows))); }},
    {"export_csv", Runs::task, false,
     [](Application& a, command::CommandCall& c) { spawn_task<Text>(a, c, {"csv"}, ipc::export_csv); }},
    {"export_result", Runs::task, true,
     [](Application& a, command::CommandCall& c) {
         spawn_task<OptText, ResultExportRequest>(a, c, {"sessionId", "request"},
                                                  with_parts(ipc::export_result, std::ref(a.state().project_windows)));
     }},
    {"cancel_result_export", Runs::main, true,
     [](Application& a, command::CommandCall& c) {
         // run_in_place moves the reply channel into the body, which then has to answer by itself,
         // whereas a task's body returns its outcome and the wrapper sends it. Running on the
         // calling thread also means a cancel does not wait for a free worker.
         run_in_place<OptText, Text>(a, c, {"sessionId", "exportId"}, with_parts(ipc::cancel_result_export, std::ref(a.state().project_windows)));
     }},
    {"export_ddl", Runs::task, false,
     [](Application& a, command::CommandCall& c) {
         spawn_task<ConnectionConfig, DdlExportOptions>(a, c, {"config", "options"}, ipc::export_ddl);
     }},
    {"backup_database", Runs::task, true,
     [](Application& a, command::CommandCall& c) {
         // The tool operations state is the link to cancel_database_tool, which is bound to the
         // same object and takes its id under the same key.
         spawn_task<Text, ConnectionConfig, BackupOptions>(a, c, {"requestId", "config", "options"},
                                                           with_parts(ipc::backup_database, std::ref(a.state().tool_operations)));
     }},
    {"choose_backup_file", Runs::task, false,
     [](Application& a, command::CommandCall& c) {
         // Both choosers, list_backup_contents and restore_database are bound to the same
         // authorized_backup_paths object, so what one call leaves there can be seen by a later
         // one.
         spawn_task<>(a, c, {}, with_parts(ipc::choose_backup_file, std::ref(a.state().authorized_backup_paths)));
     }},
    {"choose_backup_directory", Runs::task, false,
     [](Application& a, command::CommandCall& c) {
         spawn_task<>(a, c, {}, with_parts(ipc::choose_backup_directory, std::ref(a.state().authorized_backup_paths)));
     }},
    {"list_backup_contents", Runs::task, false,
     [](Application& a, command::CommandCall& c) {
         spawn_task<BackupFile, OptText>(a, c, {"file", "toolPath"},
                                         with_parts(ipc::list_backup_contents, std::ref(a.state().authorized_backup_paths)));
     }},
    {"restore_database", Runs::task, true,
     [](Application& a, command::CommandCall& c) {
         // Unlike backup_database, this body also gets the authorized paths and the project
         // windows. The three references come first, in the order of its parameters, then the
         // three decoded arguments.
         spawn_task<Text, ConnectionConfig, RestoreOptions>(
             a, c, {"requestId", "config", "options"},
             with_parts(ipc::restore_database, std::ref(a.state().tool_operations), std::ref(a.state().authorized_backup_paths),
                        std::ref(a.state().project_windows)));
     }},
    {"cancel_database_tool", Runs::main, true,
     [](Application& a, command::CommandCall& c) { run_in_place<Text>(a, c, {"requestId"}, with_parts(ipc::cancel_database_tool, std::ref(a.state().tool_operations))); }},
    {"choose_ssh_key", Runs::task, false,
     [](Application& a, command::CommandCall& c) { spawn_task<>(a, c, {}, ipc::choose_ssh_key); }},
    {"load_profiles", Runs::task, false,
     [](Application& a, command::CommandCall& c) { spawn_task<>(a, c, {}, with_parts(ipc::load_profiles, std::ref(a.state().project_windows))); }},
    {"save_profiles", Runs::task, false,
     [](Application& a, command::CommandCall& c) { spawn_task<ImportedSources>(a, c, {"profiles"}, with_parts(ipc::save_profiles, std::ref(a.state().project_windows))); }},
    {"load_workspace", Runs::task, true,
     [](Application& a, command::CommandCall& c) {
         // The bundle is held by value, but the startup import error is bound by reference, so the
         // body sees it as it is when the task runs and not as it was when the command was
         // started.
         spawn_task<>(a, c, {}, with_parts(ipc::load_workspace, workspace_parts(a), std::ref(a.state().startup_import_error)));
     }},
    {"load_completion_learning", Runs::task, false,
     [](Application& a, command::CommandCall& c) {
         spawn_task<>(a, c, {}, with_parts(ipc::load_completion_learning, std::ref(a.state().completion_learning)));
     }},
    {"record_completion_selection", Runs::task, false,
     [](Application& a, command::CommandCall& c) {
         // All four arguments have the same kind, so swapped keys would still compile and decode.
         // Only the order written here keeps each text matched to the body's parameter.
         spawn_task<Text, Text, Text, Text>(a, c, {"scope", "context", "candidate", "selectionId"},
                                            with_parts(ipc::record_completion_selection, std::ref(a.state().completion_learning)));
     }},
    {"configure_completion_learning", Runs::task, false,
     [](Application& a, command::CommandCall& c) {
         // The enabled value is an optional kind and reset is not, so a caller can send reset
         // alone and the body must cope with having no word on enabled.
         spawn_task<OptBool, Bool>(a, c, {"enabled", "reset"},
                                   with_parts(ipc::configure_completion_learning, std::ref(a.state().completion_learning)));
     }},
    {"save_workspace", Runs::task, true,
     [](Application& a, command::CommandCall& c) {
         spawn_task<WorkspaceState>(a, c, {"workspace"}, with_parts(ipc::save_workspace, workspace_parts(a)));
     }},
    {"load_credentials", Runs::task, true,
     [](Application& a, command::CommandCall& c) {
         spawn_task<Text, ConnectionConfig>(a, c, {"profileId", "config"}, with_parts(ipc::load_credentials, workspace_parts(a)));
     }},
    {"save_credentials", Runs::task, true,
     [](Application& a, command::CommandCall& c) {
         spawn_task<Text, ConnectionConfig, CredentialSecrets>(a, c, {"profileId", "config", "secrets"},
                                                               with_parts(ipc::save_credentials, workspace_parts(a)));
     }},
    {"delete_credentials", Runs::task, true,
     [](Application& a, command::CommandCall& c) {
         spawn_task<Text>(a, c, {"profileId"}, with_parts(ipc::delete_credentials, workspace_parts(a)));
     }},
    {"open_project_window", Runs::task, true,
     [](Application& a, command::CommandCall& c) {
         spawn_task<Text>(a, c, {"id"}, with_parts(ipc::open_project_window, workspace_parts(a)));
     }},
    {"switch_project", Runs::task, true,
     [](Application& a, command::CommandCall& c) {
         spawn_task<Text>(a, c, {"id"}, with_parts(ipc::switch_project, workspace_parts(a)));
     }},
    {"create_project", Runs::task, true,
     [](Application& a, command::CommandCall& c) {
         spawn_task<ProjectWorkspace, Bool>(a, c, {"project", "separateWindow"},
                                            with_parts(ipc::create_project, workspace_parts(a)));
     }},
    {"rename_project", Runs::task, true,
     [](Application& a, command::CommandCall& c) {
         spawn_task<Text>(a, c, {"name"}, with_parts(ipc::rename_project, workspace_parts(a)));
     }},
    {"remove_project", Runs::task, true,
     [](Application& a, command::CommandCall& c) {
         // broker_keyring() is called while the command is being started, and its result is stored
         // in the task next to the bundle, so it reaches the body as the second bound part.
         spawn_task<>(a, c, {}, with_parts(ipc::remove_project, workspace_parts(a), ipc::broker_keyring()));
     }},
    {"request_quit", Runs::main, false,
     [](Application& a, command::CommandCall& c) { run_in_place<>(a, c, {}, with_parts(ipc::request_quit, a.coordination_scope())); }},
    {"quit_ready", Runs::task, true,
     [](Application& a, command::CommandCall& c) { spawn_task<Bool, OptU64>(a, c, {"saved", "requestId"}, with_parts(coordination::quit_ready, a.coordination_scope())); }},
    {"update_status", Runs::main, false,
     [](Application& a, command::CommandCall& c) { run_in_place<>(a, c, {}, with_parts(ipc::update_status, std::ref(a.state().updates))); }},
    {"check_updates", Runs::task, false,
     [](Application& a, command::CommandCall& c) {
         // The coordination scope is a temporary made for this call, so it is bound by value and
         // the task keeps its own copy. std::ref is for the state objects that live as long as the
         // application.
         spawn_task<OptBool>(a, c, {"automatic"}, with_parts(ipc::check_updates, a.coordination_scope()));
     }},
    {"download_update", Runs::task, false,
     [](Application& a, command::CommandCall& c) { spawn_task<>(a, c, {}, with_parts(ipc::download_update, a.coordination_scope())); }},
    {"install_update", Runs::main, false,
     [](Application& a, command::CommandCall& c) { run_in_place<>(a, c, {}, with_parts(ipc::install_update, a.coordination_scope())); }},
    {"discover_datagrip", Runs::task, false,
     [](Application& a, command::CommandCall& c) {
         // The file import below is bound to the same discovered paths, so it can see what an
         // earlier discovery left there. The XML import takes the text itself and needs no shared
         // state.
         spawn_task<>(a, c, {}, with_parts(ipc::discover_datagrip, std::ref(a.state().discovered_datagrip_paths)));
     }},
    {"import_datagrip_credentials", Runs::task, true,
     [](Application& a, command::CommandCall& c) {
         spawn_task<TextList>(a, c, {"profileIds"}, with_parts(ipc::import_datagrip_credentials, std::ref(a.state().project_windows)));
     }},
    {"import_datagrip_file", Runs::task, false,
     [](Application& a, command::CommandCall& c) {
         spawn_task<OptText>(a, c, {"path"}, with_parts(ipc::import_datagrip_file, std::ref(a.state().discovered_datagrip_paths)));
     }},
    {"import_datagrip_xml", Runs::task, false,
     [](Application& a, command::CommandCall& c) { spawn_task<Text>(a, c, {"xml"}, ipc::import_datagrip_xml); }},
    {"project_sql_files", Runs::task, true,
     [](Application& a, command::CommandCall& c) {
         spawn_task<OptTextList>(a, c, {"openPaths"}, with_parts(ipc::project_sql_files, std::ref(a.state().project_windows),
                                                                 std::ref(a.state().project_sql_folders)));
     }},
    {"add_project_sql_folder", Runs::task, true,
     [](Application& a, command::CommandCall& c) {
         spawn_task<>(a, c, {}, with_parts(ipc::add_project_sql_folder, std::ref(a.state().project_windows),
                                           std::ref(a.state().project_sql_folders)));
     }},
    {"remove_project_sql_folder", Runs::task, true,
     [](Application& a, command::CommandCall& c) {
         spawn_task<Text>(a, c, {"path"}, with_parts(ipc::remove_project_sql_folder, std::ref(a.state().project_windows),
                                                     std::ref(a.state().project_sql_folders)));
     }},
    {"read_project_sql_file", Runs::task, true,
     [](Application& a, command::CommandCall& c) {
         // The third part is the same authorized_sql_paths object that open_sql_file,
         // save_sql_file and the workspace bundle use, so a path recorded through one of them is
         // visible to the others.
         spawn_task<Text>(a, c, {"path"}, with_parts(ipc::read_project_sql_file, std::ref(a.state().project_windows),
                                                     std::ref(a.state().project_sql_folders),
                                                     std::ref(a.state().authorized_sql_paths)));
     }},
    {"open_sql_file", Runs::task, false,
     [](Application& a, command::CommandCall& c) {
         spawn_task<>(a, c, {}, with_parts(ipc::open_sql_file, std::ref(a.state().authorized_sql_paths)));
     }},
    {"export_project_package", Runs::task, false,
     [](Application& a, command::CommandCall& c) {
         spawn_task<PortableProject>(a, c, {"package"}, ipc::export_project_package);
     }},
    {"import_project_package", Runs::task, false,
     [](Application& a, command::CommandCall& c) { spawn_task<>(a, c, {}, ipc::import_project_package); }},
    {"save_sql_file", Runs::task, true,
     [](Application& a, command::CommandCall& c) {
         // The path and the baseline are optional kinds and only the SQL text is required, so the
         // body has to handle a save that names no file and one that brings no baseline.
         spawn_task<OptText, Text, SqlFileBaseline>(
             a, c, {"path", "sql", "baseline"},
             with_parts(ipc::save_sql_file, std::ref(a.state().project_windows), std::ref(a.state().project_sql_folders),
                        std::ref(a.state().authorized_sql_paths)));
     }},
    {"copy_text", Runs::main, false,
     [](Application& a, command::CommandCall& c) { run_in_place<Text>(a, c, {"text"}, ipc::copy_text); }},
    {"read_text", Runs::main, false,
     [](Application& a, command::CommandCall& c) { run_in_place<>(a, c, {}, ipc::read_text); }},
};

// Adding or removing an entry means changing this number as well: one more command makes it 89. It
// catches an entry lost or doubled by accident, but not a repeated name when the total is still
// right.
static_assert(std::size(commands) == 88);

// Commands bucketed by name length, so a name of another length is rejected unseen.
struct ByLength {
    // The index is the length of the name: "ai_chat" has 7 characters and sits in buckets[7]. The
    // pointers lead into the static table, whose entries do not move, so they stay valid.
    std::array<std::vector<const CommandSpec*>, 64> buckets;
    ByLength() {
        // The bucket index is not checked here, so each command name must be shorter than 64
        // characters; configure_installed_assistant, among the longest, has 29. Entries keep their
        // table order within a bucket, so of two equal names the first would be found.
        for (const auto& spec : commands) buckets[spec.name.size()].push_back(&spec);
    }
};

}  // namespace

// The span refers to the static table, so callers may keep it, or pointers to its entries, for the
// whole run.
std::span<const CommandSpec> command_table() { return commands; }

// Returns the table's own entry, or null for an unknown name. Only names of the same length are
// compared, and the match is exact, including case. For "ping" the bucket for length 4 is empty,
// so the answer is null without a single comparison.
const CommandSpec* find_command(std::string_view name) {
    // Built by the first call, and only once even when several threads arrive together, as C++
    // guarantees for local statics. Afterwards it is only read, so lookups need no lock.
    static const ByLength index;
    // Keeps the access below in range: 64 is the first length without a bucket. An empty name gets
    // past this test, finds bucket 0 empty and ends as unknown.
    if (name.size() >= index.buckets.size()) return nullptr;
    for (const auto* spec : index.buckets[name.size()]) {
        if (spec->name == name) return spec;
    }
    return nullptr;
}

// False means only that the name is unknown; the call is then untouched and its reply is still the
// caller's to send. True means the command was started, not that it succeeded: a task may still be
// running, and its failure arrives through the reply.
bool invoke_handler(Application& app, command::CommandCall& call) {
    const auto* spec = find_command(call.name);
    if (!spec) return false;
    // Starting a command moves the call, or at least its reply channel, out of the caller's
    // object, so call must not be used after this line.
    spec->start(app, call);
    return true;
}

// Both functions search the same constant table, so a name that known accepts is one that invoke
// will start. invoke keeps a reference to the application, so the handler must not be used after
// the application is gone; known needs no application at all.
command::CommandHandler command_handler(Application& app) {
    return {
        .known = [](std::string_view name) { return find_command(name) != nullptr; },
        .invoke = [&app](command::CommandCall& call) { return invoke_handler(app, call); },
    };
}

}  // namespace sorvel::app
