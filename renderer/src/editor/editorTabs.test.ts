import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { PinnedResultRecipe, QueryResult } from "../records/queryResult";
import { createSessionController, type SessionController } from "../sessions/sessionController";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";
import type { ResultSelection, WorkspaceTab } from "../records/tabState";
import {
  LAST_CONSOLE_WORK,
  RESULT_CHANGED_BEFORE_RENAME,
  RESULT_CLOSED_BEFORE_RENAME,
  createEditorTabs,
  type TabsWindow,
  type UnsavedPrompt,
} from "./editorTabs";

const tab = (id: string, extra: Partial<WorkspaceTab> = {}): WorkspaceTab => ({ id, name: id, sql: "x", savedSql: "x", ...extra });
const three: QueryResult = {
  statements: [0, 1, 2].map(() => ({ command: "SELECT", columns: [{ name: "a", dataTypeId: 23 }], rows: [], rowCount: 1, truncated: false })),
  durationMs: 1,
  notices: [],
};

class FakeWindow {
  tabs: WorkspaceTab[] = [];
  closed: WorkspaceTab[] = [];
  active: string | null = null;
  sessionMap = new Map<string, SessionController>([["", createSessionController("", () => undefined)]]);
  status = "";
  prompt: UnsavedPrompt | null = null;
  selections = new Map<string, ResultSelection>();
  released: string[] = [];
  closingMark = { current: false };
  /** The result views put in front: tab id and its selection. */
  shown: Array<[string, ResultSelection]> = [];
  jumpsDropped = 0;

  window(): TabsWindow {
    return {
      generation: () => 1,
      tabs: () => this.tabs,
      replaceTabs: (tabs) => {
        this.tabs = tabs;
      },
      publishTabs: (change) => {
        this.tabs = change(this.tabs);
      },
      activeTabId: () => this.active,
      setActiveId: (id) => {
        this.active = id;
      },
      closedTabs: () => this.closed,
      publishClosedTabs: (tabs) => {
        this.closed = tabs;
      },
      closingMark: this.closingMark,
      sessions: () => [...this.sessionMap.values()],
      activeSession: () => this.sessionMap.get("") as SessionController,
      dropSession: (id) => this.sessionMap.delete(id),
      tabRunning: () => false,
      tabHasDrafts: () => false,
      gridOperationRunning: () => false,
      releaseGridResults: (_session, ids) => this.released.push(...ids),
      coldTab: () => undefined,
      selection: (id) => this.selections.get(id) ?? null,
      setSelection: (id, selection) => this.selections.set(id, selection),
      applySelection: (id, selection) => {
        this.selections.set(id, selection);
        this.shown.push([id, selection]);
      },
      prompt: () => this.prompt,
      setPrompt: (prompt) => {
        this.prompt = prompt;
      },
      fileBusy: { current: false },
      setFileBusy: () => undefined,
      setStatusError: (message) => {
        this.status = message;
      },
      foregroundExport: () => false,
      keyboardTab: { current: null },
      clearTabChoice: () => undefined,
      clearEditorSelection: () => {
        this.jumpsDropped += 1;
      },
      projectLocked: () => false,
      profiles: () => [],
      openRename: () => undefined,
    };
  }
}

let shell: FakeShell;
let win: FakeWindow;
beforeEach(() => {
  shell = installFakeShell();
  shell.handle("close_database_session", () => null);
  win = new FakeWindow();
});
afterEach(() => shell.uninstall());

describe("closing editor tabs", () => {
  it("asks about the first modified tab, and Discard closes it and the rest", async () => {
    win.tabs = [tab("a"), tab("b", { sql: "changed" }), tab("c"), tab("d")];
    win.active = "b";
    const tabs = createEditorTabs(() => win.window());
    await tabs.closeTabs(["a", "b", "c"]);
    expect(win.tabs.map((t) => t.id)).toEqual(["b", "c", "d"]);
    expect(win.prompt).toMatchObject({ tabId: "b", queue: ["b", "c"] });
    await tabs.discardClosingTab();
    expect(win.tabs.map((t) => t.id)).toEqual(["d"]);
    expect(win.active).toBe("d");
    expect(win.prompt).toBeNull();
    expect(win.closed.map((t) => t.id)).toEqual(["a", "b", "c"]);
  });

  it("refuses to close the last console of a session with an open transaction", async () => {
    win.tabs = [tab("a", { databaseSessionId: "own" }), tab("b")];
    const own = createSessionController("own", () => undefined);
    own.set("transaction", { state: "transaction", gridPending: false });
    win.sessionMap.set("own", own);
    const tabs = createEditorTabs(() => win.window());
    await tabs.closeTab("a");
    expect(win.status).toBe(LAST_CONSOLE_WORK);
    expect(win.tabs).toHaveLength(2);
    own.set("transaction", { state: "idle", gridPending: false });
    await tabs.closeTab("a");
    expect(win.tabs.map((t) => t.id)).toEqual(["b"]);
    expect(shell.callsOf("close_database_session").map((c) => c.args.sessionId)).toEqual(["own"]);
    expect(win.sessionMap.has("own")).toBe(false);
  });

  it("reopens the last closed tab under a new id with its pinned results as placeholders", async () => {
    const recipe = { id: "r1", caption: "Result 1", sql: "SELECT 1", spec: null } as PinnedResultRecipe;
    win.tabs = [
      tab("a", { path: "/tmp/a.sql", result: three, resultIds: { 0: "x", 1: "local:y", 2: "z" }, pinnedResults: [1], resultRecipeIds: { 1: "r1" }, pinnedResultRecipes: [recipe] }),
      tab("b"),
    ];
    win.selections.set("a", { output: false, index: 1 });
    const tabs = createEditorTabs(() => win.window());
    await tabs.closeTab("a");
    expect(win.released).toEqual(["x", "z"]);
    tabs.reopenTab();
    const reopened = win.tabs[1];
    expect(reopened.id).not.toBe("a");
    expect(reopened.path).toBe("/tmp/a.sql");
    expect(reopened.coldResultRecipes).toEqual(["r1"]);
    expect(reopened.result?.statements).toHaveLength(1);
    expect(win.active).toBe(reopened.id);
    expect(win.selections.get(reopened.id)).toEqual({ output: false, index: 0 });
  });

  it("closes other results and keeps the selected one", async () => {
    win.tabs = [tab("a", { result: three, resultIds: { 0: "r0", 1: "r1", 2: "r2" } })];
    win.active = "a";
    win.selections.set("a", { output: false, index: 1 });
    const tabs = createEditorTabs(() => win.window());
    await tabs.resultTabAction("result.closeOther", "a", 1);
    expect(win.tabs[0].hiddenResults).toEqual([0, 2]);
    expect(win.released).toEqual(["r0", "r2"]);
    expect(win.selections.get("a")).toEqual({ output: false, index: 1 });
    await tabs.resultTabAction("result.close", "a", 1);
    expect(win.selections.get("a")).toEqual({ output: true, index: 0 });
  });
});

