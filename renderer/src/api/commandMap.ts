// Every native command by name: the argument record it reads and the reply record it writes (the native side's
// command table and the JSON forms of its handlers). The bridge call is keyed on this map, so a reply is typed where
// it is read.
import { keyedCall, type CommandResult } from "../bridge/callCommand";
import type {
  AssistantStatus,
  CloudConfig,
  CloudStatus,
  GeneratedQuery,
  InlineResponse,
  InstalledId,
  InstalledStatus,
  ChatResponse,
} from "../records/assistantRecords";
import type { CompletionLearningState } from "../records/completionRecords";
import type { CredentialTransferReport, DataGripDiscovery, DataGripImportResult } from "../records/dataGripRecords";
import type { CatalogUsages, ProjectSqlFiles } from "../records/navigationRecords";
import type {
  ConsoleStatus,
  GridChange,
  GridFilter,
  GridRestoreSpec,
  GridSort,
  QueryResult,
  ResultExportReply,
  ResultExportRequest,
  RunReply,
  TransactionStatus,
} from "../records/queryResult";
import type { SchemaSnapshot } from "../records/schemaSnapshot";
import type { BackendSignal, DiagnosticsReport, ServerActivityReply, UpdateStatus } from "../records/serviceRecords";
import type {
  BrowseResult,
  ConnectionConfig,
  ConnectionInfo,
  CredentialSecrets,
  ImportedSource,
  PasswordManagerStatus,
} from "../records/sourceRecords";
import type { BackupFile, BackupResult, ContentEntry, RestoreResult } from "../records/toolRecords";
import type { PortableProject, ProjectWorkspace, WorkspaceState } from "../records/workspaceRecords";
import type { SchemaInfo, TableInfo } from "../sql/catalog";
import type { ObjectDefinition, ObjectDefinitionTarget } from "../sql/symbolRecords";

/** A request record the page builds and the native side reads member by member (assistant requests, tool options). */
type Request = object;
/** Commands that take no argument. */
type None = Record<string, never>;
/** The console a session command acts on; null is the shared console. */
type Session = { sessionId: string | null };

/** A file as `open_sql_file` and `read_project_sql_file` answer it. */
export interface SqlFileContent {
  path: string;
  name: string;
  sql: string;
}

/** A file of the window's project. */
export interface ProjectSqlFileContent extends SqlFileContent {
  projectId: string;
}

/** A created project and, when its window could not open, why. */
export interface CreatedProject {
  workspace: WorkspaceState;
  windowWarning?: string | null;
}

export interface CommandMap {
  support_diagnostics: { args: None; reply: DiagnosticsReport };
  export_support_diagnostics: { args: None; reply: boolean };

  ai_inline: { args: { requestId: string; provider: Request; request: Request }; reply: InlineResponse };
  ai_chat: { args: { requestId: string; provider: Request; request: Request }; reply: ChatResponse };
  installed_assistant_status: { args: None; reply: InstalledStatus };
  configure_installed_assistant: {
    args: { provider: InstalledId; approved: boolean; expectedRevision: number };
    reply: InstalledStatus;
  };
  ai_cloud_status: { args: None; reply: CloudStatus };
  configure_ai_cloud: { args: { config: CloudConfig; sessionApiKey: string | null; expectedRevision: number }; reply: CloudStatus };

  open_connection_help: { args: { provider: string }; reply: null };
  open_password_manager_help: { args: { topic: string }; reply: null };
  password_manager_status: { args: { includeAgent: boolean }; reply: PasswordManagerStatus };
  browse_onepassword: { args: { request: { account: string; vaultId: string | null; itemId: string | null } }; reply: BrowseResult };

  assistant_status: { args: None; reply: AssistantStatus };
  download_assistant_model: { args: { requestId: string; modelId: string }; reply: null };
  remove_assistant_model: { args: { requestId: string; modelId: string }; reply: null };
  cancel_assistant: { args: { requestId: string }; reply: null };
  generate_query: { args: { requestId: string; modelId: string; request: Request }; reply: GeneratedQuery };

  project_sql_files: { args: { openPaths: string[] }; reply: ProjectSqlFiles };
  add_project_sql_folder: { args: None; reply: ProjectSqlFiles };
  remove_project_sql_folder: { args: { path: string }; reply: ProjectSqlFiles };
  read_project_sql_file: { args: { path: string }; reply: ProjectSqlFileContent };

  load_completion_learning: { args: None; reply: CompletionLearningState };
  record_completion_selection: {
    args: { scope: string; context: string; candidate: string; selectionId: string };
    reply: CompletionLearningState;
  };
  configure_completion_learning: { args: { enabled: boolean | null | undefined; reset: boolean }; reply: CompletionLearningState };

  open_sql_file: { args: None; reply: SqlFileContent | null };
  save_sql_file: { args: { path: string | null; sql: string; baseline: { path: string; sql: string } | null }; reply: { path: string; name: string } | null };
  copy_text: { args: { text: string }; reply: null };
  read_text: { args: None; reply: string };

