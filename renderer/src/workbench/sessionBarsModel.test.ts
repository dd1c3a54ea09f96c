// The session bars read from a window: other consoles' work, the active tab's flags, a lost connection and the save state.
import { describe, expect, it, vi } from "vitest";
import { createSessionController, type SessionController } from "../sessions/sessionController";
import type { AppContext } from "./appContext";
import { LOCAL_EDITS_REVERTED, sessionBarsModel } from "./sessionBarsModel";

interface Tab {
  id: string;
  name: string;
  databaseSessionId?: string | null;
  transactionInterrupted?: boolean;
  recoveredEdits?: unknown[];
  error?: unknown;
  result?: { statements: { columns: { name: string }[] }[] };
}

interface Options {
  gridBusy?: boolean;
  saveError?: string;
  resultsVisible?: boolean;
  serviceOutput?: boolean;
  managerOpen?: boolean;
}

function windowWith(tabs: Tab[], sessions: SessionController[], options: Options = {}) {
  let current = tabs;
  const window = {
    statusError: "",
    gridRevision: 0,
    flushed: vi.fn(),
    finish: vi.fn(async () => true),
    recoveryTabId: null as string | null,
    activeId: tabs[0].id,
    get tabs() {
      return current;
    },
  };
  const app = {
    busy: false,
    resultActions: { finishGridTransaction: window.finish },
    editorTabs: { selectTab: (id: string) => (window.activeId = id) },
    projectScope: { ready: true, error: options.saveError ?? "", projects: { flush: window.flushed } },
    workspace: {
      editor: {
        get active() {
          return current.find((tab) => tab.id === window.activeId) ?? null;
        },
        get tabs() {
          return current;
        },
        publishTabs: (change: (tabs: Tab[]) => Tab[]) => (current = change(current)),
      },
      sessions: { databaseSession: sessions[0], databaseSessions: { sessions: new Map(sessions.map((session) => [session.id, session])) } },
      results: {
        gridBusy: options.gridBusy ?? false, pageBusy: false, bumpGridRevision: () => (window.gridRevision += 1),
        statementIndex: 0, serviceOutput: options.serviceOutput ?? false, showMonitor: false,
      },
      layout: { layout: { resultsVisible: options.resultsVisible ?? true } },
      projects: { projectDialog: null },
      dialogs: {
        managerOpen: options.managerOpen ?? false,
        setStatusError: (text: string) => (window.statusError = text),
        setRecoveryTabId: (id: string | null) => (window.recoveryTabId = id),
      },
    },
  } as unknown as AppContext;
  return { app, window };
}

const session = (id: string) => createSessionController(id, () => undefined);

