import { describe, expect, it } from "vitest";
import { displayRows, editDraftCell, emptyDraft } from "../records/drafts";
import type { PinnedResultRecipe, StatementResult, TransactionStatus } from "../records/queryResult";
import {
  afterConnectionLost,
  CONNECTION_LOST_READ_ONLY,
  CONNECTION_LOST_STATUS,
  NOTHING_SAVED,
  STATE_UNKNOWN,
  SUBMITTED_UNCOMMITTED,
  transactionAfterFailure,
  TRANSACTION_FAILED,
  gridResultIds,
  LOAD_PINNED_HINT,
  MANUAL_RUN,
  pinnedLoadRefusal,
  pinnedPlaceholder,
  type PinnedPlaceholder,
  replaceStatement,
  retainedResultId,
  SOURCE_CHANGED,
  SOURCE_GONE,
  type ResultTabLike,
} from "./resultSetModel";

function statement(id: string | null, token = `t-${id}`): StatementResult {
  return {
    command: "SELECT",
    columns: [{ name: "a", dataTypeId: 25 }],
    rows: [["x"]],
    rowCount: 1,
    truncated: false,
    edit: id ? { token, resultId: id, schema: "s", table: "t", columns: [{ name: "a", nullable: true, hasDefault: false, generated: false, primaryKey: true, dataType: "text" }] } : null,
    page: id ? { token: `p-${id}`, offset: 0, limit: 500, totalRows: 1, hasNext: false, sort: [], filters: [] } : null,
    exportToken: id ? `p-${id}` : null,
  };
}

const tab = (id: string, statements: StatementResult[], extra: Partial<ResultTabLike> = {}): ResultTabLike => ({
  id,
  sql: "SELECT 1",
  result: { statements, durationMs: 5, notices: [] },
  ...extra,
});

describe("retained results of a window", () => {
  it("names results by their ids, never by local ones, and skips hidden results and other sessions", () => {
    const tabs = [
      tab("a", [statement("r1"), statement("r2"), statement(null)], { resultIds: { 1: "local:x" }, hiddenResults: [0] }),
      tab("b", [statement("r3")], { databaseSessionId: "other" }),
      tab("c", [statement("r4"), statement("r5"), statement("r4")], { pinnedResults: [1] }),
    ];
    expect(retainedResultId(tabs[0], 1)).toBeNull();
    expect(gridResultIds(tabs, "")).toEqual(["r4", "r5"]);
    expect(gridResultIds(tabs, "", "c")).toEqual(["r5"]);
    expect(gridResultIds(tabs, "other")).toEqual(["r3"]);
  });
});

describe("a lost connection", () => {
  it("keeps unsent drafts as recovered edits and leaves every statement read-only", () => {
    const first = statement("r1");
    const draft = editDraftCell(emptyDraft(), displayRows(first.rows, emptyDraft())[0], 0, { kind: "null" }, first.rows);
    const tabs = [tab("a", [first, statement("r2")], { resultSqls: { 0: "SELECT a FROM t" } }), tab("b", [statement("r3")], { databaseSessionId: "x" })];
    const [lost, untouched] = afterConnectionLost(tabs, "", new Map([["t-r1", draft]]), true);
    expect(untouched).toBe(tabs[1]);
    expect(lost.transactionInterrupted).toBe(true);
    expect(lost.recoveredEdits).toEqual([
      { id: "r1", sql: "SELECT a FROM t", schema: "s", table: "t", columns: ["a"], originals: { "0": ["x"] }, changes: [{ kind: "update", row: 0, values: [{ column: 0, value: { kind: "null" } }] }] },
    ]);
    for (const item of lost.result!.statements) {
      expect([item.edit, item.page, item.exportToken, item.exportUnavailableReason, item.readOnlyReason]).toEqual([
        null, null, null, "This result belongs to a previous connection.", CONNECTION_LOST_READ_ONLY,
      ]);
    }
  });
});

