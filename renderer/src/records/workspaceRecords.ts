// The workspace records as projects.json stores them and the workspace commands answer them.
import type { ImportedSource } from "./sourceRecords";
import type { EditorViewState } from "./editorView";
import type { PinnedResultRecipe, RecoveredGridEdits } from "./queryResult";
import type { SchemaInfo } from "../sql/catalog";
import type { WorkbenchPreferences } from "../preferences/preferences";

export interface ProjectTab {
  databaseSessionId?: string | null;
  id: string;
  name: string;
  sql: string;
  savedSql: string;
  path?: string | null;
  dataSourceId?: string | null;
  schemaName?: string | null;
  pinned?: boolean;
  pinnedResultRecipes?: PinnedResultRecipe[];
  /** null: the output log was shown; absent: no pinned result was selected. */
  selectedPinnedResultId?: string | null;
  editorView?: EditorViewState | null;
  transactionInterrupted?: boolean;
  recoveredEdits?: RecoveredGridEdits[];
}

export interface ProjectHistoryEntry {
  sql: string;
  time: string;
  /** Milliseconds. */
  duration: number;
}

/** A data source's catalog kept with the project, with the connection fingerprint it was loaded for. */
export interface ProjectSchemaCache {
  target: string;
  schema: SchemaInfo;
}

export interface ProjectWorkspace {
  id: string;
  name: string;
  profiles: ImportedSource[];
  tabs: ProjectTab[];
  activeTabId: string;
  history: ProjectHistoryEntry[];
  sidebarWidth?: number | null;
  schemaCache?: Record<string, ProjectSchemaCache>;
}

export interface WorkspaceState {
  version: number;
  activeProjectId: string;
  projects: ProjectWorkspace[];
}

/** What `create_project` answers. */
export interface CreatedProject {
  workspace: WorkspaceState;
  windowWarning: string | null;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** A reply that has the workspace's shape; its members are the native side's to check. */
export function isWorkspaceState(value: unknown): value is WorkspaceState {
  return (
    isObject(value) &&
    typeof value.activeProjectId === "string" &&
    Array.isArray(value.projects) &&
    value.projects.every((project) => isObject(project) && typeof project.id === "string" && Array.isArray(project.tabs))
  );
}

export function isCreatedProject(value: unknown): value is CreatedProject {
  return isObject(value) && isWorkspaceState(value.workspace);
}

/** A project as a portable package carries it. */
export interface PortableProject {
  format: string;
  version: number;
  preferences: Partial<WorkbenchPreferences> | Record<string, unknown>;
  project: ProjectWorkspace;
}
