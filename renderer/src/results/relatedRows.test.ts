import pg from "pg";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { SchemaInfo } from "../sql/catalog";
import { postgresFixture } from "../sql/testdata/postgres";
import { displayRows, editDraftCell, emptyDraft, deleteDraftRows, insertDraftRow } from "../records/drafts";
import type { StatementResult } from "../records/queryResult";
import { relatedRowFilters, relatedRowsSql, relationshipLinks, type RelatedRowsRequest } from "./relatedRows";

const editColumn = (name: string) => ({ name, nullable: true, hasDefault: false, generated: false, primaryKey: name === "id", dataType: "text" });

function orders(columns: string[], rows: unknown[][]): StatementResult {
  return {
    command: "SELECT",
    columns: columns.map((name) => ({ name, dataTypeId: 25 })),
    rows,
    rowCount: rows.length,
    truncated: false,
    edit: { token: "t", resultId: "r", schema: "shop", table: "orders", columns: columns.map(editColumn) },
  };
}

const schema: SchemaInfo = {
  schemas: ["shop"],
  tables: [],
  foreignKeys: [
    { schema: "shop", table: "orders", columns: ["customer_id"], referencedSchema: "shop", referencedTable: "customers", referencedColumns: ["id"] },
    { schema: "shop", table: "orders", columns: ["customer_id"], referencedSchema: "shop", referencedTable: "customers", referencedColumns: ["id"] },
    { schema: "shop", table: "orders", columns: ["region", "code"], referencedSchema: "geo", referencedTable: "places", referencedColumns: ["region", "code"] },
    { schema: "shop", table: "lines", columns: ["order_id"], referencedSchema: "shop", referencedTable: "orders", referencedColumns: ["id"] },
    { schema: "shop", table: "bad", columns: ["a", "a"], referencedSchema: "shop", referencedTable: "orders", referencedColumns: ["id", "id"] },
  ],
};

describe("relationship links", () => {
  const result = orders(["id", "customer_id", "region"], [["o'1\\\t", "c1", "north"], ["o2", null, "south"], ["o3", 2 ** 60, "x"]]);
  const rows = displayRows(result.rows, emptyDraft());

  it("lists referenced and referencing keys once, in catalog order, with their reasons", () => {
    const links = relationshipLinks(result, rows[0], emptyDraft(), schema, "tab:r");
    expect(links.map((link) => [link.direction, link.label, link.detail, link.unavailable])).toEqual([
      ["referenced", "shop.customers", "customer_id → id", null],
      ["referenced", "geo.places", "region, code → region, code", "Include region, code in the result to browse this relationship."],
      ["referencing", "shop.lines", "id → order_id", null],
    ]);
    expect(links[2].request).toEqual({
      originSessionId: "tab:r",
      origin: { schema: "shop", table: "orders", row: 0 },
      direction: "referencing",
      target: { schema: "shop", table: "lines" },
      filters: [{ column: "order_id", value: "o'1\\\t" }],
      title: "shop.lines · referencing rows",
    });
  });

  it.each([
    ["a NULL key", 1, 0, "This relationship has a NULL key and does not identify related rows."],
    ["an imprecise number", 2, 0, "This numeric key cannot be represented precisely."],
  ])("refuses %s", (_name, row, link, reason) => {
    expect(relationshipLinks(result, rows[row], emptyDraft(), schema, "s")[link].unavailable).toBe(reason);
  });

  it("refuses deleted, new and locally changed rows", () => {
    const deleted = deleteDraftRows(emptyDraft(), new Set(["row-0"]));
    expect(relationshipLinks(result, displayRows(result.rows, deleted)[0], deleted, schema, "s")[0].unavailable).toBe(
      "Revert this row deletion before browsing its relationships.",
    );
    const inserted = insertDraftRow(emptyDraft(), 3);
    expect(relationshipLinks(result, displayRows(result.rows, inserted)[3], inserted, schema, "s")[0].unavailable).toBe(
      "Submit this new row before browsing its relationships.",
    );
    const edited = editDraftCell(emptyDraft(), rows[0], 1, { kind: "value", value: "c9" }, result.rows);
    const [link] = relationshipLinks(result, rows[0], edited, schema, "s");
    expect(link.unavailable).toBe("Submit or revert changes to the relationship columns first.");
    expect(link.request).toBeNull();
  });

  it("gives nothing without a full edit mapping or foreign keys", () => {
    expect(relationshipLinks({ ...result, edit: null }, rows[0], emptyDraft(), schema, "s")).toEqual([]);
    expect(relationshipLinks(result, rows[0], emptyDraft(), { ...schema, foreignKeys: [] }, "s")).toEqual([]);
    const duplicated = orders(["id", "customer_id", "customer_id"], [["1", "a", "b"]]);
    const [link] = relationshipLinks(duplicated, displayRows(duplicated.rows, emptyDraft())[0], emptyDraft(), schema, "s");
    expect(link.unavailable).toBe("Include customer_id in the result to browse this relationship.");
  });
});

