// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ActivityRegistry } from "../jobs/activityRegistry";
import { createSessionController, type SessionController } from "../sessions/sessionController";
import { installFakeShell, settle, type FakeShell } from "../testing/fakeShell";
import type { WorkspaceTab } from "../records/tabState";
import { deleteDraftRows, emptyDraft } from "../records/drafts";
import type { QueryResult, StatementResult } from "../records/queryResult";
import {
  DRAFTS_BLOCK_PAGING,
  INVALID_PAGE,
  NO_DESTINATION,
  useResultSet,
  type ResultActions,
  type ResultSetHost,
} from "./useResultSet";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function paged(id: string, token: string, first = "1"): StatementResult {
  return {
    command: "SELECT",
    columns: [{ name: "id", dataTypeId: 23 }],
    rows: [[first], ["2"]],
    rowCount: 10,
    truncated: true,
    edit: { token, resultId: id, schema: "public", table: "t", columns: [{ name: "id", nullable: false, hasDefault: true, generated: false, primaryKey: true, dataType: "integer" }] },
    page: { token: `page-${id}`, offset: 0, limit: 2, totalRows: 10, hasNext: true, sort: [], filters: [] },
    exportToken: `page-${id}`,
  };
}
const reply = (statement: StatementResult): QueryResult => ({ statements: [statement], durationMs: 3, notices: [] });

let shell: FakeShell;
let root: Root;
let container: HTMLDivElement;
let actions: ResultActions;
let tabs: WorkspaceTab[];
let session: SessionController;
let status: string[];
let activity: ActivityRegistry;
/** Every grid work flag the controller wrote into its window, in order. */
let work: ("grid" | "page" | null)[];

function Harness({ host }: { host: ResultSetHost }) {
  actions = useResultSet(host);
  return null;
}

beforeEach(async () => {
  shell = installFakeShell();
  session = createSessionController("", () => undefined);
  session.connection = { sessionId: "c1" } as never;
  session.profileId = "src";
  session.target.current = "target";
  status = [];
  work = [];
  activity = new ActivityRegistry();
  tabs = [{ id: "tab", name: "Query 1", sql: "SELECT * FROM t", savedSql: "", dataSourceId: "src", result: reply(paged("r1", "e1")), resultIds: { 0: "r1" } }];
  const host: ResultSetHost = {
    tabsRef: { get current() { return tabs; }, set current(value) { tabs = value; } },
    publishTabs: (change) => void (tabs = change(tabs)),
    activeTabId: () => "tab",
    session: () => session,
    projectGeneration: { current: 1 },
    setStatusError: (message) => void status.push(message),
    activity,
    origin: (sourceId) => ({ projectId: "default", projectName: "Default", sourceId, sourceName: null }),
    sourceIdentity: () => undefined,
    foregroundExports: { current: new Set<string>() },
    setGridWork: (next) => void work.push(next),
    catalogRefreshRunning: () => false,
    reloadCatalog: () => undefined,
    advanceGridRevision: () => undefined,
    updateRecipeSpec: (tab) => tab.pinnedResultRecipes ?? [],
    failedRun: (tab) => ({ tab, released: [] }),
    select: () => undefined,
    pinnedLoadBlocked: () => false,
    runPinnedRecipe: () => undefined,
    showActivityView: () => undefined,
  };
  shell.handle("manage_grid_results", () => null);
  shell.handle("transaction_status", () => ({ state: "idle", gridPending: false }));
  container = document.createElement("div");
  root = createRoot(container);
  await act(async () => root.render(<Harness host={host} />));
});

afterEach(async () => {
  await act(async () => root.unmount());
  shell.uninstall();
});

