import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { PinnedResultRecipe, QueryResult } from "../results/queryResult";
import { createSessionController, type SessionController } from "../sessions/sessionController";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";
import type { ResultSelection, WorkspaceTab } from "../workspace/tabState";
import { LAST_CONSOLE_WORK, createEditorTabs, type TabsWindow, type UnsavedPrompt } from "./editorTabs";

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
      applySelection: (id, selection) => this.selections.set(id, selection),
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
