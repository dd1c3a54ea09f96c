import { describe, expect, it, vi } from "vitest";
import { connectionTargetKey } from "../dataSources/connectionTarget";
import type { ConnectionConfig, ImportedSource } from "../dataSources/records";
import { ActivityRegistry } from "../jobs/activityRegistry";
import type { SessionController } from "../sessions/sessionController";
import type { ResultSelection, WorkspaceTab } from "../workspace/tabState";
import type { PinnedResultRecipe, StatementResult } from "./queryResult";
import { resultSetLinks, windowResultHost, type ResultSetLinks, type ResultWindowParts } from "./windowResults";

const config: ConnectionConfig = {
  name: "Orders",
  host: "localhost",
  port: 5432,
  database: "shop",
  user: "ann",
  password: "",
  tls: "prefer",
};

function statement(rows: number): StatementResult {
  return { command: "SELECT", columns: [{ name: "a", dataTypeId: 23 }], rows: Array.from({ length: rows }, (_, i) => [i]), rowCount: rows, truncated: false };
}

function window() {
  const selections: Record<string, ResultSelection> = {};
  const calls: string[] = [];
  let tabs: WorkspaceTab[] = [
    { id: "one", name: "Query 1", sql: "SELECT 1", savedSql: "" },
    { id: "two", name: "Query 2", sql: "SELECT 2", savedSql: "" },
  ];
  const parts: ResultWindowParts = {
    editor: {
      tabsRef: {
        get current() {
          return tabs;
        },
      },
      currentId: { current: "one" },
      publishTabs: (change) => {
        tabs = change(tabs);
      },
    },
    sessions: { databaseSession: { refreshing: false } as SessionController },
    sources: { latest: { current: { profiles: [{ id: "s1", config } as ImportedSource] } } },
    results: {
      bumpGridRevision: () => calls.push("revision"),
      setResultSelections: (change) => Object.assign(selections, change(selections)),
      setServiceOutput: (output) => calls.push(`output ${output}`),
      setStatementIndex: (index) => calls.push(`index ${index}`),
      foregroundResultExports: { current: new Set() },
    },
    projectGeneration: { current: 3 },
    jobs: { activity: new ActivityRegistry(), setActivityViewRequest: (change) => calls.push(`activity ${change(1)}`) },
    layout: {
      setServicesTreeVisible: (visible) => calls.push(`tree ${visible}`),
      chooseServicesVisibility: (flag) => calls.push(`services ${flag}`),
    },
    dialogs: { setStatusError: (message) => calls.push(`status ${message}`) },
  };
  const links: { current: ResultSetLinks | null } = { current: null };
  return { parts, links, host: windowResultHost(parts, links), selections, calls, tabs: () => tabs };
}

describe("the result set's view of its window", () => {
  it("selects a result of the active tab on screen and only remembers it for another tab", () => {
    const w = window();
    w.host.select("one", 2);
    expect(w.selections.one).toEqual({ output: false, index: 2 });
    expect(w.calls).toEqual(["output false", "index 2"]);
    w.host.select("two", null);
    expect(w.selections.two).toEqual({ output: true, index: 0 });
    expect(w.calls).toEqual(["output false", "index 2"]);
  });

  it("names the project and the data source of a job, with the default project before one is known", () => {
    const w = window();
    expect(w.host.origin("s1")).toEqual({ projectId: "default", projectName: "", sourceId: "s1", sourceName: "Orders" });
    w.links.current = { project: () => ({ id: "p", name: "Shop" }), pinnedLoadBlocked: () => false };
    expect(w.host.origin("gone")).toEqual({ projectId: "p", projectName: "Shop", sourceId: "gone", sourceName: null });
  });

  it("identifies a data source by its connection target, and a deleted one by nothing", () => {
    const w = window();
    expect(w.host.sourceIdentity("s1")).toBe(connectionTargetKey(config));
    expect(w.host.sourceIdentity("gone")).toBeUndefined();
  });

  it("keeps pinned results back until the window lends its links, then asks them", () => {
    const w = window();
    expect(w.host.pinnedLoadBlocked()).toBe(true);
    const run = vi.fn();
    const reload = vi.fn();
    w.links.current = { project: () => null, pinnedLoadBlocked: () => false, runPinnedRecipe: run, reloadCatalog: reload };
    expect(w.host.pinnedLoadBlocked()).toBe(false);
    const recipe = { id: "r" } as PinnedResultRecipe;
    w.host.runPinnedRecipe("one", recipe);
    w.host.reloadCatalog("s1");
    expect(run).toHaveBeenCalledWith("one", recipe);
    expect(reload).toHaveBeenCalledWith("s1");
  });

  it("shows the Activity view in a visible dock with its tree", () => {
    const w = window();
    w.host.showActivityView();
    expect(w.calls).toEqual(["services true", "tree true", "activity 2"]);
  });

  it("keeps a failed run's pinned results, its SQL and its error", () => {
    const w = window();
    const tab: WorkspaceTab = {
      id: "one",
      name: "Query 1",
      sql: "SELECT 1",
      savedSql: "",
      result: { statements: [statement(1), statement(2)], durationMs: 4, notices: [] },
      resultIds: { 0: "kept", 1: "dropped" },
      pinnedResults: [0],
    };
    const error = { message: "relation \"x\" does not exist", code: "42P01" };
    const failed = w.host.failedRun(tab, error, "SELECT * FROM x");
    expect(failed.released).toEqual(["dropped"]);
    expect(failed.tab.result?.statements).toHaveLength(1);
    expect(failed.tab.error).toEqual(error);
    expect(failed.tab.resultSql).toBe("SELECT * FROM x");
  });
});

describe("the links a workbench lends", () => {
  const scope = (over: Partial<{ ready: boolean; switching: boolean; locked: boolean }> = {}) => ({
    currentProject: { id: "p", name: "Shop" },
    ready: over.ready ?? true,
    switching: over.switching ?? false,
    projects: { locked: over.locked ?? false },
  });
  const workspace = (over: Partial<{ modal: boolean; prompt: unknown; dialog: unknown }> = {}) => ({
    sources: { modal: over.modal ?? false, sourceCredentials: over.prompt ?? null },
    projects: { projectDialog: over.dialog ?? null },
  });

  it("hold pinned results back while a dialog, a password prompt or a project operation is open", () => {
    expect(resultSetLinks({ projectScope: scope(), workspace: workspace() }).pinnedLoadBlocked()).toBe(false);
    for (const blocked of [
      resultSetLinks({ projectScope: scope(), workspace: workspace({ modal: true }) }),
      resultSetLinks({ projectScope: scope(), workspace: workspace({ prompt: { sourceId: "s1" } }) }),
      resultSetLinks({ projectScope: scope(), workspace: workspace({ dialog: "rename" }) }),
      resultSetLinks({ projectScope: scope({ ready: false }), workspace: workspace() }),
      resultSetLinks({ projectScope: scope({ switching: true }), workspace: workspace() }),
      resultSetLinks({ projectScope: scope({ locked: true }), workspace: workspace() }),
    ]) {
      expect(blocked.pinnedLoadBlocked()).toBe(true);
    }
  });

  it("carry the flows other controllers lend", () => {
    const runPinnedRecipe = vi.fn();
    const links = resultSetLinks({ projectScope: scope(), workspace: workspace() }, { runPinnedRecipe });
    expect(links.project()).toEqual({ id: "p", name: "Shop" });
    expect(links.runPinnedRecipe).toBe(runPinnedRecipe);
    expect(links.reloadCatalog).toBeUndefined();
  });
});
