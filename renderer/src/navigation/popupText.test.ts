import { describe, expect, it } from "vitest";
import type { SchemaInfo } from "../sql/catalog";
import { symbolFromTarget } from "../sql/symbolRecords";
import {
  catalogUsageKind,
  folderCount,
  symbolDisplayName,
  symbolForeignKeys,
  symbolProperties,
  usageFooter,
  usageSourceLabel,
  usageSummary,
  usageTargetLabel,
} from "./popupText";

const catalog: SchemaInfo = {
  schemas: ["app"],
  tables: [
    { schema: "app", name: "orders", kind: "table", columns: [{ name: "id", dataType: "bigint", primaryKey: true, nullable: false }, { name: "customer_id", dataType: "bigint", nullable: true }] },
    { schema: "app", name: "customers", kind: "table", columns: [{ name: "id", dataType: "bigint", primaryKey: true }] },
  ],
  routines: [{ schema: "app", name: "total", kind: "function", arguments: "o bigint", returnType: "numeric" }],
  foreignKeys: [{ schema: "app", table: "orders", columns: ["customer_id"], referencedSchema: "app", referencedTable: "customers", referencedColumns: ["id"] }],
};
const result = (usages: number, searched: number, extra = {}) => ({ usages: Array(usages).fill({}), searchedDocuments: searched, skippedDocuments: 0, truncated: false, warnings: [], ...extra });

describe("popup texts", () => {
  it("names symbols and targets", () => {
    const column = symbolFromTarget({ kind: "column", schema: "app", table: "orders", name: "customer_id" }, catalog);
    const routine = symbolFromTarget({ kind: "routine", schema: "app", name: "total", arguments: "o bigint", routineKind: "function" }, catalog);
    expect(symbolDisplayName(column)).toBe("app.orders.customer_id");
    expect(usageTargetLabel(column)).toBe("app.orders.customer_id");
    expect(symbolDisplayName(routine)).toBe("app.total(o bigint)");
    expect(symbolProperties(column)).toEqual([
      ["Kind", "column"], ["Schema", "app"], ["Table", "orders"], ["Type", "bigint"], ["Nullable", "Yes"], ["Primary key", "No"],
    ]);
  });

  it("lists the foreign keys of a table and of a column", () => {
    const customers = symbolFromTarget({ kind: "table", schema: "app", name: "customers" }, catalog);
    const key = "app.orders (customer_id) → app.customers (id)";
    expect(symbolForeignKeys(customers, catalog)).toEqual([key]);
    expect(symbolForeignKeys(symbolFromTarget({ kind: "column", schema: "app", table: "orders", name: "id" }, catalog), catalog)).toEqual([]);
    expect(symbolForeignKeys(symbolFromTarget({ kind: "column", schema: "app", table: "orders", name: "customer_id" }, catalog), catalog)).toEqual([key]);
  });

  // Usages in the documents that hold them; more documents searched are named after them.
  const usage = (documentId: string) => ({ documentId });
  it.each([
    [[usage("a")], 1, "1 usage in 1 document"],
    [[usage("a")], 2, "1 usage in 1 document · 2 documents searched"],
    [[usage("a"), usage("a"), usage("b")], 2, "3 usages in 2 documents"],
    [[usage("a"), usage("a")], 5, "2 usages in 1 document · 5 documents searched"],
    [[], 1, "0 usages · 1 document searched"],
    [[], 0, "0 usages"],
  ])("sums up %j found in %i searched documents as %j", (usages, searched, text) => {
    expect(usageSummary({ ...result(0, searched), usages } as never)).toBe(text);
  });

  it.each([
    [result(0, 0, { truncated: true }), "Search limit reached; some SQL documents were not fully searched."],
    [result(0, 0, { skippedDocuments: 1 }), "1 document outside this search scope."],
    [result(0, 0, { skippedDocuments: 4 }), "4 documents outside this search scope."],
    [null, "Local references are resolved from the supplied project SQL documents."],
  ])("ends with what was left out: %j", (searched, text) => {
    expect(usageFooter(searched)).toBe(text);
  });

  it.each([[1, "1 SQL folder"], [2, "2 SQL folders"], [0, "0 SQL folders"]])("counts %i folders", (count, text) => {
    expect(folderCount(count)).toBe(text);
  });

  it("labels an unknown source and schema", () => {
    expect(usageSourceLabel(null, null)).toBe("Unbound SQL · schema <default>");
  });

  // The dependency search calls every relation a table; the popup names the relation's own kind.
  const relations: SchemaInfo = {
    schemas: ["app"],
    tables: [
      { schema: "app", name: "orders", kind: "table", columns: [] },
      { schema: "app", name: "open_orders", kind: "view", columns: [] },
      { schema: "app", name: "order_totals", kind: "materialized view", columns: [] },
    ],
  };
  const dependant = (kind: string, name: string, description: string) => ({
    kind,
    description,
    target: { kind: kind === "column" ? "column" : kind, schema: "app", name },
  });
  it.each([
    [dependant("table", "open_orders", "View query dependency"), relations, "view"],
    [dependant("table", "order_totals", "View query dependency"), relations, "materialized view"],
    [dependant("table", "orders", "Foreign key orders_customer_fk"), relations, "table"],
    [dependant("table", "unloaded_view", "View query dependency"), relations, "view"],
    [dependant("table", "unloaded_view", "View query dependency"), null, "view"],
    [dependant("table", "audit", "Constraint dependency"), null, "table"],
    [dependant("column", "total", "Column default or generation dependency"), relations, "column"],
    [dependant("routine", "order_total", "Catalog routine dependency"), relations, "routine"],
  ])("labels the dependant %j as a %s", (entry, catalog, kind) => {
    expect(catalogUsageKind(entry, catalog)).toBe(kind);
  });
});
