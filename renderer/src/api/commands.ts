// The native side's commands as methods, each a keyed call through the bridge: positional parameters fill the
// argument record, the reply is the map's record.
import { subscribeEvent } from "../bridge/events";
import type { CloudConfig, InstalledId } from "../records/assistantRecords";
import type { GridChange, GridFilter, GridRestoreSpec, GridSort, ResultExportRequest } from "../records/queryResult";
import type { BackendSignal } from "../records/serviceRecords";
import type { ConnectionConfig, CredentialSecrets, ImportedSource } from "../records/sourceRecords";
import type { BackupFile } from "../records/toolRecords";
import type { PortableProject, ProjectWorkspace, WorkspaceState } from "../records/workspaceRecords";
import type { ObjectDefinitionTarget } from "../sql/symbolRecords";
import { callCommand, type CommandMap } from "./commandMap";

type Args<K extends keyof CommandMap> = CommandMap[K]["args"];

/** One method per application command; positional parameters fill the argument keys in order. */
export const commands = {
  supportDiagnostics: () => callCommand("support_diagnostics", {}),
  exportSupportDiagnostics: () => callCommand("export_support_diagnostics", {}),

  aiInline: (requestId: string, provider: Args<"ai_inline">["provider"], request: Args<"ai_inline">["request"]) =>
    callCommand("ai_inline", { requestId, provider, request }),
  aiChat: (requestId: string, provider: Args<"ai_chat">["provider"], request: Args<"ai_chat">["request"]) =>
    callCommand("ai_chat", { requestId, provider, request }),
  onAiChatDelta: (handler: (delta: unknown) => void): Promise<() => void> =>
    Promise.resolve(subscribeEvent("assistant-chat-delta", handler)),

  installedAssistantStatus: () => callCommand("installed_assistant_status", {}),
  configureInstalledAssistant: (provider: InstalledId, approved: boolean, expectedRevision: number) =>
    callCommand("configure_installed_assistant", { provider, approved, expectedRevision }),
  aiCloudStatus: () => callCommand("ai_cloud_status", {}),
  configureAiCloud: (config: CloudConfig, sessionApiKey: string | null, expectedRevision: number) =>
    callCommand("configure_ai_cloud", { config, sessionApiKey, expectedRevision }),

  openConnectionHelp: (provider: string) => callCommand("open_connection_help", { provider }),
  openPasswordManagerHelp: (topic: string) => callCommand("open_password_manager_help", { topic }),
  passwordManagerStatus: (includeAgent = false) =>
    callCommand("password_manager_status", { includeAgent }),
  browseOnepassword: (request: Args<"browse_onepassword">["request"]) => callCommand("browse_onepassword", { request }),

  assistantStatus: () => callCommand("assistant_status", {}),
  downloadAssistantModel: (requestId: string, modelId: string) =>
    callCommand("download_assistant_model", { requestId, modelId }),
  removeAssistantModel: (requestId: string, modelId: string) =>
    callCommand("remove_assistant_model", { requestId, modelId }),
  cancelAssistant: (requestId: string) => callCommand("cancel_assistant", { requestId }),
  generateQuery: (requestId: string, modelId: string, request: Args<"generate_query">["request"]) =>
    callCommand("generate_query", { requestId, modelId, request }),

  projectSqlFiles: (openPaths: string[] = []) => callCommand("project_sql_files", { openPaths }),
  addProjectSqlFolder: () => callCommand("add_project_sql_folder", {}),
  removeProjectSqlFolder: (path: string) => callCommand("remove_project_sql_folder", { path }),
  readProjectSqlFile: (path: string) => callCommand("read_project_sql_file", { path }),

  loadCompletionLearning: () => callCommand("load_completion_learning", {}),
  recordCompletionSelection: (scope: string, context: string, candidate: string, selectionId: string) =>
    callCommand("record_completion_selection", { scope, context, candidate, selectionId }),
  configureCompletionLearning: (enabled: boolean | null | undefined, reset: boolean) =>
    callCommand("configure_completion_learning", { enabled, reset }),

  openSqlFile: () => callCommand("open_sql_file", {}),
  saveSqlFile: (path: string | null, sql: string, baseline: Args<"save_sql_file">["baseline"]) =>
    callCommand("save_sql_file", { path, sql, baseline }),
  copyText: (text: string) => callCommand("copy_text", { text }),
  readText: () => callCommand("read_text", {}),

  testConnection: (config: ConnectionConfig) => callCommand("test_database_connection", { config }),
  introspectSource: (config: ConnectionConfig, request: Args<"introspect_source">["request"]) => callCommand("introspect_source", { config, request }),
  objectDefinition: (config: ConnectionConfig, target: ObjectDefinitionTarget) => callCommand("get_object_definition", { config, target }),
  objectUsages: (config: ConnectionConfig, target: ObjectDefinitionTarget) => callCommand("get_object_usages", { config, target }),
  introspectTable: (config: ConnectionConfig, schema: string, table: string) =>
    callCommand("introspect_table", { config, schema, table }),
  chooseSshKey: () => callCommand("choose_ssh_key", {}),

  backupDatabase: (requestId: string, config: ConnectionConfig, options: Args<"backup_database">["options"]) =>
    callCommand("backup_database", { requestId, config, options }),
  serverActivity: (config: ConnectionConfig) => callCommand("server_activity", { config }),
  signalServerBackend: (config: ConnectionConfig, signal: BackendSignal) => callCommand("signal_server_backend", { config, signal }),
  chooseBackupFile: () => callCommand("choose_backup_file", {}),
  chooseBackupDirectory: () => callCommand("choose_backup_directory", {}),
  listBackupContents: (file: BackupFile, toolPath: string | null) =>
    callCommand("list_backup_contents", { file, toolPath }),
  cancelDatabaseTool: (requestId: string) => callCommand("cancel_database_tool", { requestId }),
  exportDdl: (config: ConnectionConfig, options: Args<"export_ddl">["options"]) => callCommand("export_ddl", { config, options }),
  exportCsv: (csv: string) => callCommand("export_csv", { csv }),

  loadCredentials: (profileId: string, config: ConnectionConfig) => callCommand("load_credentials", { profileId, config }),
  saveCredentials: (profileId: string, config: ConnectionConfig, secrets: CredentialSecrets) =>
    callCommand("save_credentials", { profileId, config, secrets }),
  deleteCredentials: (profileId: string) => callCommand("delete_credentials", { profileId }),
  importDataGripCredentials: (profileIds: string[]) =>
    callCommand("import_datagrip_credentials", { profileIds }),

  loadProfiles: () => callCommand("load_profiles", {}),
  saveProfiles: (profiles: readonly ImportedSource[]) => callCommand("save_profiles", { profiles }),
  loadWorkspace: () => callCommand("load_workspace", {}),
  saveWorkspace: (workspace: WorkspaceState) => callCommand("save_workspace", { workspace }),

  openProjectWindow: (id: string) => callCommand("open_project_window", { id }),
  switchProject: (id: string) => callCommand("switch_project", { id }),
  createProject: (project: ProjectWorkspace, separateWindow: boolean) =>
    callCommand("create_project", { project, separateWindow }),
  exportProjectPackage: (pkg: PortableProject) => callCommand("export_project_package", { package: pkg }),
  importProjectPackage: () => callCommand("import_project_package", {}),
  renameProject: (name: string) => callCommand("rename_project", { name }),
  removeProject: () => callCommand("remove_project", {}),

  requestQuit: () => callCommand("request_quit", {}),
  quitReady: (saved: boolean, requestId: number | null) =>
    callCommand("quit_ready", { saved, requestId }),

  updateStatus: () => callCommand("update_status", {}),
  checkUpdates: (automatic = false) => callCommand("check_updates", { automatic }),
  downloadUpdate: () => callCommand("download_update", {}),
  installUpdate: () => callCommand("install_update", {}),

  discoverDataGrip: () => callCommand("discover_datagrip", {}),
  importDataGripFile: (path: string | null = null) => callCommand("import_datagrip_file", { path }),
  importDataGripXml: (xml: string) => callCommand("import_datagrip_xml", { xml }),
};

