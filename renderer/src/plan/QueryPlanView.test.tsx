// @vitest-environment jsdom
import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import { pressKey, withTestRoot } from "../testing/reactRoot";
import { parsePlan } from "../sql/plan";
import { formatPlanChange, QueryPlanView } from "./QueryPlanView";

const page = withTestRoot();
const $ = <T extends Element>(selector: string) => page.$<T>(selector);
const $$ = (selector: string) => [...page.container.querySelectorAll(selector)];
const text = (selector: string) => $(selector)?.textContent ?? null;

const scan = { "Node Type": "Seq Scan", "Relation Name": "orders", Schema: "public", "Plan Rows": 10, "Total Cost": 4.5 };
const estimated = [{ Plan: { "Node Type": "Hash Join", "Plan Rows": 5, "Total Cost": 9, Plans: [scan, { ...scan, "Node Type": "Hash", Plans: [scan] }] } }];
const measured = [
  {
    Plan: { "Node Type": "Limit", "Plan Rows": 1, "Total Cost": 2, "Actual Rows": 1, "Actual Total Time": 0.2, "Actual Loops": 1, Plans: [
      { ...scan, "Plan Rows": 1, "Actual Rows": 500, "Actual Total Time": 0.1, "Actual Loops": 1 },
      { ...scan, "Node Type": "Index Scan", "Actual Rows": 0, "Actual Total Time": 0, "Actual Loops": 0 },
    ] },
    "Planning Time": 0.25,
    "Execution Time": 1.5,
  },
];
const result = (plan: unknown) => ({ command: "EXPLAIN", columns: [{ name: "QUERY PLAN" }], rows: [[JSON.stringify(plan)]], rowCount: 1, truncated: false });

const rowTypes = () => $$("[role=treeitem] .plan-node-type").map((e) => e.textContent);
const selectedId = () => $("[role=treeitem][aria-selected=true]")?.getAttribute("data-node-id");
const tree = () => $("[role=tree]");

