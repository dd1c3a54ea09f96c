// The result-set controller's view of one window, built from its state groups; the flows of other controllers
// (catalog reloads, pinned-result runs, the project) are reached through links the workbench sets on every render.

import type { ImportedSource } from "../dataSources/records";
import { connectionTargetKey } from "../dataSources/connectionTarget";
import type { ActivityRegistry } from "../jobs/activityRegistry";
import type { SessionController } from "../sessions/sessionController";
import { updateRecipeSpec, type ResultSelection, type WorkspaceTab } from "../workspace/tabState";
import type { PinnedResultRecipe } from "./queryResult";
import { failedRunResults } from "./resultTabs";
import type { ResultSetHost } from "./useResultSet";

interface Holder<T> {
  current: T;
}

/** What other controllers of the window lend the result set. */
export interface ResultSetLinks {
  /** The window's project, or null before one is loaded. */
  project(): { id: string; name: string } | null;
  /** Reloads a data source's catalog (after a commit that changed the schema). */
  reloadCatalog?(sourceId: string): void;
  /** Starts the execution of a pinned recipe's SQL for the tab. */
  runPinnedRecipe?(tabId: string, recipe: PinnedResultRecipe): void;
  /** A dialog, a password prompt or a project operation keeps pinned results from loading. */
  pinnedLoadBlocked(): boolean;
}

/** The parts of the window's state groups the result set reads and changes. */
export interface ResultWindowParts {
  editor: {
    tabsRef: Holder<WorkspaceTab[]>;
    currentId: Holder<string | null>;
    publishTabs(change: (tabs: WorkspaceTab[]) => WorkspaceTab[]): void;
  };
  sessions: { databaseSession: SessionController };
  sources: { latest: Holder<{ profiles: readonly ImportedSource[] }> };
  results: {
    bumpGridRevision(): void;
    setResultSelections(change: (current: Record<string, ResultSelection>) => Record<string, ResultSelection>): void;
    setServiceOutput(output: boolean): void;
    setStatementIndex(index: number): void;
    setShowMonitor?(show: boolean): void;
    foregroundResultExports: Holder<Set<string>>;
  };
  projectGeneration: Holder<number>;
  jobs: { activity: ActivityRegistry; setActivityViewRequest(change: (current: number) => number): void };
  layout: { setServicesTreeVisible(visible: boolean): void; chooseServicesVisibility(flag: boolean | null): void };
  dialogs: { setStatusError(message: string): void };
}

export function windowResultHost(parts: ResultWindowParts, links: Holder<ResultSetLinks | null>): ResultSetHost {
  const { editor, sessions, sources, results, jobs, layout, dialogs } = parts;
  const profile = (id: string | null | undefined) => (id ? sources.latest.current.profiles.find((source) => source.id === id) ?? null : null);
  const activeTabId = () => editor.currentId.current ?? editor.tabsRef.current[0]?.id ?? null;
  return {
    tabsRef: editor.tabsRef,
    publishTabs: editor.publishTabs,
    activeTabId,
    session: () => sessions.databaseSession,
    projectGeneration: parts.projectGeneration,
    foregroundExports: results.foregroundResultExports,
    setStatusError: dialogs.setStatusError,
    activity: jobs.activity,
    origin(sourceId) {
      const project = links.current?.project() ?? null;
      const source = profile(sourceId);
      return { projectId: project?.id ?? "default", projectName: project?.name ?? "", sourceId, sourceName: source?.config.name ?? null };
    },
    sourceIdentity(sourceId) {
      const source = profile(sourceId);
      return source ? connectionTargetKey(source.config) : undefined;
    },
    catalogRefreshRunning: () => sessions.databaseSession.refreshing,
    reloadCatalog: (sourceId) => links.current?.reloadCatalog?.(sourceId),
    advanceGridRevision: results.bumpGridRevision,
    updateRecipeSpec,
    failedRun(tab, error, sql) {
      const { members, released } = failedRunResults(tab, sql);
      return { tab: { ...tab, ...members, error, resultSql: sql }, released };
    },
    select(tabId, index) {
      const selection = { output: index === null, index: index ?? 0 };
      results.setResultSelections((current) => ({ ...current, [tabId]: selection }));
      if (tabId !== activeTabId()) return;
      results.setServiceOutput(selection.output);
      results.setStatementIndex(selection.index);
    },
    pinnedLoadBlocked: () => links.current?.pinnedLoadBlocked() ?? true,
    runPinnedRecipe: (tabId, recipe) => links.current?.runPinnedRecipe?.(tabId, recipe),
    showActivityView() {
      results.setShowMonitor?.(false);
      layout.chooseServicesVisibility(true);
      layout.setServicesTreeVisible(true);
      jobs.setActivityViewRequest((current) => current + 1);
    },
  };
}

/** The window's parts the links read: its project scope and the dialogs that hold pinned results back. */
export interface ResultLinkParts {
  projectScope: { currentProject: { id: string; name: string } | null; ready: boolean; switching: boolean; projects: { locked: boolean } };
  workspace: {
    sources: { modal: boolean; sourceCredentials: unknown };
    projects: { projectDialog: unknown };
  };
}

/** The links from the window's project scope and dialogs, plus whatever flows the data-source and execution controllers lend. */
export function resultSetLinks(app: ResultLinkParts, flows: Pick<ResultSetLinks, "reloadCatalog" | "runPinnedRecipe"> = {}): ResultSetLinks {
  const { projectScope, workspace } = app;
  return {
    project: () => projectScope.currentProject,
    pinnedLoadBlocked: () =>
      workspace.sources.modal || workspace.sources.sourceCredentials !== null || workspace.projects.projectDialog !== null ||
      !projectScope.ready || projectScope.switching || projectScope.projects.locked,
    ...flows,
  };
}
