// @vitest-environment jsdom
import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import type { SchemaInfo, TableInfo } from "../../sql/catalog";
import { withTestRoot } from "../../testing/reactRoot";
import { AssistantDiff } from "./AssistantDiff";
import {
  assistantRequest, chooseModel, contextError, effectiveRequest, initialSelection, refusalText, tableKey,
  type ContextInput,
} from "./queryAssistantModel";

const page = withTestRoot();

function table(name: string, columns: number, schema = "public"): TableInfo {
  return {
    schema, name, kind: "table",
    columns: Array.from({ length: columns }, (_, i) => ({ name: `c${i}`, dataType: "integer" })),
  };
}

function schemaOf(tables: TableInfo[]): SchemaInfo {
  return {
    schemas: ["public"], searchPath: ["public"], tables,
    foreignKeys: [
      { schema: "public", table: "orders", columns: ["customer_id"], referencedSchema: "public", referencedTable: "customers", referencedColumns: ["id"] },
      { schema: "public", table: "items", columns: ["order_id"], referencedSchema: "public", referencedTable: "orders", referencedColumns: ["id"] },
    ],
  };
}

describe("query assistant request", () => {
  it("selects every table only when 1 to 24 tables hold at most 400 columns", () => {
    const fits = Array.from({ length: 24 }, (_, i) => table(`t${i}`, i < 16 ? 17 : 16));
    expect(initialSelection(schemaOf(fits)).size).toBe(24);
    expect(initialSelection(schemaOf([...fits, table("u", 0)])).size).toBe(0);
    expect(initialSelection(schemaOf([table("wide", 401)])).size).toBe(0);
    expect(initialSelection(schemaOf([])).size).toBe(0);
    expect(initialSelection(null).size).toBe(0);
  });

  it("sends chosen tables with the keys between them, and mode and diagnostic only when they apply", () => {
    const schema = schemaOf([table("orders", 2), table("customers", 2), table("items", 2)]);
    const chosen = new Set([tableKey({ schema: "public", name: "orders" }), tableKey({ schema: "public", name: "customers" })]);
    expect(assistantRequest("Top customers", schema, chosen, null, "7", false)).toEqual({
      automatic: false, prompt: "Top customers", tables: [schema.tables[0], schema.tables[1]],
      foreignKeys: [schema.foreignKeys![0]], searchPath: ["public"], connectionId: "7",
    });
    expect(assistantRequest("p", schema, chosen, "SELECT 1", null, true, "fix", "ERROR: x")).toEqual({
      automatic: true, prompt: "p", tables: [], foreignKeys: [], searchPath: ["public"], currentSql: "SELECT 1",
      mode: "fix", errorContext: "ERROR: x",
    });
    expect(assistantRequest("p", null, chosen, "SELECT 1", null, true, "modify", "ERROR: x")).toEqual({
      automatic: true, prompt: "p", tables: [], foreignKeys: [], searchPath: [], currentSql: "SELECT 1", mode: "modify",
    });
  });

  it("names the first thing that blocks a run", () => {
    const base: ContextInput = {
      mode: "generate", currentSql: "", errorContext: null, needsConnection: false, sourceName: "Shop",
      automatic: true, tablesAvailable: true, selectedCount: 0,
    };
    expect(contextError(base)).toBeNull();
    expect(contextError({ ...base, mode: "explain" })).toBe("Select SQL or open a SQL draft before using this action.");
    expect(contextError({ ...base, mode: "fix", currentSql: "SELECT 1" })).toBe(
      "Fix SQL requires a captured database error. Execute the query and choose Fix error from that console.",
    );
    expect(contextError({ ...base, needsConnection: true })).toBe(
      "Connect to this data source (Shop) to discover and check its tables and columns. Your request stays here.",
    );
    expect(contextError({ ...base, automatic: false })).toBe("Select the tables this query needs before generating SQL.");
    expect(contextError({ ...base, automatic: false, tablesAvailable: false })).toBeNull();
    expect(effectiveRequest("  ", "explain")).toBe("Explain this SQL and any important caveats.");
    expect(effectiveRequest("", "fix")).toBe("Fix the SQL using the included database diagnostic.");
    expect(effectiveRequest(" top ", "generate")).toBe("top");
    expect(effectiveRequest("", "modify")).toBe("");
  });

  it("keeps a stored model, else a ready one, else the one the memory suits", () => {
    const models = [
      { id: "qwen-coder-compact", label: "Compact", ready: true },
      { id: "qwen-coder-7b", label: "7B", ready: false },
    ];
    expect(chooseModel({ models, memoryGB: 32 }, "qwen-coder-7b")).toBe("qwen-coder-7b");
    expect(chooseModel({ models, memoryGB: 32 }, "gone")).toBe("qwen-coder-compact");
    const none = models.map((m) => ({ ...m, ready: false }));
    expect(chooseModel({ models: none, memoryGB: 16 }, null)).toBe("qwen-coder-7b");
    expect(chooseModel({ models: none, memoryGB: 8 }, null)).toBe("qwen-coder-compact");
    expect(chooseModel({ models: [{ id: "other", label: "Other", ready: false }], memoryGB: 8 }, null)).toBe("other");
    expect(refusalText({ message: "The generated SQL failed.", code: "42P01", hint: "Check the name." })).toBe(
      "The generated SQL failed. (42P01) Check the name.",
    );
  });
});

describe("change review", () => {
  const changes = [
    { id: "change-0", from: 0, to: 9, firstLine: 1, before: "SELECT 1\n", after: "SELECT 2\n" },
    { id: "change-1", from: 20, to: 30, firstLine: 4, before: "", after: "LIMIT 5\n" },
  ];

  it("counts, toggles and selects all", () => {
    const onChange = vi.fn();
    page.render(<AssistantDiff changes={changes} selected={new Set(["change-0", "change-1"])} onChange={onChange} />);
    expect(page.container.textContent).toContain("2 of 2 selected");
    expect(page.container.textContent).toContain("Change 2 · line 4");
    expect(page.$("[aria-label='Original change 2']")).toBeNull();
    expect(page.$("[aria-label='Proposed change 2']").textContent).toBe("LIMIT 5\n");
    const button = [...page.container.querySelectorAll("button")].find((b) => b.textContent === "Deselect all")!;
    act(() => button.click());
    expect(onChange).toHaveBeenLastCalledWith(new Set());
    act(() => page.$<HTMLInputElement>("[aria-label='Accept change 1']").click());
    expect(onChange).toHaveBeenLastCalledWith(new Set(["change-1"]));

    page.render(<AssistantDiff changes={changes} selected={new Set(["change-1"])} onChange={onChange} />);
    expect(page.container.textContent).toContain("1 of 2 selected");
    act(() => [...page.container.querySelectorAll("button")].find((b) => b.textContent === "Select all")!.click());
    expect(onChange).toHaveBeenLastCalledWith(new Set(["change-0", "change-1"]));
  });

  it("says when the suggestion changes nothing", () => {
    page.render(<AssistantDiff changes={[]} selected={new Set()} onChange={() => undefined} />);
    expect(page.container.textContent).toBe("The suggestion is identical to the captured SQL.");
  });
});
