import { describe, expect, it } from "vitest";
import { comparePlans, flattenPlan, parsePlan, planJson, planNodeWarnings, type PlanNode } from "./plan";

const scan = { "Node Type": "Seq Scan", "Relation Name": "orders", Schema: "public", "Plan Rows": 10, "Total Cost": 4.5 };
const plan = [{ Plan: { "Node Type": "Hash Join", "Plan Rows": 5, "Total Cost": 9, Plans: [scan, { ...scan, Plans: [scan] }] }, "Planning Time": 0.5, "Execution Time": 2 }];
const statement = (cell: unknown) => ({ columns: [{ name: "QUERY PLAN" }], rows: [[cell]] });

function node(members: Record<string, unknown>): PlanNode {
  const model = parsePlan([{ Plan: { "Node Type": "Sort", ...members } }]);
  if (!model) throw new Error("no plan");
  return model.roots[0];
}

function chain(depth: number): Record<string, unknown> {
  let n: Record<string, unknown> = { "Node Type": "Result" };
  for (let i = 1; i < depth; i++) n = { "Node Type": "Result", Plans: [n] };
  return n;
}

describe("plan model", () => {
  it("builds ids, relations, numbers and sums", () => {
    const model = parsePlan(JSON.stringify(plan));
    expect(model).toBeDefined();
    expect(flattenPlan(model!.roots).map((n) => [n.id, n.type, n.relation])).toEqual([
      ["0", "Hash Join", null],
      ["0.0", "Seq Scan", "public.orders"],
      ["0.1", "Seq Scan", "public.orders"],
      ["0.1.0", "Seq Scan", "public.orders"],
    ]);
    expect(model!.roots[0].details.Plans).toBeUndefined();
    expect([model!.measured, model!.planningTime, model!.executionTime]).toEqual([false, 0.5, 2]);
    expect(node({ "Plan Rows": -1, "Actual Rows": 3 }).estimatedRows).toBeNull();
  });

  it.each([
    ["a query result with two plan statements", { statements: [statement("[]"), statement("[]")] }],
    ["an oversized text", " ".repeat(8_388_609)],
    ["invalid JSON", "{"],
    ["an empty list", []],
    ["101 entries", Array(101).fill({ Plan: scan })],
    ["101 levels", [{ Plan: chain(101) }]],
    ["10,001 nodes", [{ Plan: { "Node Type": "Append", Plans: Array(10_000).fill(scan) } }]],
    ["a node without a type", [{ Plan: { "Node Type": "" } }]],
    ["Plans that is not a list", [{ Plan: { "Node Type": "Result", Plans: {} } }]],
  ])("refuses %s", (_name, value) => {
    expect(parsePlan(value)).toBeUndefined();
  });

  it("accepts 100 levels and reads plans out of results", () => {
    expect(parsePlan([{ Plan: chain(100) }])).toBeDefined();
    expect(planJson({ statements: [{ columns: [{ name: "a" }], rows: [] }, statement(JSON.stringify(plan))] })).toEqual(plan);
    expect(planJson(statement(JSON.stringify(plan)))).toEqual(plan);
    expect(planJson({ columns: [{ name: "QUERY PLAN" }], rows: [[1], [2]] })).toBeUndefined();
  });

  it.each([
    [{ "Plan Rows": 1, "Actual Rows": 120, "Actual Loops": 1 }, ["Row estimate differs by 120× (underestimated)."]],
    [{ "Plan Rows": 5, "Actual Rows": 0, "Actual Loops": 1 }, []],
    [{ "Plan Rows": 50, "Actual Rows": 0, "Actual Loops": 1 }, ["Estimated 50 rows; observed 0 rows per loop."]],
    [{ "Plan Rows": 3000, "Actual Rows": 200, "Actual Loops": 1 }, ["Row estimate differs by 15× (overestimated)."]],
    [{ "Plan Rows": 30, "Actual Rows": 7, "Actual Loops": 1 }, []],
    [{ "Plan Rows": 3, "Actual Rows": 40, "Sort Space Type": "Disk", "Hash Batches": 4 },
      ["Row estimate differs by 13.3× (underestimated).", "Sort spilled to disk.", "Hash operation used multiple batches."]],
    [{ "Plan Rows": 3, "Actual Loops": 0, "Sort Space Type": "Disk" }, ["This node was never executed."]],
  ])("warns for %j", (members, want) => {
    expect(planNodeWarnings(node(members))).toEqual(want);
  });

  it("compares what both plans know", () => {
    const base = parsePlan(plan)!;
    const current = parsePlan([{ Plan: { "Node Type": "Result", "Plan Rows": 7, "Total Cost": 3 }, "Execution Time": 1 }])!;
    expect(comparePlans(base, current)).toEqual([
      { metric: "Execution time", baseline: 2, current: 1, unit: "ms" },
      { metric: "Estimated total cost", baseline: 9, current: 3, unit: "" },
      { metric: "Estimated output rows", baseline: 5, current: 7, unit: "" },
    ]);
  });
});
