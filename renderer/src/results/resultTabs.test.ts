import { describe, expect, it } from "vitest";
import type { QueryResult, StatementResult } from "../records/queryResult";
import { failedRunResults, mergeRunResults, nextResultSelection, resultTabMenu, resultTitle, type TabResultState } from "./resultTabs";

function rows(n = 1): StatementResult {
  return { command: "SELECT", columns: [{ name: "a", dataTypeId: 23 }], rows: [], rowCount: n, truncated: false };
}

function editable(schema: string, table: string, resultId: string): StatementResult {
  return { ...rows(), edit: { token: `t-${resultId}`, resultId, schema, table, columns: [] } };
}

const update: StatementResult = { command: "UPDATE", columns: [], rows: [], rowCount: 1, truncated: false };

function run(...statements: StatementResult[]): QueryResult {
  return { statements, durationMs: 3, notices: [] };
}

const emptyTab: TabResultState = {};

function runTab(tab: TabResultState, result: QueryResult, sql: string): TabResultState {
  const { selected: _selected, ...next } = mergeRunResults(result, tab, sql);
  return next;
}

describe("result titles and captions", () => {
  it("names results by run, by editable table and by command tag", () => {
    expect(resultTitle(rows(), 2)).toBe("Result 3");
    expect(resultTitle(editable("public", "orders", "r1"), 0)).toBe("public.orders");
    expect(resultTitle(update, 0)).toBe("UPDATE");
    expect(resultTitle(update, 0, "Mine")).toBe("Mine");
  });

  it("captions Result 1 then Result 2, and several results of the fifth run Result 5, 5-2 and 5-3", () => {
    let tab = runTab(emptyTab, run(rows()), "SELECT 1");
    expect(tab.resultCaptions).toEqual({ 0: "Result 1" });
    tab = runTab(tab, run(rows()), "SELECT 2");
    expect(tab.resultCaptions).toEqual({ 0: "Result 2" });
    tab = { ...tab, resultSequence: 4 };
    const fifth = mergeRunResults(run(rows(), update, rows(), rows()), tab, "SELECT 1; UPDATE t SET a = 1; SELECT 2; SELECT 3");
    expect(Object.values(fifth.resultCaptions)).toEqual(["Result 5", "UPDATE", "Result 5-3", "Result 5-4"]);
    expect(Object.values(fifth.resultSqls)).toEqual(["SELECT 1;", "UPDATE t SET a = 1;", "SELECT 2;", "SELECT 3"]);
  });

  it("keeps pinned and titled results in front, with their ids, titles and recipes, and selects the first new one", () => {
    const first = runTab(emptyTab, run(editable("public", "a", "ra"), rows(), rows()), "SELECT * FROM a; SELECT 1; SELECT 2");
    const marked: TabResultState = {
      ...first,
      pinnedResults: [0],
      resultTitles: { 2: "Totals" },
      resultRecipeIds: { 0: "recipe-a", 1: null, 2: null },
      hiddenResults: [],
    };
    const merged = mergeRunResults(run(rows()), marked, "SELECT 3");
    expect(merged.result.statements).toHaveLength(3);
    expect([merged.resultIds[0], merged.resultIds[1]]).toEqual(["ra", first.resultIds?.[2]]);
    expect(merged.resultIds[2]).toMatch(/^local:/);
    expect(merged.resultTitles).toEqual({ 1: "Totals" });
    expect(merged.resultCaptions).toEqual({ 0: "public.a", 1: "Result 1-3", 2: "Result 2" });
    expect(merged.resultRecipeIds).toEqual({ 0: "recipe-a", 1: null, 2: null });
    expect(merged.pinnedResults).toEqual([0]);
    expect(merged.retainedResults).toEqual([0, 1]);
    expect(merged.hiddenResults).toEqual([]);
    expect(merged.selected).toBe(2);
  });

  it("keeps only pinned and titled results after a failed run and releases the others", () => {
    const first = runTab(emptyTab, run(editable("public", "a", "ra"), editable("public", "b", "rb")), "SELECT 1; SELECT 2");
    const failed = failedRunResults({ ...first, pinnedResults: [1] }, "SELECT oops");
    expect(failed.members.result?.statements).toHaveLength(1);
    expect(failed.members.resultIds).toEqual({ 0: "rb" });
    expect(failed.released).toEqual(["ra"]);
    expect(failedRunResults(first, "SELECT oops").members.result).toBeNull();
  });

  it("drops a pinned result that was closed", () => {
    const first = runTab(emptyTab, run(rows(), rows()), "SELECT 1; SELECT 2");
    const merged = mergeRunResults(run(rows()), { ...first, pinnedResults: [0, 1], hiddenResults: [1] }, "SELECT 3");
    expect(merged.result.statements).toHaveLength(2);
    expect(merged.pinnedResults).toEqual([0]);
  });
});

describe("result tab menu and selection after closing", () => {
  it("disables the group closes that make no sense", () => {
    const byId = (entries: ReturnType<typeof resultTabMenu>) => Object.fromEntries(entries.map((e) => [e.id, e]));
    const one = byId(resultTabMenu(1, false, false, 1));
    expect(one["result.closeOther"].disabled).toBe(true);
    expect(one["result.closeUnpinned"].disabled).toBe(true);
    const allPinned = byId(resultTabMenu(3, false, true, 0));
    expect(allPinned["result.closeUnpinned"].disabled).toBe(true);
    expect(allPinned["result.pin"].checked).toBe(true);
    const mixed = byId(resultTabMenu(3, false, false, 2));
    expect(mixed["result.closeUnpinned"].disabled).toBe(false);
    expect(byId(resultTabMenu(3, true, false, 2))["result.closeAll"].disabled).toBe(true);
  });

  it.each([
    { current: 1, removed: [1], expected: 2 },
    { current: 2, removed: [2], expected: 1 },
    { current: 0, removed: [1], expected: 0 },
    { current: 1, removed: [0, 1, 2], expected: null },
  ])("closing $removed with $current selected selects $expected", ({ current, removed, expected }) => {
    expect(nextResultSelection([0, 1, 2], current, removed)).toBe(expected);
  });
});
