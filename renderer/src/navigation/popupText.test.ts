import { describe, expect, it } from "vitest";
import type { SchemaInfo } from "../sql/catalog";
import { symbolFromTarget } from "../sql/symbolRecords";
import { symbolDisplayName, symbolForeignKeys, symbolProperties, usageFooter, usageSourceLabel, usageSummary, usageTargetLabel } from "./popupText";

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

  it("counts usages and says what was left out", () => {
    expect(usageSummary(result(1, 1))).toBe("1 usage in 1 document");
    expect(usageSummary(result(3, 2))).toBe("3 usages in 2 documents");
    expect(usageSourceLabel(null, null)).toBe("Unbound SQL · schema <default>");
    expect(usageFooter(result(0, 0, { truncated: true }))).toBe("Search limit reached; some SQL documents were not fully searched.");
    expect(usageFooter(result(0, 0, { skippedDocuments: 1 }))).toBe("1 document outside this search scope.");
    expect(usageFooter(null)).toBe("Local references are resolved from the supplied project SQL documents.");
  });
});