export type Commands = typeof commands;

/** The shared console is addressed with null, also when a tab holds an empty id. */
export function sessionKey(sessionId: string | null | undefined): string | null {
  return sessionId ? sessionId : null;
}

/** The retain/release exchange a run carries: done by the console before the run's SQL. */
export interface ResultExchange {
  retain: string[];
  release: string[];
}

/** The commands that act on one console session, bound to its id. */
export function createDatabaseApi(sessionId: string | null | undefined) {
  const id = sessionKey(sessionId);
  return {
    connect: (config: ConnectionConfig) => callCommand("connect_database", { config, sessionId: id }),
    disconnect: () => callCommand("disconnect_database", { sessionId: id }),
    schema: (request: Args<"get_schema">["request"]) => callCommand("get_schema", { request, sessionId: id }),
    setSearchPath: (searchPath: string | null) => callCommand("set_search_path", { searchPath, sessionId: id }),
    execute: (sql: string, exchange?: ResultExchange) => callCommand("execute_query", { sql, sessionId: id, ...exchange }),
    openTable: (schema: string, table: string, exchange?: ResultExchange) =>
      callCommand("open_table", { schema, table, sessionId: id, ...exchange }),
    gridPage: (token: string, offset: number, limit: number, sort: readonly GridSort[], filters: readonly GridFilter[]) =>
      callCommand("grid_page", { token, offset, limit, sort, filters, sessionId: id }),
    refreshGridResult: (resultId: string) => callCommand("refresh_grid_result", { resultId, sessionId: id }),
    describeGridResult: (resultId: string) => callCommand("describe_grid_result", { resultId, sessionId: id }),
    restoreGridResult: (spec: GridRestoreSpec) => callCommand("restore_grid_result", { spec, sessionId: id }),
    manageGridResults: (retain: string[], release: string[]) =>
      callCommand("manage_grid_results", { retain, release, sessionId: id }),
    submitGrid: (token: string, changes: GridChange[]) => callCommand("submit_grid", { token, changes, sessionId: id }),
    transactionStatus: () => callCommand("transaction_status", { sessionId: id }),
    finishTransaction: (commit: boolean) => callCommand("finish_transaction", { commit, sessionId: id }),
    cancel: () => callCommand("cancel_query", { sessionId: id }),
    restoreDatabase: (requestId: string, config: ConnectionConfig, options: Args<"restore_database">["options"]) =>
      callCommand("restore_database", { requestId, config, options, sessionId: id }),
    exportResult: (request: ResultExportRequest) => callCommand("export_result", { request, sessionId: id }),
    cancelResultExport: (exportId: string) => callCommand("cancel_result_export", { exportId, sessionId: id }),
  };
}

export type DatabaseApi = ReturnType<typeof createDatabaseApi>;

export const closeDatabaseSession = (sessionId: string) => callCommand("close_database_session", { sessionId });
export const databaseSessionStatuses = () => callCommand("database_session_statuses", {});

/** Loaded by the database tools controller, with its own fallback sentence. */
export const schemaStructure = (config: ConnectionConfig, schema: string) =>
  callCommand("schema_structure", { config, schema }, "Could not load the schema structure.");
