// Pure rules of the window's projects: the workspace that gets written, new projects, tab numbering and project names.
import { sourceWithoutSecrets, type ImportedSource } from "./sourceRecords";
import { DEFAULT_QUERY_SQL } from "../preferences/firstRun";
import { characterCount, cutCharacters } from "../text/wholeCharacters";
import type { ProjectTab, ProjectWorkspace, WorkspaceState } from "./workspaceRecords";
import type { ProjectSnapshot, ResultSelection } from "./tabState";
import { counted } from "../text/plural";

export const NEW_PROJECT_SIDEBAR_WIDTH = 300;
export const MAX_PROJECT_NAME = 120;
export const MAX_PROJECTS = 100;
export const DEFAULT_PROJECT_NAME = "Default";

export const PROJECT_NAME_EMPTY = "Enter a project name.";
export const PROJECT_NAME_INVALID = "Use up to 120 characters without control characters.";
export const PROJECT_NAME_TAKEN = "A project with this name already exists.";

/** A data source as it may be saved or kept: no password, SSH password or passphrase, and `ssh` null when unset. */
export function savedProfile(source: ImportedSource): ImportedSource {
  const emptied = sourceWithoutSecrets(source);
  return emptied.config.ssh ? emptied : { ...emptied, config: { ...emptied.config, ssh: null } };
}

/**
 * The workspace a write sends: the window's copy with the active project's
 * stored record overlaid by the snapshot (none while the window has not shown
 * the project yet). Id and name stay the stored ones; other projects go back
 * exactly as the window received them.
 */
export function outgoingWorkspace(
  workspace: WorkspaceState,
  snapshot: ProjectSnapshot | null,
  profiles?: readonly ImportedSource[],
): WorkspaceState {
  return {
    ...workspace,
    projects: workspace.projects.map((project) => {
      if (project.id !== workspace.activeProjectId) return project;
      const saved = profiles ?? snapshot?.profiles ?? project.profiles;
      return { ...project, ...snapshot, id: project.id, name: project.name, profiles: saved.map(savedProfile) };
    }),
  };
}

/** The active project of a workspace, or, when `activeProjectId` names none, its first. */
export function shownProject(workspace: WorkspaceState): ProjectWorkspace | null {
  return workspace.projects.find((project) => project.id === workspace.activeProjectId) ?? workspace.projects[0] ?? null;
}

export function newProject(name: string): ProjectWorkspace {
  const tab: ProjectTab = {
    id: crypto.randomUUID(),
    name: "Query 1",
    sql: DEFAULT_QUERY_SQL,
    savedSql: DEFAULT_QUERY_SQL,
    path: null,
  };
  return {
    id: crypto.randomUUID(),
    name,
    profiles: [],
    tabs: [tab],
    activeTabId: tab.id,
    history: [],
    sidebarWidth: NEW_PROJECT_SIDEBAR_WIDTH,
  };
}

const NUMBERED_TAB = /^Query ([0-9]+)$/;

/** One more than the largest N among tabs named exactly "Query N" (N at least 1). */
export function nextTabNumber(tabs: ReadonlyArray<Pick<ProjectTab, "name">>): number {
  let largest = 1;
  for (const tab of tabs) {
    const match = NUMBERED_TAB.exec(tab.name);
    const number = match ? Number(match[1]) : 0;
    if (Number.isSafeInteger(number) && number > largest) largest = number;
  }
  return largest + 1;
}

/** The result a restored tab shows: the output log, or its selected pinned result. */
export function restoredSelection(tab: Pick<ProjectTab, "selectedPinnedResultId" | "pinnedResultRecipes">): ResultSelection {
  const id = tab.selectedPinnedResultId;
  if (id == null) return { output: true, index: 0 };
  return { output: false, index: Math.max(0, (tab.pinnedResultRecipes ?? []).findIndex((recipe) => recipe.id === id)) };
}

/** A code point below 32, or 127, anywhere in the text. */
export function hasControlCharacter(text: string): boolean {
  for (let index = 0; index < text.length; index += 1) {
    const code = text.charCodeAt(index);
    if (code < 32 || code === 127) return true;
  }
  return false;
}

/**
 * The sentence that refuses a new or changed project name, or null. `current`
 * is the project being renamed; its own name in another case is allowed.
 */
export function projectNameError(
  name: string,
  projects: ReadonlyArray<Pick<ProjectWorkspace, "id" | "name">>,
  current: string | null = null,
): string | null {
  const trimmed = name.trim();
  if (trimmed === "") return PROJECT_NAME_EMPTY;
  if (characterCount(trimmed) > MAX_PROJECT_NAME || hasControlCharacter(trimmed)) return PROJECT_NAME_INVALID;
  const lower = trimmed.toLowerCase();
  if (projects.some((project) => project.id !== current && project.name.toLowerCase() === lower)) return PROJECT_NAME_TAKEN;
  return null;
}

/** What a name field keeps of typed or pasted text. */
export function projectNameInput(text: string): string {
  return cutCharacters(text, MAX_PROJECT_NAME);
}

/** Projects whose name contains the search text, ignoring case. */
export function matchingProjects<T extends Pick<ProjectWorkspace, "name">>(projects: readonly T[], search: string): T[] {
  const needle = search.toLowerCase();
  return projects.filter((project) => project.name.toLowerCase().includes(needle));
}

export function monogram(name: string): string {
  return cutCharacters(name, 2).toUpperCase();
}

export function projectCounts(project: Pick<ProjectWorkspace, "profiles" | "tabs">): string {
  return `${counted(project.profiles.length, "data source")} · ${counted(project.tabs.length, "SQL file")}`;
}
