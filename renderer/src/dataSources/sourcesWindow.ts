// What the data-source flows read and change of their window: state groups and the controllers beside them.

import type { CommandResult } from "../bridge/callCommand";
import type { SessionController } from "../sessions/sessionController";
import type { ConnectionConfig, CredentialSecrets, ImportedSource } from "../records/sourceRecords";
import type { SourcesGroup } from "./sourcesGroup";
import type { SourceCredentialsPrompt } from "./sourcesGroup";
import type { Answer } from "../api/commandMap";

/** The window's credential cache, as the data-source flows use it. */

/** The data source dialogs the window's modal slot shows. */
export type SourceDialog = { kind: "dataSources" } | { kind: "passwordPrompt"; prompt: SourceCredentialsPrompt };

export interface CredentialCacheApi {
  ensureCredentials(source: ImportedSource): Promise<boolean>;
  storeCredentials(source: ImportedSource, secrets: CredentialSecrets): Promise<boolean>;
  rememberedCredentials(source: ImportedSource): CredentialSecrets;
  savedProfileConfig(source: ImportedSource): ConnectionConfig;
  sourceConfig(source: ImportedSource, schemaName?: string | null): ConnectionConfig;
  importProfileCredentials(source: ImportedSource): Promise<boolean>;
  importDataGripCredentials(profileIds: string[]): Answer<"import_datagrip_credentials">;
  invalidateCredentials(sourceId: string): void;
  readonly loadingCredentials: number;
}

/** The result-set side of a console, as connecting and disconnecting need it. */
export interface ConsoleResults {
  /** The retained result ids the tabs of this console still show. */
  gridResultIds(session: SessionController): string[];
  /** Reads the console's transaction state again from the native side. */
  syncTransaction(session: SessionController): Promise<void>;
  /** The console's tabs drop their grid sessions; their results become cold (keep) or go. */
  clearSessionResults(session: SessionController, keep: boolean): void;
  gridOperationRunning(): boolean;
}

/** The requests that wait in the Data Sources dialog and go on as themselves, owned by other controllers. */
export interface WaitingRequests {
  /** Loads the navigation's waiting definition or usages request again: true when it went through; null when none
   * of that kind waits for the source. */
  retryCatalog(kind: "definition" | "usages", sourceId: string, config: ConnectionConfig): Promise<boolean> | null;
  /** Connects the query assistant's source with the dialog's settings: true when connected. */
  connectAssistant(config: ConnectionConfig): Promise<boolean>;
}

export interface SourcesWindow {
  generation(): number;
  ready(): boolean;
  closing(): boolean;
  /** A project operation (switch, create, rename, remove, open) runs. */
  projectOperation(): boolean;
  sources: Pick<SourcesGroup, "latest" | "update" | "replaceProfiles" | "catalogRequests" | "sourceLoads" | "sourceMutation" | "managerRequest">;
  activeSession(): SessionController;
  sessions(): SessionController[];
  activeTab(): { id: string; dataSourceId?: string | null; schemaName?: string | null; sql?: string } | null;
  /** Binds the active tab to a data source and schema. */
  bindActiveTab(sourceId: string | null, schemaName: string | null): void;
  /** Every tab on the source loses its data source and schema. */
  clearTabSources(sourceId: string): void;
  finishExecutionOperation(session: SessionController): void;
  setStatusError(message: string): void;
  credentials: CredentialCacheApi;
  saveProfiles(profiles: ImportedSource[]): Promise<CommandResult<ImportedSource[]>>;
  results: ConsoleResults;
  closeGettingStarted(): void;
  waiting: WaitingRequests;
  /** The Data Sources dialog or the password prompt opens in the window's modal slot. */
  openSourceDialog(dialog: SourceDialog): void;
  /** The named one closes (whichever is open when none is named). */
  closeSourceDialog(kind?: SourceDialog["kind"]): void;
}
