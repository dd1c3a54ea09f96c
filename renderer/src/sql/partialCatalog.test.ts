import { describe, expect, it } from "vitest";
import { tableKey, type SchemaInfo } from "./catalog";
import {
  catalogDetailRequest,
  markCatalogStale,
  mergeCatalogDetails,
  schemaDetailsLoaded,
  tableDetailsLoaded,
} from "./partialCatalog";
import { detailRequestForSql } from "./detailsForSql";
import { testSchema } from "./testdata/catalog";

describe("partial catalogs", () => {
  const partial: SchemaInfo = {
    ...testSchema,
    catalog: { complete: false, loadedTables: [tableKey("public", "t")], loadedSchemas: ["public"], stale: false },
  };

  it("knows what is loaded", () => {
    expect(tableDetailsLoaded(testSchema, { schema: "x", name: "y" })).toBe(true);
    expect(tableDetailsLoaded(partial, { schema: "public", name: "t" })).toBe(true);
    expect(tableDetailsLoaded(partial, { schema: "public", name: "u" })).toBe(false);
    expect(schemaDetailsLoaded(partial, "sales")).toBe(false);
    expect(markCatalogStale(testSchema).catalog).toEqual({ complete: true, loadedTables: [], loadedSchemas: [], stale: true });
  });

  it("asks for at most 32 tables and 16 schemas", () => {
    const many = Array.from({ length: 40 }, (_, i) => ({ schema: "public", name: `t${i}` }));
    const schemas = Array.from({ length: 20 }, (_, i) => `s${i}`);
    const request = catalogDetailRequest(partial, [...many, many[0]], schemas);
    expect(request?.tables).toEqual(many.slice(0, 32));
    expect(request?.schemas).toEqual(schemas.slice(0, 16));
    expect(catalogDetailRequest(testSchema, many, schemas)).toBeNull();
    expect(catalogDetailRequest(partial, [{ schema: "public", name: "t" }], ["public"])).toBeNull();
  });

  it("merges a details reply", () => {
    const reply: SchemaInfo = {
      schemas: [],
      tables: [{ schema: "public", name: "u", kind: "table", columns: [{ name: "z", dataType: "text" }] },
        { schema: "public", name: "new", kind: "view", columns: [] }],
      routines: [{ schema: "sales", name: "g", kind: "function", arguments: "", returnType: "integer" }],
      catalog: { complete: false, loadedTables: [tableKey("public", "u"), tableKey("public", "orders"), tableKey("public", "new")], loadedSchemas: ["sales"], stale: false },
    };
    const merged = mergeCatalogDetails(partial, reply);
    expect(merged.tables.map((t) => `${t.schema}.${t.name}`)).toEqual([
      "public.t", "public.u", "public.customers", "sales.orders", "public.new",
    ]);
    expect(merged.tables[1].columns.map((c) => c.name)).toEqual(["z"]);
    expect(merged.routines?.filter((r) => r.schema === "sales").map((r) => r.name)).toEqual(["g"]);
    expect(merged.catalog).toEqual({
      complete: false,
      stale: false,
      loadedTables: [tableKey("public", "t"), tableKey("public", "u"), tableKey("public", "orders"), tableKey("public", "new")],
      loadedSchemas: ["public", "sales"],
    });
    expect(mergeCatalogDetails(partial, testSchema)).toBe(testSchema);
  });

  it("collects the relations a text names", () => {
    expect(detailRequestForSql("SELECT * FROM u; SELECT * FROM sales.orders JOIN t ON true", partial)).toEqual({
      mode: "details",
      tables: [{ schema: "public", name: "u" }, { schema: "sales", name: "orders" }],
      schemas: ["pg_catalog"],
    });
    expect(detailRequestForSql("SELECT 1", testSchema)).toBeNull();
  });
});
