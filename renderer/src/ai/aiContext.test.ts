import { describe, expect, it } from "vitest";
import type { SchemaInfo, TableInfo } from "../sql/catalog";
import {
  aiErrorContext,
  applyProposalChanges,
  applyToCapturedTarget,
  captureEditorTarget,
  cutToBytes,
  proposalChanges,
  utf8Bytes,
} from "./aiContext";
import { inlineCompletionContext, selectSchemaContext } from "./schemaContext";

const table = (name: string, columns = 3, schema = "public"): TableInfo => ({
  schema,
  name,
  kind: "table",
  columns: Array.from({ length: columns }, (_, i) => ({ name: i === 0 ? "id" : `c${i}`, dataType: "integer", primaryKey: i === 0 })),
});

const shop: SchemaInfo = {
  schemas: ["public"],
  searchPath: ["public"],
  tables: [table("customer"), table("customers"), table("customer_orders"), table("order_items"), table("products")],
  foreignKeys: [
    { schema: "public", table: "order_items", columns: ["c1"], referencedSchema: "public", referencedTable: "products", referencedColumns: ["id"] },
    { schema: "public", table: "customer_orders", columns: ["c1"], referencedSchema: "public", referencedTable: "customer", referencedColumns: ["id"] },
  ],
};

const names = (tables: TableInfo[]) => tables.map((t) => t.name);

describe("text cuts", () => {
  it("cuts on whole characters by UTF-8 size", () => {
    const text = "a€😀b";
    expect(utf8Bytes(text)).toBe(1 + 3 + 4 + 1);
    expect(cutToBytes(text, 4)).toBe("a€");
    expect(cutToBytes(text, 7)).toBe("a€");
    expect(cutToBytes(text, 8)).toBe("a€😀");
    expect(cutToBytes(text, 4, true)).toBe("b");
    expect(cutToBytes(text, 5, true)).toBe("😀b");
    expect(cutToBytes("x".repeat(10), 100)).toBe("x".repeat(10));
  });
});

describe("schema context", () => {
  it("takes the tables the request names", () => {
    const context = selectSchemaContext("", shop, "s1", "show customer and orders");
    expect(names(context.tables)).toEqual(["customer", "customers", "customer_orders"]);
    expect(context.foreignKeys.map((key) => key.table)).toEqual(["customer_orders"]);
    expect(context.searchPath).toEqual(["public"]);
    expect(context.connectionId).toBe("s1");
  });

  it("takes the tables the SQL reads, then their foreign-key partners", () => {
    const context = selectSchemaContext("select * from order_items", shop, null);
    expect(names(context.tables)).toEqual(["order_items", "products"]);
    expect(context.foreignKeys).toHaveLength(1);
  });

  it("offers the search path's tables in path order within the budget", () => {
    const many: SchemaInfo = {
      schemas: ["b", "a"],
      searchPath: ["b", "a"],
      tables: [...Array.from({ length: 6 }, (_, i) => table(`t${i}`, 30, "a")), table("z", 30, "b"), table("y", 30, "b"), table("wide", 200, "b")],
    };
    const context = selectSchemaContext("", many, null);
    expect(context.tables.map((t) => `${t.schema}.${t.name}`)).toEqual(["b.y", "b.z", "a.t0", "a.t1", "a.t2"]);
    const small = { ...many, tables: Array.from({ length: 12 }, (_, i) => table(`t${String(i).padStart(2, "0")}`, 2, "a")) };
    expect(selectSchemaContext("", small, null).tables).toHaveLength(8);
  });

  it("never takes a table over the column budget, nor one of a stale catalog", () => {
    const wide: SchemaInfo = { schemas: ["public"], searchPath: ["public"], tables: [table("wide", 200)] };
    expect(selectSchemaContext("select * from wide", wide, null).tables).toEqual([]);
    expect(selectSchemaContext("select * from customer", { ...shop, catalog: { stale: true } }, "s")).toEqual({
      tables: [],
      foreignKeys: [],
      searchPath: ["public"],
      connectionId: "s",
    });
    expect(selectSchemaContext("select 1", null, null)).toEqual({ tables: [], foreignKeys: [], searchPath: [], connectionId: null });
  });
});