describe("choosing a tab", () => {
  it("shows the tab's own result view, also for the tab chosen after a close", async () => {
    win.tabs = [tab("a", { result: three }), tab("b"), tab("c")];
    win.active = "c";
    win.selections.set("a", { output: false, index: 2 });
    win.selections.set("c", { output: true, index: 0 });
    const tabs = createEditorTabs(() => win.window());
    tabs.selectTab("b");
    expect(win.shown.at(-1)).toEqual(["b", { output: false, index: 0 }]);
    await tabs.closeTabs(["b", "c"]);
    expect(win.active).toBe("a");
    expect(win.shown.at(-1)).toEqual(["a", { output: false, index: 2 }]);
  });

  it("drops a caret jump asked for an earlier visit unless the navigation keeps it", () => {
    win.tabs = [tab("a"), tab("b")];
    const tabs = createEditorTabs(() => win.window());
    tabs.selectTab("b");
    expect(win.jumpsDropped).toBe(1);
    tabs.selectTab("a", true);
    expect(win.jumpsDropped).toBe(1);
  });
});

describe("renaming a result", () => {
  const recipe = { id: "r1", caption: "Result 1", title: null, sql: "SELECT 1", spec: null } as PinnedResultRecipe;
  const pinned = () => tab("a", { result: three, resultIds: { 0: "kept-0", 1: "local:one", 2: "kept-2" }, pinnedResults: [0], resultRecipeIds: { 0: "r1" }, pinnedResultRecipes: [recipe] });
  beforeEach(() => {
    (win.sessionMap.get("") as SessionController).target.current = "postgres@127.0.0.1";
    shell.handle("manage_grid_results", () => null);
  });

  it.each([
    { name: "a pinned result, leased while renamed; its recipe restores the name", index: 0, leased: ["kept-0"] },
    { name: "a result without a retained id, not leased", index: 1, leased: [] },
  ])("renames $name", async ({ index, leased }) => {
    win.tabs = [pinned()];
    const tabs = createEditorTabs(() => win.window());
    expect(await tabs.renameResult("a", index, "Orders by month")).toBe(true);
    expect(win.tabs[0].resultTitles).toEqual({ [index]: "Orders by month" });
    expect(win.tabs[0].pinnedResultRecipes?.[0].title).toBe(index === 0 ? "Orders by month" : null);
    expect(shell.callsOf("manage_grid_results").map((call) => call.args.retain)).toEqual(leased.length ? [leased] : []);
  });

  it.each([
    { name: "closed before", change: (t: WorkspaceTab) => ({ ...t, hiddenResults: [0] }), error: RESULT_CLOSED_BEFORE_RENAME },
    { name: "removed with its tab", change: () => null, error: RESULT_CLOSED_BEFORE_RENAME },
    { name: "replaced by a new run", change: (t: WorkspaceTab) => ({ ...t, result: { ...three, statements: [...three.statements].reverse().map((s) => ({ ...s })) } }), error: RESULT_CHANGED_BEFORE_RENAME },
  ])("refuses a result $name while it was leased", async ({ change, error }) => {
    win.tabs = [pinned()];
    shell.handle("manage_grid_results", () => {
      const next = change(win.tabs[0]);
      win.tabs = next ? [next] : [];
      return null;
    });
    const tabs = createEditorTabs(() => win.window());
    await expect(tabs.renameResult("a", 0, "Orders")).rejects.toThrow(error);
    expect(win.tabs[0]?.resultTitles).toBeUndefined();
  });

  it("refuses a closed result at once, and shows a failed lease with its code and detail", async () => {
    win.tabs = [{ ...pinned(), hiddenResults: [2] }];
    const tabs = createEditorTabs(() => win.window());
    await expect(tabs.renameResult("a", 2, "Orders")).rejects.toThrow(RESULT_CLOSED_BEFORE_RENAME);
    expect(shell.callsOf("manage_grid_results")).toHaveLength(0);
    shell.handle("manage_grid_results", () => {
      throw { message: "The result is no longer kept.", code: "RESULT_GONE", detail: "It was released." };
    });
    await expect(tabs.renameResult("a", 0, "Orders")).rejects.toThrow("The result is no longer kept. (RESULT_GONE) It was released.");
  });
});
