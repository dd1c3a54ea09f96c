// Which grid views a window keeps: one per result a tab still shows, nothing of replaced, closed or left results.
import { describe, expect, it } from "vitest";
import { forgetUnshownGridViews, gridViewKey } from "./gridViews";
import type { StatementResult } from "../records/queryResult";
import type { TabResultState } from "./resultTabs";

const statement = (extra: Partial<StatementResult> = {}): StatementResult =>
  ({ command: "SELECT", columns: [{ name: "g", dataTypeId: 23 }], rows: [[1]], rowCount: 1, truncated: false, ...extra }) as StatementResult;

type Tab = TabResultState & { id: string };
const run = (id: string, ids: string[], extra: Partial<Tab> = {}): Tab => ({
  id,
  result: { statements: ids.map(() => statement()), durationMs: 1, notices: [] },
  resultIds: Object.fromEntries(ids.map((resultId, index) => [index, resultId])),
  ...extra,
});

describe("the grid views a window keeps", () => {
  it.each<[string, Tab[], Tab[], string[]]>([
    ["a new run replaces the tab's result", [run("t1", ["local:a"])], [run("t1", ["local:b"])], ["t1:local:b"]],
    ["a pinned result stays beside the new run", [run("t1", ["r1"])], [run("t1", ["r1", "local:b"], { pinnedResults: [0] })], ["t1:r1", "t1:local:b"]],
    ["a closed result goes", [run("t1", ["r1", "r2"])], [run("t1", ["r1", "r2"], { hiddenResults: [1] })], ["t1:r1"]],
    ["a closed tab's results go, another tab's stay", [run("t1", ["r1"]), run("t2", ["r2"])], [run("t2", ["r2"])], ["t2:r2"]],
    ["another project's tabs leave nothing", [run("t1", ["r1"])], [{ id: "p2" }], []],
  ])("%s", (_case, before, after, kept) => {
    const views = new Map<string, unknown>();
    for (const tab of before) tab.result?.statements.forEach((s, i) => views.set(gridViewKey(tab.id, s, i, tab.resultIds?.[i] ?? null), { rows: s.rows }));
    forgetUnshownGridViews(views, before);
    expect(views.size).toBe(before.reduce((n, tab) => n + (tab.result?.statements.length ?? 0) - (tab.hiddenResults?.length ?? 0), 0));
    for (const tab of after) tab.result?.statements.forEach((s, i) => views.set(gridViewKey(tab.id, s, i, tab.resultIds?.[i] ?? null), { rows: s.rows }));
    forgetUnshownGridViews(views, after);
    expect([...views.keys()].sort()).toEqual([...kept].sort());
  });

  it("keys a result without a retained id by its page token, edit token or index", () => {
    expect(gridViewKey("t", statement({ page: { token: "p" } as never }), 0, null)).toBe("t:p");
    expect(gridViewKey("t", statement({ edit: { token: "e" } as never }), 0, null)).toBe("t:e");
    expect(gridViewKey("t", statement(), 3, null)).toBe("t:3");
  });
});