  test_database_connection: { args: { config: ConnectionConfig }; reply: ConnectionInfo };
  introspect_source: { args: { config: ConnectionConfig; request: Request }; reply: SchemaInfo };
  get_object_definition: { args: { config: ConnectionConfig; target: ObjectDefinitionTarget }; reply: ObjectDefinition };
  get_object_usages: { args: { config: ConnectionConfig; target: ObjectDefinitionTarget }; reply: CatalogUsages };
  introspect_table: { args: { config: ConnectionConfig; schema: string; table: string }; reply: TableInfo | null };
  choose_ssh_key: { args: None; reply: string | null };
  schema_structure: { args: { config: ConnectionConfig; schema: string }; reply: SchemaSnapshot };

  backup_database: { args: { requestId: string; config: ConnectionConfig; options: Request }; reply: BackupResult | null };
  server_activity: { args: { config: ConnectionConfig }; reply: ServerActivityReply };
  signal_server_backend: { args: { config: ConnectionConfig; signal: BackendSignal }; reply: ServerActivityReply };
  choose_backup_file: { args: None; reply: BackupFile | null };
  choose_backup_directory: { args: None; reply: BackupFile | null };
  list_backup_contents: { args: { file: BackupFile; toolPath: string | null }; reply: ContentEntry[] };
  cancel_database_tool: { args: { requestId: string }; reply: boolean };
  export_ddl: { args: { config: ConnectionConfig; options: Request }; reply: BackupResult | null };
  export_csv: { args: { csv: string }; reply: boolean };

  load_credentials: { args: { profileId: string; config: ConnectionConfig }; reply: CredentialSecrets };
  save_credentials: { args: { profileId: string; config: ConnectionConfig; secrets: CredentialSecrets }; reply: null };
  delete_credentials: { args: { profileId: string }; reply: null };
  import_datagrip_credentials: { args: { profileIds: string[] }; reply: CredentialTransferReport[] };

  load_profiles: { args: None; reply: ImportedSource[] };
  save_profiles: { args: { profiles: readonly ImportedSource[] }; reply: ImportedSource[] };
  load_workspace: { args: None; reply: WorkspaceState };
  save_workspace: { args: { workspace: WorkspaceState }; reply: WorkspaceState };

  open_project_window: { args: { id: string }; reply: WorkspaceState };
  switch_project: { args: { id: string }; reply: WorkspaceState | null };
  create_project: { args: { project: ProjectWorkspace; separateWindow: boolean }; reply: CreatedProject };
  export_project_package: { args: { package: PortableProject }; reply: boolean };
  import_project_package: { args: None; reply: PortableProject | null };
  rename_project: { args: { name: string }; reply: WorkspaceState };
  remove_project: { args: None; reply: WorkspaceState | null };

  request_quit: { args: None; reply: null };
  quit_ready: { args: { saved: boolean; requestId: number | null }; reply: null };

  update_status: { args: None; reply: UpdateStatus };
  check_updates: { args: { automatic: boolean }; reply: UpdateStatus };
  download_update: { args: None; reply: UpdateStatus };
  install_update: { args: None; reply: null };

  discover_datagrip: { args: None; reply: DataGripDiscovery };
  import_datagrip_file: { args: { path: string | null }; reply: DataGripImportResult | null };
  import_datagrip_xml: { args: { xml: string }; reply: DataGripImportResult };

  connect_database: { args: Session & { config: ConnectionConfig }; reply: ConnectionInfo };
  disconnect_database: { args: Session; reply: null };
  close_database_session: { args: { sessionId: string }; reply: null };
  database_session_statuses: { args: None; reply: ConsoleStatus[] };
  get_schema: { args: Session & { request: Request }; reply: SchemaInfo };
  set_search_path: { args: Session & { searchPath: string | null }; reply: string[] };
  execute_query: { args: Session & { sql: string; retain?: string[]; release?: string[] }; reply: RunReply };
  open_table: { args: Session & { schema: string; table: string; retain?: string[]; release?: string[] }; reply: RunReply };
  grid_page: {
    args: Session & { token: string; offset: number; limit: number; sort: readonly GridSort[]; filters: readonly GridFilter[] };
    reply: QueryResult;
  };
  refresh_grid_result: { args: Session & { resultId: string }; reply: QueryResult };
  describe_grid_result: { args: Session & { resultId: string }; reply: GridRestoreSpec };
  restore_grid_result: { args: Session & { spec: GridRestoreSpec }; reply: QueryResult };
  manage_grid_results: { args: Session & { retain: string[]; release: string[] }; reply: null };
  submit_grid: { args: Session & { token: string; changes: GridChange[] }; reply: QueryResult };
  transaction_status: { args: Session; reply: TransactionStatus };
  finish_transaction: { args: Session & { commit: boolean }; reply: TransactionStatus };
  cancel_query: { args: Session; reply: boolean };
  restore_database: { args: Session & { requestId: string; config: ConnectionConfig; options: Request }; reply: RestoreResult };
  export_result: { args: Session & { request: ResultExportRequest }; reply: ResultExportReply | null };
  cancel_result_export: { args: Session & { exportId: string }; reply: boolean };
}

export type CommandName = keyof CommandMap;
/** What a command answers, for the ports that name a call. */
export type Reply<K extends CommandName> = CommandMap[K]["reply"];
/** A call's outcome as its reader sees it. */
export type Answer<K extends CommandName> = Promise<CommandResult<Reply<K>>>;

/** The bridge call, keyed on the map. */
export const callCommand = keyedCall<CommandMap>();
