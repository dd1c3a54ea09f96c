// The native side's commands as typed methods, each a call through the bridge client.
import { callCommand, type CommandResult } from "./callCommand";
import { subscribeEvent } from "./events";

// Records the native side defines; typed loosely here and narrowed by the
// modules that own them.
type Json = unknown;
type Call<T = Json> = Promise<CommandResult<T>>;

/** One method per application command; positional parameters fill the argument keys in order. */
export const commands = {
  supportDiagnostics: (): Call => callCommand("support_diagnostics"),
  exportSupportDiagnostics: (): Call<boolean> => callCommand("export_support_diagnostics"),

  aiInline: (requestId: string, provider: Json, request: Json): Call =>
    callCommand("ai_inline", { requestId, provider, request }),
  aiChat: (requestId: string, provider: Json, request: Json): Call =>
    callCommand("ai_chat", { requestId, provider, request }),
  onAiChatDelta: (handler: (delta: Json) => void): Promise<() => void> =>
    Promise.resolve(subscribeEvent("assistant-chat-delta", handler)),

  installedAssistantStatus: (): Call => callCommand("installed_assistant_status"),
  configureInstalledAssistant: (provider: string, approved: boolean, expectedRevision: number): Call =>
    callCommand("configure_installed_assistant", { provider, approved, expectedRevision }),
  aiCloudStatus: (): Call => callCommand("ai_cloud_status"),
  configureAiCloud: (config: Json, sessionApiKey: string | null, expectedRevision: number): Call =>
    callCommand("configure_ai_cloud", { config, sessionApiKey, expectedRevision }),

  openConnectionHelp: (provider: string): Call<null> => callCommand("open_connection_help", { provider }),
  openPasswordManagerHelp: (topic: string): Call<null> => callCommand("open_password_manager_help", { topic }),
  passwordManagerStatus: (includeAgent = false): Call =>
    callCommand("password_manager_status", { includeAgent }),
  browseOnepassword: (request: Json): Call => callCommand("browse_onepassword", { request }),

  assistantStatus: (): Call => callCommand("assistant_status"),
  downloadAssistantModel: (requestId: string, modelId: string): Call<null> =>
    callCommand("download_assistant_model", { requestId, modelId }),
  removeAssistantModel: (requestId: string, modelId: string): Call<null> =>
    callCommand("remove_assistant_model", { requestId, modelId }),
  cancelAssistant: (requestId: string): Call<null> => callCommand("cancel_assistant", { requestId }),
  generateQuery: (requestId: string, modelId: string, request: Json): Call =>
    callCommand("generate_query", { requestId, modelId, request }),

  projectSqlFiles: (openPaths: string[] = []): Call => callCommand("project_sql_files", { openPaths }),
  addProjectSqlFolder: (): Call => callCommand("add_project_sql_folder"),
  removeProjectSqlFolder: (path: string): Call => callCommand("remove_project_sql_folder", { path }),
  readProjectSqlFile: (path: string): Call => callCommand("read_project_sql_file", { path }),

  loadCompletionLearning: (): Call => callCommand("load_completion_learning"),
  recordCompletionSelection: (scope: string, context: string, candidate: string, selectionId: string): Call =>
    callCommand("record_completion_selection", { scope, context, candidate, selectionId }),
  configureCompletionLearning: (enabled: boolean | null | undefined, reset: boolean): Call =>
    callCommand("configure_completion_learning", { enabled, reset }),

  openSqlFile: (): Call => callCommand("open_sql_file"),
  saveSqlFile: (path: string | null, sql: string, baseline: Json | null): Call =>
    callCommand("save_sql_file", { path, sql, baseline }),
  copyText: (text: string): Call<null> => callCommand("copy_text", { text }),
  readText: (): Call<string> => callCommand("read_text"),

  testConnection: (config: Json): Call => callCommand("test_database_connection", { config }),
  introspectSource: (config: Json, request: Json): Call => callCommand("introspect_source", { config, request }),
  objectDefinition: (config: Json, target: Json): Call => callCommand("get_object_definition", { config, target }),
  objectUsages: (config: Json, target: Json): Call => callCommand("get_object_usages", { config, target }),
  introspectTable: (config: Json, schema: string, table: string): Call =>
    callCommand("introspect_table", { config, schema, table }),
  chooseSshKey: (): Call<string | null> => callCommand("choose_ssh_key"),

  backupDatabase: (requestId: string, config: Json, options: Json): Call =>
    callCommand("backup_database", { requestId, config, options }),
  serverActivity: (config: Json): Call => callCommand("server_activity", { config }),
  signalServerBackend: (config: Json, signal: Json): Call => callCommand("signal_server_backend", { config, signal }),
  chooseBackupFile: (): Call => callCommand("choose_backup_file"),
  chooseBackupDirectory: (): Call => callCommand("choose_backup_directory"),
  listBackupContents: (file: Json, toolPath: string | null): Call =>
    callCommand("list_backup_contents", { file, toolPath }),
  cancelDatabaseTool: (requestId: string): Call<boolean> => callCommand("cancel_database_tool", { requestId }),
  exportDdl: (config: Json, options: Json): Call => callCommand("export_ddl", { config, options }),
  exportCsv: (csv: string): Call<boolean> => callCommand("export_csv", { csv }),

  loadCredentials: (profileId: string, config: Json): Call => callCommand("load_credentials", { profileId, config }),
  saveCredentials: (profileId: string, config: Json, secrets: Json): Call<null> =>
    callCommand("save_credentials", { profileId, config, secrets }),
  deleteCredentials: (profileId: string): Call<null> => callCommand("delete_credentials", { profileId }),
  importDataGripCredentials: (profileIds: string[]): Call =>
    callCommand("import_datagrip_credentials", { profileIds }),

  loadProfiles: (): Call => callCommand("load_profiles"),
  saveProfiles: (profiles: Json[]): Call => callCommand("save_profiles", { profiles }),
  loadWorkspace: (): Call => callCommand("load_workspace"),
  saveWorkspace: (workspace: Json): Call => callCommand("save_workspace", { workspace }),

  openProjectWindow: (id: string): Call => callCommand("open_project_window", { id }),
  switchProject: (id: string): Call => callCommand("switch_project", { id }),
  createProject: (project: Json, separateWindow: boolean): Call =>
    callCommand("create_project", { project, separateWindow }),
  exportProjectPackage: (pkg: Json): Call<boolean> => callCommand("export_project_package", { package: pkg }),
  importProjectPackage: (): Call => callCommand("import_project_package"),
  renameProject: (name: string): Call => callCommand("rename_project", { name }),
  removeProject: (): Call => callCommand("remove_project"),

  requestQuit: (): Call<null> => callCommand("request_quit"),
  quitReady: (saved: boolean, requestId: number | null): Call<null> =>
    callCommand("quit_ready", { saved, requestId }),

  updateStatus: (): Call => callCommand("update_status"),
  checkUpdates: (automatic = false): Call => callCommand("check_updates", { automatic }),
  downloadUpdate: (): Call => callCommand("download_update"),
  installUpdate: (): Call<null> => callCommand("install_update"),

  discoverDataGrip: (): Call => callCommand("discover_datagrip"),
  importDataGripFile: (path: string | null = null): Call => callCommand("import_datagrip_file", { path }),
  importDataGripXml: (xml: string): Call => callCommand("import_datagrip_xml", { xml }),
};