describe("related-row filters and SQL", () => {
  const request: RelatedRowsRequest = {
    originSessionId: "s",
    origin: { schema: "shop", table: "orders", row: 0 },
    direction: "referencing",
    target: { schema: "sh\"op", table: "li nes" },
    filters: [
      { column: "order_id", value: "it's a \\ test\twith\ncontrols\u007f" },
      { column: "Weird\"Col", value: "" },
    ],
    title: "t",
  };

  it("maps filters onto the target's edit columns", () => {
    const first = { ...orders(["x", "order_id", "Weird\"Col"], []), page: { token: "p", offset: 0, limit: 500, totalRows: 0, hasNext: false, sort: [], filters: [] } };
    first.edit = { ...first.edit!, schema: "sh\"op", table: "li nes" };
    expect(relatedRowFilters(request, first)).toEqual([
      { column: 1, operator: "eq", value: request.filters[0].value },
      { column: 2, operator: "eq", value: "" },
    ]);
    expect(() => relatedRowFilters(request, { ...first, edit: null })).toThrow(
      "The related table does not expose a safe database filter. Open it directly to inspect its rows.",
    );
    expect(() => relatedRowFilters({ ...request, filters: [request.filters[0], request.filters[0]] }, first)).toThrow(
      "The relationship has no unambiguous key mapping. Refresh the schema and try again.",
    );
    expect(() => relatedRowFilters({ ...request, filters: [{ column: "gone", value: "1" }] }, first)).toThrow(
      "The related column gone is unavailable. Refresh the schema and try again.",
    );
  });

  it("writes escape-string literals and quoted identifiers", () => {
    expect(relatedRowsSql({ ...request, filters: [{ column: "a", value: "it's\\\t" }] })).toBe(
      `SELECT *\nFROM "sh""op"."li nes"\nWHERE "a" = E'it''s\\\\\\u0009';`,
    );
    expect(() => relatedRowsSql({ ...request, filters: [] })).toThrow("The relationship has no unambiguous key mapping.");
    expect(() => relatedRowsSql({ ...request, target: { schema: "", table: "t" } })).toThrow(
      "The relationship contains an invalid PostgreSQL identifier.",
    );
    expect(() => relatedRowsSql({ ...request, filters: [{ column: "a", value: "\u0000" }] })).toThrow(
      "PostgreSQL key values cannot contain a zero byte.",
    );
  });

  const fixture = postgresFixture();
  describe.skipIf(fixture.skipReason !== null)("against the PostgreSQL fixture", () => {
    const client = new pg.Client(fixture.config);
    beforeAll(async () => {
      await client.connect();
      await client.query(`CREATE SCHEMA IF NOT EXISTS "sh""op"`);
      await client.query(`CREATE TEMP TABLE literal_probe (v text)`);
    });
    afterAll(async () => {
      await client.query(`DROP SCHEMA IF EXISTS "sh""op" CASCADE`);
      await client.end();
    });

    it("reads every generated key value and identifier back unchanged, whatever standard_conforming_strings says", async () => {
      let seed = 17;
      const random = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
      const alphabet = ["'", "\\", '"', "\t", "\n", "\r", "\u0001", "\u007f", "a", "Z", " ", "é", "😀", "$", "E'", "\\u0041"];
      const values = Array.from({ length: 200 }, () =>
        Array.from({ length: Math.floor(random() * 12) }, () => alphabet[Math.floor(random() * alphabet.length)]).join(""),
      );
      await client.query(`CREATE TABLE "sh""op"."li nes" ("order""id" text, other text)`);
      for (const conforming of ["on", "off"]) {
        await client.query(`SET standard_conforming_strings = ${conforming}`);
        for (const value of values) {
          await client.query(`TRUNCATE "sh""op"."li nes"`);
          await client.query(`INSERT INTO "sh""op"."li nes" VALUES ($1, 'x'), ('other', 'y')`, [value]);
          const sql = relatedRowsSql({ ...request, filters: [{ column: 'order"id', value }] });
          const found = await client.query(sql);
          expect(found.rows, `${conforming}: ${JSON.stringify(value)}`).toEqual([{ 'order"id': value, other: "x" }]);
        }
      }
      await client.query("RESET standard_conforming_strings");
    });
  });
});