describe("query plan view", () => {
  it("says when a value is not a plan", () => {
    const onClose = vi.fn();
    page.render(<QueryPlanView value={{ columns: [{ name: "x" }], rows: [[1]] }} onClose={onClose} />);
    expect(text("[role=status]")).toBe("This result does not contain a supported PostgreSQL JSON plan.");
    act(() => $<HTMLButtonElement>("button").click());
    expect(onClose).toHaveBeenCalled();
  });

  it("shows the summary, the tree and the details of a measured plan", () => {
    page.render(<QueryPlanView value={result(measured)} />);
    expect(text(".query-plan-header .note")).toBe("Measured with ANALYZE");
    const figures = $$(".query-plan-summary dd").map((e) => e.textContent);
    expect(figures).toEqual(["2", "0.25 ms", "1.5 ms", "3 2 with observations"]);
    expect(rowTypes()).toEqual(["Limit", "Seq Scan", "Index Scan"]);
    expect($$("[aria-label='Has observations']")).toHaveLength(2);
    expect(text(".query-plan-details h4")).toBe("Limit");
    act(() => ($$("[role=treeitem]")[2] as HTMLElement).click());
    expect(text(".query-plan-details .plan-warning")).toContain("This node was never executed.");
    expect(text(".query-plan-details .note")).toBe(
      "Rows and time are averages per loop. This operation ran 0 times. Parent times include child work.",
    );
    expect(text(".query-plan-footer")).toContain("ANALYZE executed the statement to collect measurements.");
  });

  it("moves and folds with the keyboard", () => {
    page.render(<QueryPlanView value={result(estimated)} />);
    expect(text(".query-plan-summary dd")).toBe("9");
    expect(text(".query-plan-header .note")).toBe("Estimates only · no execution measurements");
    expect(rowTypes()).toEqual(["Hash Join", "Seq Scan", "Hash", "Seq Scan"]);
    pressKey(tree(), "End");
    expect(selectedId()).toBe("0.1.0");
    pressKey(tree(), "ArrowRight");
    expect(selectedId()).toBe("0.1.0");
    // From a leaf, Arrow Left goes to the parent; a second one folds it.
    pressKey(tree(), "ArrowLeft");
    expect(selectedId()).toBe("0.1");
    pressKey(tree(), "ArrowLeft");
    expect(rowTypes()).toEqual(["Hash Join", "Seq Scan", "Hash"]);
    expect($("[aria-label='Expand Hash']")).not.toBeNull();
    pressKey(tree(), "ArrowRight");
    expect(rowTypes()).toHaveLength(4);
    pressKey(tree(), "ArrowRight");
    expect(selectedId()).toBe("0.1.0");
    pressKey(tree(), "Home");
    pressKey(tree(), "ArrowUp");
    expect(selectedId()).toBe("0");
    pressKey(tree(), "ArrowDown");
    expect(selectedId()).toBe("0.0");
    act(() => $<HTMLButtonElement>("[aria-label='Collapse Hash Join']").click());
    expect(rowTypes()).toEqual(["Hash Join"]);
    expect(selectedId()).toBe("0");
  });

  it("switches tabs with arrows and shows the raw JSON with its statement", () => {
    page.render(<QueryPlanView value={result(estimated)} query="SELECT 1" />);
    const tab = () => $<HTMLButtonElement>("[role=tab][aria-selected=true]");
    pressKey(tab(), "ArrowRight");
    expect(tab().textContent).toBe("Raw JSON");
    expect(text(".query-plan-raw details pre")).toBe("SELECT 1");
    expect(JSON.parse(text(".query-plan-raw > pre") ?? "")).toEqual(estimated);
    pressKey(tab(), "End");
    expect(tab().textContent).toBe("Compare");
    pressKey(tab(), "ArrowRight");
    expect(tab().textContent).toBe("Plan tree");
    pressKey(tab(), "ArrowLeft");
    expect(tab().textContent).toBe("Compare");
    expect(text(".query-plan-compare h4")).toBe("Compare two plans");
  });

  it("compares with an equal baseline as no change, and reports baseline changes to the host", () => {
    const onBaselineChange = vi.fn();
    const model = parsePlan(result(measured))!;
    page.render(<QueryPlanView value={result(measured)} baseline={model} onBaselineChange={onBaselineChange} />);
    act(() => $$("[role=tab]")[2].dispatchEvent(new MouseEvent("click", { bubbles: true })));
    const rows = $$(".query-plan-comparison tbody tr").map((row) => [...row.children].map((cell) => cell.textContent));
    expect(rows).toEqual([
      ["Execution time", "1.5 ms", "1.5 ms", "0 ms (0.0%)"],
      ["Planning time", "0.25 ms", "0.25 ms", "0 ms (0.0%)"],
      ["Estimated total cost", "2", "2", "0 (0.0%)"],
      ["Estimated output rows", "1", "1", "0 (0.0%)"],
    ]);
    act(() => ($$("button").find((b) => b.textContent === "Clear baseline") as HTMLButtonElement).click());
    expect(onBaselineChange).toHaveBeenCalledWith(null);
    page.render(<QueryPlanView value={result(estimated)} baseline={model} onBaselineChange={onBaselineChange} />);
    act(() => ($$("button").find((b) => b.textContent === "Use as baseline") as HTMLButtonElement).click());
    expect(onBaselineChange).toHaveBeenLastCalledWith(parsePlan(result(estimated)));
  });

  it("shows a dash for a missing total cost and compares only metrics both plans have", () => {
    const costless = [{ Plan: { "Node Type": "Result", "Plan Rows": 1 } }];
    page.render(<QueryPlanView value={result(costless)} baseline={parsePlan(result(measured))!} />);
    expect($(".query-plan-summary dd").textContent).toBe("—");
    act(() => $$("[role=tab]")[2].dispatchEvent(new MouseEvent("click", { bubbles: true })));
    expect($$(".query-plan-comparison tbody th").map((e) => e.textContent)).toEqual(["Estimated output rows"]);
    expect(page.container.textContent).toContain("One plan contains estimates only. Only metrics available in both plans are compared.");
  });

  it("formats changes with a sign and a percentage", () => {
    expect(formatPlanChange(2, 3, "ms")).toBe("+1 ms (50.0%)");
    expect(formatPlanChange(4, 3, "")).toBe("-1 (-25.0%)");
    expect(formatPlanChange(0, 3, "")).toBe("+3");
  });
});