describe("replacing a statement", () => {
  it("takes the page's duration unless the result was carried over from an earlier run", () => {
    const base = tab("a", [statement("r1"), statement("r2")], { retainedResults: [0] });
    expect(replaceStatement(base, 0, statement("r1", "t2"), 99).result!.durationMs).toBe(5);
    const next = replaceStatement(base, 1, statement("r2", "t3"), 99);
    expect([next.result!.durationMs, next.result!.statements[1].edit!.token]).toEqual([99, "t3"]);
  });
});

describe("loading a pinned result", () => {
  const spec = { sql: "SELECT * FROM t", boundSql: 'SELECT * FROM "s"."t"', searchPath: '"s"', offset: 0, limit: 500, sort: [], filters: [] };
  const recipe = { id: "p", caption: "s.t", sql: spec.sql, sourceId: "src", sourceTarget: "T1", spec };
  it.each([
    ["its source is gone", () => undefined, SOURCE_GONE],
    ["its source's target changed", () => "T2", SOURCE_CHANGED],
    ["it may run", () => "T1", null],
  ])("refuses when %s", (_name, target, reason) => {
    expect(pinnedLoadRefusal(recipe, target)).toBe(reason);
  });
  it("gives the recipe's own reason without a spec", () => {
    expect(pinnedLoadRefusal({ ...recipe, spec: null, restoreReason: "Why" }, () => "T1")).toBe("Why");
    expect(pinnedLoadRefusal({ ...recipe, spec: null }, () => "T1")).toBe("This result must be run manually from its original SQL.");
  });

  // What the placeholder says and whether Load Result is offered.
  it.each<[string, PinnedResultRecipe, string | null, () => string | undefined, PinnedPlaceholder]>([
    ["it may run", recipe, null, () => "T1", { message: LOAD_PINNED_HINT, loadable: true }],
    ["its source is gone", recipe, null, () => undefined, { message: SOURCE_GONE, loadable: false }],
    ["its source's target changed, after a failed restore", recipe, "timeout", () => "T2", { message: SOURCE_CHANGED, loadable: false }],
    ["it has no spec", { ...recipe, spec: null }, null, () => "T1", { message: MANUAL_RUN, loadable: false }],
    ["it has no spec but a reason", { ...recipe, spec: null, restoreReason: "Why" }, null, () => "T1", { message: "Why", loadable: false }],
    ["its last restore failed", { ...recipe, restoreReason: "Earlier" }, "relation gone", () => "T1", { message: "relation gone", loadable: true }],
    ["it carries a reason of its own", { ...recipe, restoreReason: "Earlier" }, null, () => "T1", { message: "Earlier", loadable: true }],
    ["its source is back after a refusal", recipe, SOURCE_GONE, () => "T1", { message: LOAD_PINNED_HINT, loadable: true }],
  ])("shows the placeholder when %s", (_name, shown, restoreError, target, expected) => {
    expect(pinnedPlaceholder(shown, restoreError, target)).toEqual(expected);
  });
});

describe("what a refused submit or commit leaves", () => {
  const status = (state: TransactionStatus["state"], gridPending = false, connectionLost = false) => ({ ok: true as const, value: { state, gridPending, connectionLost } });
  it.each<[string, Parameters<typeof transactionAfterFailure>[0], string]>([
    ["a submission that began its own transaction and rolled it back", status("idle"), NOTHING_SAVED],
    ["an earlier submission still open", status("transaction", true), SUBMITTED_UNCOMMITTED],
    ["an open transaction of the console's own", status("transaction"), SUBMITTED_UNCOMMITTED],
    ["changes submitted while idle is reported", status("idle", true), SUBMITTED_UNCOMMITTED],
    ["a failed transaction", status("failed", true), TRANSACTION_FAILED],
    ["a lost connection", status("idle", false, true), CONNECTION_LOST_STATUS],
    ["a status that could not be read", { ok: false, error: { message: "busy" } }, STATE_UNKNOWN],
  ])("after %s", (_name, answer, sentence) => {
    expect(transactionAfterFailure(answer)).toBe(sentence);
  });
});