describe("the result-set controller", () => {
  it("pages through the session and keeps the leases of every shown result", async () => {
    shell.handle("grid_page", () => reply(paged("r1", "e2", "3")));
    await act(async () => actions.requestGridPage("tab", tabs[0].result!.statements[0], { offset: 2, limit: 2, sort: [], filters: [] }));
    expect(tabs[0].result!.statements[0].rows[0]).toEqual(["3"]);
    expect(shell.callsOf("manage_grid_results")[0].args).toEqual({ retain: ["r1"], release: [], sessionId: null });
    expect(shell.callsOf("grid_page")[0].args).toEqual({ token: "page-r1", offset: 2, limit: 2, sort: [], filters: [], sessionId: null });
    // The window knew a page was loading, until it was there.
    expect(work).toEqual(["page", null]);
  });

  it("refuses to page with drafts and keeps the page when the reply names another session", async () => {
    session.drafts.current.set("e1", deleteDraftRows(emptyDraft(), new Set(["row-0"])));
    await expect(actions.requestGridPage("tab", tabs[0].result!.statements[0], { offset: 2, limit: 2, sort: [], filters: [] })).rejects.toThrow(
      DRAFTS_BLOCK_PAGING,
    );
    session.drafts.current.clear();
    shell.handle("grid_page", () => reply({ ...paged("r1", "e2"), page: { ...paged("r1", "e2").page!, token: "other" } }));
    const before = tabs[0].result;
    await expect(
      act(async () => actions.requestGridPage("tab", tabs[0].result!.statements[0], { offset: 2, limit: 2, sort: [], filters: [] })),
    ).rejects.toThrow(INVALID_PAGE);
    expect(tabs[0].result).toBe(before);
  });

  it("submits a draft, then commits and refreshes the session's results", async () => {
    const draft = deleteDraftRows(emptyDraft(), new Set(["row-1"]));
    session.drafts.current.set("e1", draft);
    shell.handle("submit_grid", () => reply(paged("r1", "e3")));
    shell.handle("finish_transaction", () => ({ state: "idle", gridPending: false }));
    shell.handle("refresh_grid_result", () => reply(paged("r1", "e4", "9")));
    let done = false;
    await act(async () => void (done = await actions.finishGridTransaction(true)));
    expect(done).toBe(true);
    expect(shell.callsOf("submit_grid")[0].args).toEqual({ token: "e1", changes: [{ kind: "delete", row: 1 }], sessionId: null });
    expect(shell.calls.map((call) => call.command).filter((name) => name !== "manage_grid_results" && name !== "transaction_status")).toEqual([
      "submit_grid",
      "finish_transaction",
      "refresh_grid_result",
    ]);
    expect(session.drafts.current.size).toBe(0);
    expect(tabs[0].result!.statements[0].rows[0]).toEqual(["9"]);
    expect(work).toEqual(["grid", null]);
  });

  it.each([
    ["the submission's own transaction rolled back", { state: "idle", gridPending: false }, "Nothing was saved; the database has no open transaction."],
    ["an earlier submission still open", { state: "transaction", gridPending: true }, "Submitted changes remain uncommitted; fix the pending edit or Roll Back."],
  ])("says what the server's status tells after a commit whose submission is refused: %s", async (_name, after, sentence) => {
    session.drafts.current.set("e1", deleteDraftRows(emptyDraft(), new Set(["row-1"])));
    shell.handle("submit_grid", () => {
      throw {
        message: 'update or delete on table "customers" violates foreign key constraint "orders_customer_id_fkey" on table "orders"',
        code: "23503",
        detail: 'Key (id)=(2) is still referenced from table "orders".',
      };
    });
    shell.handle("transaction_status", () => after);
    let done = true;
    await act(async () => void (done = await actions.finishGridTransaction(true)));
    const message =
      'update or delete on table "customers" violates foreign key constraint "orders_customer_id_fkey" on table "orders" (23503) ' +
      `Key (id)=(2) is still referenced from table "orders". ${sentence}`;
    expect(done).toBe(false);
    expect(shell.callsOf("finish_transaction")).toEqual([]);
    expect(status.at(-1)).toBe(message);
    expect(actions.gridFailure).toEqual({ message, resultIds: ["r1"] });
    expect(session.transaction.state).toBe(after.state);
    expect(session.drafts.current.size).toBe(1);
    // The next grid step starts without it.
    shell.handle("transaction_status", () => ({ state: "idle", gridPending: false }));
    shell.handle("finish_transaction", () => ({ state: "idle", gridPending: false }));
    shell.handle("refresh_grid_result", () => reply(paged("r1", "e4")));
    await act(async () => void (await actions.finishGridTransaction(false)));
    expect(actions.gridFailure).toBeNull();
  });

  it("makes every result read-only and keeps unsent edits when the connection is lost", async () => {
    session.drafts.current.set("e1", deleteDraftRows(emptyDraft(), new Set(["row-0"])));
    await act(async () => actions.applyTransaction({ state: "idle", gridPending: false, connectionLost: true }));
    const statement = tabs[0].result!.statements[0];
    expect([statement.edit, statement.readOnlyReason]).toEqual([null, "The connection was lost. Reconnect and rerun the query before editing."]);
    expect(tabs[0].recoveredEdits?.[0].changes).toEqual([{ kind: "delete", row: 0 }]);
    expect(session.connection).toBeNull();
    expect(status).toEqual([
      "The database connection was lost. Revert remaining local edits before reconnecting. If the connection was lost during Commit, verify the saved rows after reconnecting.",
    ]);
  });

  it("redraws for a transaction status only when it differs from the one shown", async () => {
    let redraws = 0;
    session = createSessionController("", () => void (redraws += 1));
    const idle = { state: "idle" as const, gridPending: false, connectionLost: false };
    await act(async () => actions.applyTransaction(idle));
    expect([redraws, actions.transaction]).toEqual([1, idle]);
    await act(async () => actions.applyTransaction({ ...idle }));
    expect(redraws).toBe(1);
    await act(async () => actions.applyTransaction({ ...idle, state: "transaction" }));
    expect([redraws, session.transaction.state, actions.transaction?.state]).toEqual([2, "transaction", "transaction"]);
  });

  it("marks an export whose dialog was dismissed as canceled", async () => {
    shell.handle("export_result", () => null);
    let answer: unknown = "unset";
    await act(async () => void (answer = await actions.exportResult({ exportId: "x1", format: "csv", scope: "all", token: "page-r1" })));
    await settle();
    expect(answer).toBeNull();
    expect(activity.jobs.find((job) => job.id === "x1")).toMatchObject({ state: "canceled", detail: NO_DESTINATION });
    expect(session.exporting).toBe(false);
  });
});