export type Commands = typeof commands;

/** The shared console is addressed with null, also when a tab holds an empty id. */
export function sessionKey(sessionId: string | null | undefined): string | null {
  return sessionId ? sessionId : null;
}

/** The commands that act on one console session, bound to its id. */
export function createDatabaseApi(sessionId: string | null | undefined) {
  const id = sessionKey(sessionId);
  const call = <T = Json>(command: string, args: Record<string, unknown> = {}): Call<T> =>
    callCommand<T>(command, { ...args, sessionId: id });
  return {
    connect: (config: Json) => call("connect_database", { config }),
    disconnect: () => call<null>("disconnect_database"),
    schema: (request: Json) => call("get_schema", { request }),
    setSearchPath: (searchPath: string | null) => call<string[]>("set_search_path", { searchPath }),
    execute: (sql: string) => call("execute_query", { sql }),
    openTable: (schema: string, table: string) => call("open_table", { schema, table }),
    gridPage: (token: string, offset: number, limit: number, sort: Json[], filters: Json[]) =>
      call("grid_page", { token, offset, limit, sort, filters }),
    refreshGridResult: (resultId: string) => call("refresh_grid_result", { resultId }),
    describeGridResult: (resultId: string) => call("describe_grid_result", { resultId }),
    restoreGridResult: (spec: Json) => call("restore_grid_result", { spec }),
    manageGridResults: (retain: string[], release: string[]) => call<null>("manage_grid_results", { retain, release }),
    submitGrid: (token: string, changes: Json[]) => call("submit_grid", { token, changes }),
    transactionStatus: () => call("transaction_status"),
    finishTransaction: (commit: boolean) => call("finish_transaction", { commit }),
    cancel: () => call<boolean>("cancel_query"),
    restoreDatabase: (requestId: string, config: Json, options: Json) =>
      call("restore_database", { requestId, config, options }),
    exportResult: (request: Json) => call("export_result", { request }),
    cancelResultExport: (exportId: string) => call<boolean>("cancel_result_export", { exportId }),
  };
}

export type DatabaseApi = ReturnType<typeof createDatabaseApi>;

export const closeDatabaseSession = (sessionId: string): Call<null> =>
  callCommand("close_database_session", { sessionId });
export const databaseSessionStatuses = (): Call => callCommand("database_session_statuses");

/** Loaded by the database tools controller, with its own fallback sentence. */
export const schemaStructure = (config: Json, schema: string): Call =>
  callCommand("schema_structure", { config, schema }, "Could not load the schema structure.");
