// Whether this is a first run, and the one claim that opens Getting Started on it.
import type { KeyValueStorage } from "./storage";

export const GETTING_STARTED_KEY = "sorvel-getting-started";

/** Keys whose presence shows that the interface has run before. */
export const EARLIER_USE_KEYS = [
  "sorvel-preferences",
  "sorvel-theme",
  "sorvel-ai-width",
  "sorvel-ai-panel",
  "sorvel-ai-provider",
  "sorvel-local-model",
  "sorvel-ai-inline",
  "sorvel-auto-updates",
] as const;

export const DEFAULT_QUERY_SQL = "SELECT current_database(), current_user;\n";

/** The parts of a workspace the first-run check looks at. */
export interface FirstRunWorkspace {
  activeProjectId: string;
  projects: ReadonlyArray<{
    id: string;
    name: string;
    profiles?: readonly unknown[];
    history?: readonly unknown[];
    schemaCache?: Record<string, unknown>;
    activeTabId?: string | null;
    tabs: ReadonlyArray<{ id: string; name: string; sql: string; savedSql: string }>;
  }>;
}

export function isFirstTimeUser(storage: KeyValueStorage): boolean {
  try {
    if (storage.getItem(GETTING_STARTED_KEY) !== null) return false;
    return EARLIER_USE_KEYS.every((key) => storage.getItem(key) === null);
  } catch {
    return false;
  }
}

const EMPTY_TAB_MEMBERS = [
  "path",
  "dataSourceId",
  "databaseSessionId",
  "schemaName",
  "pinned",
  "pinnedResultRecipes",
  "selectedPinnedResultId",
  "transactionInterrupted",
  "recoveredEdits",
] as const;

function isEmptyValue(value: unknown): boolean {
  if (value === undefined || value === null || value === false || value === "") return true;
  if (Array.isArray(value)) return value.length === 0;
  return false;
}

/** True for the workspace a fresh installation starts with, before any change. */
export function isPristineWorkspace(workspace: FirstRunWorkspace): boolean {
  if (workspace.activeProjectId !== "default" || workspace.projects.length !== 1) return false;
  const [project] = workspace.projects;
  if (project.id !== "default" || project.name !== "Default") return false;
  if ((project.profiles ?? []).length > 0 || (project.history ?? []).length > 0) return false;
  if (Object.keys(project.schemaCache ?? {}).length > 0) return false;
  if (project.tabs.length !== 1 || project.activeTabId !== "default-query") return false;
  const [tab] = project.tabs;
  if (tab.id !== "default-query" || tab.name !== "Query 1") return false;
  if (tab.sql !== DEFAULT_QUERY_SQL || tab.savedSql !== DEFAULT_QUERY_SQL) return false;
  return EMPTY_TAB_MEMBERS.every((member) => isEmptyValue((tab as Record<string, unknown>)[member]));
}

/** Marks the first-run check as done and says whether the guide opens now. */
export function claimGettingStarted(
  workspace: FirstRunWorkspace,
  firstTimeUser: boolean,
  storage: KeyValueStorage,
): boolean {
  try {
    if (storage.getItem(GETTING_STARTED_KEY) !== null) return false;
    storage.setItem(GETTING_STARTED_KEY, "1");
  } catch {
    return false;
  }
  return firstTimeUser && isPristineWorkspace(workspace);
}