describe("sessionBarsModel", () => {
  it("names only the tabs of other consoles with drafts or an open transaction, and opens them", () => {
    const [active, drafting, inTransaction, quiet] = [session(""), session("s1"), session("s2"), session("s3")];
    drafting.drafts.current.set("edit", { changes: 1 } as never);
    inTransaction.set("transaction", { state: "transaction", gridPending: false });
    active.drafts.current.set("own", { changes: 1 } as never);
    const tabs = [
      { id: "a", name: "Query 1" },
      { id: "b", name: "Orders", databaseSessionId: "s1" },
      { id: "c", name: "Audit", databaseSessionId: "s2" },
      { id: "d", name: "Idle", databaseSessionId: "s3" },
    ];
    const { app, window } = windowWith(tabs, [active, drafting, inTransaction, quiet]);
    const model = sessionBarsModel(app);
    expect(model.anotherPending).toBe(true);
    expect(model.pendingTabs).toEqual([
      { id: "b", name: "Orders" },
      { id: "c", name: "Audit" },
    ]);
    model.onOpenTab("c");
    expect(window.activeId).toBe("c");

    // A busy console that no tab uses still raises the bar, without a button.
    const { app: untabbed } = windowWith([{ id: "a", name: "Query 1" }], [active, drafting]);
    expect(sessionBarsModel(untabbed)).toMatchObject({ anotherPending: true, pendingTabs: [] });
    const { app: alone } = windowWith([{ id: "a", name: "Query 1" }], [active, quiet]);
    expect(sessionBarsModel(alone).anotherPending).toBe(false);
  });

  it("dismisses the interrupted-transaction flag of the active tab only", () => {
    const { app, window } = windowWith(
      [
        { id: "a", name: "Query 1", transactionInterrupted: true },
        { id: "b", name: "Other", transactionInterrupted: true },
      ],
      [session("")],
    );
    const model = sessionBarsModel(app);
    expect(model.interrupted).toBe(true);
    model.onDismissInterrupted();
    expect(window.tabs.map((tab) => tab.transactionInterrupted)).toEqual([false, true]);
    expect(sessionBarsModel(app).interrupted).toBe(false);
  });

  it("offers to revert local edits after a lost connection, and says so in the status line", () => {
    const console = session("");
    console.drafts.current.set("edit", { changes: 2 } as never);
    console.set("transaction", { state: "idle", gridPending: false, connectionLost: true });
    const { app, window } = windowWith([{ id: "a", name: "Query 1" }], [console]);
    const model = sessionBarsModel(app);
    expect(model.connectionLost).toBe(true);
    expect(model.revertDisabled).toBe(false);
    model.onRevert();
    expect(console.drafts.current.size).toBe(0);
    expect(window.gridRevision).toBe(1);
    expect(window.statusError).toBe(LOCAL_EDITS_REVERTED);
    expect(sessionBarsModel(app).connectionLost).toBe(false);

    // Without drafts a lost connection raises no bar; during a grid operation the revert waits.
    const { app: busy } = windowWith([{ id: "a", name: "Query 1" }], [console], { gridBusy: true });
    expect(sessionBarsModel(busy)).toMatchObject({ connectionLost: false, revertDisabled: true, gridOperation: "apply" });
  });

  it("shows a failed project save and retries it", () => {
    const { app, window } = windowWith([{ id: "a", name: "Query 1" }], [session("")], { saveError: "The project could not be saved." });
    const model = sessionBarsModel(app);
    expect(model.saveError).toBe("The project could not be saved.");
    model.onRetrySave();
    expect(window.flushed).toHaveBeenCalledOnce();
  });

  it("opens the recovered edits of the active tab for review", () => {
    const { app, window } = windowWith([{ id: "a", name: "Query 1" }, { id: "b", name: "Orders", recoveredEdits: [{}] }], [session("")]);
    expect(sessionBarsModel(app).recovered).toBe(false);
    window.activeId = "b";
    const model = sessionBarsModel(app);
    expect(model.recovered).toBe(true);
    model.onReviewRecovered();
    expect(window.recoveryTabId).toBe("b");
  });

  it("carries the grid transaction's actions while the grid is out of view", () => {
    const withColumns = { id: "a", name: "Query 1", result: { statements: [{ columns: [{ name: "id" }] }] } };
    const connected = (state: "idle" | "transaction" | "failed", drafts = 0) => {
      const console = session("");
      console.set("connection", { database: "app" } as never);
      console.set("transaction", { state, gridPending: false });
      for (let index = 0; index < drafts; index += 1) {
        console.drafts.current.set(`edit-${index}`, { updated: { 0: { 1: { kind: "null" } } }, deleted: [], inserted: [], nextId: 1 } as never);
      }
      return console;
    };
    const cases: { name: string; console: SessionController; tab?: Tab; options?: Options; shown: boolean; submit?: boolean; rollBack?: boolean }[] = [
      { name: "grid in view", console: connected("transaction"), tab: withColumns, shown: false },
      { name: "dock hidden", console: connected("transaction"), tab: withColumns, options: { resultsVisible: false }, shown: true, submit: true, rollBack: true },
      { name: "output view", console: connected("idle", 2), tab: withColumns, options: { serviceOutput: true }, shown: true, submit: true, rollBack: true },
      { name: "no columns", console: connected("transaction"), shown: true, submit: true, rollBack: true },
      { name: "failed transaction", console: connected("failed"), options: { resultsVisible: false }, shown: true, submit: false, rollBack: true },
      { name: "data sources open", console: connected("transaction"), options: { resultsVisible: false, managerOpen: true }, shown: true, submit: false, rollBack: false },
      { name: "nothing pending", console: connected("idle"), options: { resultsVisible: false }, shown: false },
      { name: "not connected", console: session(""), options: { resultsVisible: false }, shown: false },
    ];
    for (const each of cases) {
      const { app, window } = windowWith([each.tab ?? { id: "a", name: "Query 1" }], [each.console], each.options);
      const bar = sessionBarsModel(app).transaction;
      expect(Boolean(bar), each.name).toBe(each.shown);
      if (!bar) continue;
      expect([!bar.submitDisabled, !bar.rollBackDisabled], each.name).toEqual([each.submit, each.rollBack]);
      bar.onSubmit();
      bar.onRollBack();
      expect(window.finish.mock.calls, each.name).toEqual([[true], [false]]);
    }
  });
});
