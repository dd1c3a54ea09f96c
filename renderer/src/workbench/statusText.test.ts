import { describe, expect, it } from "vitest";
import type { SchemaInfo, TableInfo } from "../sql/catalog";
import { catalogSummary, connectionText } from "./statusText";

const table = (name: string, columns: number): TableInfo => ({
  schema: "public",
  name,
  kind: "table",
  columns: Array.from({ length: columns }, (_, index) => ({ name: `c${index}`, dataType: "integer" })),
});
// 12 tables with 80 columns in total.
const tables = [...Array.from({ length: 8 }, (_, index) => table(`t${index}`, 7)), ...Array.from({ length: 4 }, (_, index) => table(`u${index}`, 6))];
const complete: SchemaInfo = { schemas: ["public"], tables };
const state = { complete: true, loadedTables: [], loadedSchemas: [], stale: false };

describe("status texts", () => {
  it.each<[string, SchemaInfo | null, boolean, string]>([
    ["no catalog", null, false, "SQL workspace ready"],
    ["a complete catalog", complete, false, "12 tables / 80 columns available for completion"],
    ["a loading catalog", { ...complete, catalog: { ...state, complete: false } }, true, "12 tables / 80 columns · Loading database details…"],
    ["a stale catalog", { ...complete, catalog: { ...state, stale: true } }, false, "12 tables / 80 columns · Metadata needs refresh"],
    ["a partial catalog", { ...complete, catalog: { ...state, complete: false } }, false, "12 tables / 80 columns · Details load as needed"],
  ])("%s", (_name, metadata, loading, text) => {
    expect(catalogSummary(metadata, loading)).toBe(text);
  });

  it("names the connected database", () => {
    expect(connectionText({ database: "sales" })).toBe("Connected to sales");
    expect(connectionText(null)).toBe("Not connected");
  });
});