describe("inline context", () => {
  it("gives prefix, suffix and the statement's tables", () => {
    const doc = "select 1;\nselect * from products where ";
    const request = inlineCompletionContext(doc, doc.length, shop, "s2");
    expect(request?.prefix).toBe(doc);
    expect(request?.suffix).toBe("");
    expect(names(request?.tables ?? [])).toEqual(["products", "order_items"]);
  });

  it("gives nothing between the halves of an emoji, on a blank prefix or out of range", () => {
    const doc = "select '😀' from t";
    expect(inlineCompletionContext(doc, doc.indexOf("😀") + 1, shop, null)).toBeNull();
    expect(inlineCompletionContext("   \n", 3, shop, null)).toBeNull();
    expect(inlineCompletionContext(doc, doc.length + 1, shop, null)).toBeNull();
    expect(inlineCompletionContext(doc, 1.5, shop, null)).toBeNull();
    expect(inlineCompletionContext("x".repeat(100_001), 5, shop, null)).toBeNull();
  });
});

describe("error redaction", () => {
  it.each([
    ["could not connect to postgresql://bob:hunter2@db:5432/app now", "could not connect to [connection URL omitted] now"],
    ["password=hunter2 user=bob", "password=[omitted] user=bob"],
    ["token: abc123; next", "token: [omitted]; next"],
    ["API_KEY='a b' ok", "API_KEY=[omitted] ok"],
    ['value \'it\'\'s\' and "we""ird" here', "value [quoted value omitted] and [quoted value omitted] here"],
    ["bell\u0007 tab\tkept", "bell tab\tkept"],
  ])("%s", (message, expected) => {
    expect(aiErrorContext({ message })).toBe(expected);
  });

  it("names the SQLSTATE and cuts long messages", () => {
    expect(aiErrorContext({ message: "boom", code: "42P01" })).toBe("SQLSTATE 42P01\nboom");
    expect(aiErrorContext({ message: "boom", code: "XX" })).toBe("boom");
    expect(aiErrorContext({ message: "x".repeat(2000) })).toHaveLength(1600);
    expect(aiErrorContext(null)).toBeNull();
  });
});

describe("proposal review", () => {
  it("captures a selection or the whole text and applies only to the same text", () => {
    expect(captureEditorTarget("t", "select 1", { from: 2, to: 2 })).toEqual({ tabId: "t", document: "select 1", from: 0, to: 8 });
    const target = captureEditorTarget("t", "select 1; select 2", { from: 10, to: 18 });
    expect(applyToCapturedTarget(target, "t", "select 1; select 2", "select 3")).toBe("select 1; select 3");
    expect(() => applyToCapturedTarget(target, "t", "select 1; select 22", "x")).toThrow(/original SQL document changed/);
    expect(() => captureEditorTarget("t", "abc", { from: 1, to: 9 })).toThrow("The editor selection changed. Select SQL again.");
  });

  it("finds two one-line edits separated by an unchanged line", () => {
    const before = "select a\nfrom t\nwhere x = 1\norder by a\n";
    const after = "select b\nfrom t\nwhere x = 2\norder by a\n";
    const changes = proposalChanges(before, after);
    expect(changes.map((c) => [c.id, c.firstLine, c.before, c.after])).toEqual([
      ["change-0", 1, "select a\n", "select b\n"],
      ["change-1", 3, "where x = 1\n", "where x = 2\n"],
    ]);
    expect(applyProposalChanges(before, changes, [])).toBe(before);
    expect(applyProposalChanges(before, changes, ["change-0", "change-1"])).toBe(after);
    expect(applyProposalChanges(before, changes, ["change-1"])).toBe("select a\nfrom t\nwhere x = 2\norder by a\n");
    expect(() => applyProposalChanges("other text", changes, [])).toThrow(/changed since this review/);
    expect(proposalChanges(before, before)).toEqual([]);
  });

  it("handles insertions, deletions and a missing final line feed", () => {
    for (const [before, after] of [
      ["a\nb", "a\nx\nb"],
      ["a\nb\nc", "a\nc"],
      ["", "select 1"],
      ["select 1", ""],
      ["a\nb\nc\nd", "d\nc\nb\na"],
    ]) {
      const changes = proposalChanges(before, after);
      expect(applyProposalChanges(before, changes, changes.map((c) => c.id))).toBe(after);
      expect(applyProposalChanges(before, changes, [])).toBe(before);
    }
  });

  it("falls back to one change for very large differences", () => {
    const before = Array.from({ length: 600 }, (_, i) => `a${i}`).join("\n");
    const after = Array.from({ length: 600 }, (_, i) => `b${i}`).join("\n");
    const changes = proposalChanges(before, after);
    expect(changes).toHaveLength(1);
    expect(applyProposalChanges(before, changes, ["change-0"])).toBe(after);
  });
});
