import { describe, expect, it } from "vitest";
import type { TableInfo } from "../sql/catalog";
import { buildExplorerRows, type ExplorerRow } from "./rows";
import { explorerSources } from "./sources";
import { deleteTemplate, hasPrimaryKey, insertTemplate, newTableTemplate, newViewTemplate, rowReference, selectTemplate, updateTemplate } from "./templates";
import { DEFAULT_VIEW_OPTIONS, emptyExpansion } from "./treeState";
import { drawnRows, layoutRows, rowAt, rowTop, totalHeight, ERROR_ROW_EXTRA, ROW_HEIGHT } from "./windowing";

const people: TableInfo = {
  schema: "public",
  name: "people",
  kind: "table",
  columns: [
    { name: "id", dataType: "bigint", primaryKey: true },
    { name: "name", dataType: "text" },
    { name: "email", dataType: "text" },
  ],
};
const HOSTILE = 'a"; DROP TABLE x; --';
const hostile: TableInfo = { schema: 'Sch"ema', name: HOSTILE, kind: "table", columns: [{ name: 'c"1', dataType: "int", primaryKey: true }] };

describe("explorer SQL templates", () => {
  it("writes the statements of the SQL Scripts menu", () => {
    expect(selectTemplate(people)).toBe('SELECT *\nFROM "public"."people"\nLIMIT 100;\n');
    expect(insertTemplate(people)).toBe('INSERT INTO "public"."people" ("id", "name", "email")\nVALUES (DEFAULT, DEFAULT, DEFAULT);\n');
    expect(updateTemplate(people)).toBe('UPDATE "public"."people"\nSET "name" = DEFAULT,\n    "email" = DEFAULT\nWHERE "id" = NULL;\n');
    expect(deleteTemplate(people)).toBe('DELETE FROM "public"."people"\nWHERE "id" = NULL;\n');
    expect(hasPrimaryKey(people)).toBe(true);
    expect(newTableTemplate("sales")).toBe('CREATE TABLE "sales".new_table (\n    id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY\n);\n');
    expect(newViewTemplate("sales")).toBe('CREATE VIEW "sales".new_view AS\nSELECT 1 AS value;\n');
  });

  it("covers tables made only of keys or of nothing", () => {
    const keys: TableInfo = { ...people, columns: [{ name: "a", dataType: "int", primaryKey: true }, { name: "b", dataType: "int", primaryKey: true }] };
    expect(updateTemplate(keys)).toBe('UPDATE "public"."people"\nSET "a" = "a"\nWHERE "a" = NULL AND "b" = NULL;\n');
    expect(insertTemplate({ ...people, columns: [] })).toBe('INSERT INTO "public"."people" DEFAULT VALUES;\n');
  });

  it("quotes a hostile name so that the statement names that one table", () => {
    const quoted = '"Sch""ema"."a""; DROP TABLE x; --"';
    expect(selectTemplate(hostile)).toBe(`SELECT *\nFROM ${quoted}\nLIMIT 100;\n`);
    expect(deleteTemplate(hostile)).toBe(`DELETE FROM ${quoted}\nWHERE "c""1" = NULL;\n`);
    expect(newTableTemplate('x"y')).toContain('"x""y".new_table');
  });

  it("copies a reference for each kind of row", () => {
    const rows = buildExplorerRows({
      sources: explorerSources([{ id: "s", config: { name: "Main", host: "h", port: 1, database: "db", user: "u" } }], null, null),
      catalogs: {
        s: {
          schemas: ['Sch"ema'],
          tables: [hostile],
          routines: [{ schema: 'Sch"ema', name: "f", kind: "function", arguments: "", returnType: "int" }],
          types: [],
        },
      },
      expansion: { ...emptyExpansion(), sources: new Set(["s"]), databases: new Set(["s"]), schemas: new Set(['s:Sch"ema']) },
      options: DEFAULT_VIEW_OPTIONS,
      search: 'C"1',
      loadingSources: new Set(),
      loadingTables: new Set(),
      loadingSchemas: new Set(),
    });
    const of = (kind: ExplorerRow["kind"]) => rowReference(rows.find((row) => row.kind === kind)!);
    expect(of("source")).toBe("Main");
    expect(of("database")).toBe('"db"');
    expect(of("schema")).toBe('"Sch""ema"');
    expect(of("folder")).toBe('"Sch""ema"');
    expect(of("table")).toBe('"Sch""ema"."a""; DROP TABLE x; --"');
    expect(of("column")).toBe('"Sch""ema"."a""; DROP TABLE x; --"."c""1"');
  });
});

describe("explorer windowing", () => {
  it("draws short trees whole", () => {
    const layout = layoutRows(200, () => 0);
    expect(drawnRows(layout, 1000, 300, 5)).toHaveLength(200);
    expect(totalHeight(layout)).toBe(200 * ROW_HEIGHT);
    // Without taller rows the tops and the row at each height are the same as when every row is asked.
    const plain = layoutRows(200);
    for (let index = 0; index <= 200; index++) expect(rowTop(plain, index)).toBe(rowTop(layout, index));
    for (const y of [-5, 0, 23, 24, 25, 1000, 200 * ROW_HEIGHT - 1, 200 * ROW_HEIGHT, 99_999]) expect(rowAt(plain, y)).toBe(rowAt(layout, y));
    expect(totalHeight(plain)).toBe(totalHeight(layout));
  });

  it("draws a window around the scroll position plus the selected row", () => {
    const layout = layoutRows(5_000, (index) => (index === 3 ? ERROR_ROW_EXTRA : 0));
    expect(rowAt(layout, 0)).toBe(0);
    expect(rowAt(layout, 4 * ROW_HEIGHT + ERROR_ROW_EXTRA)).toBe(4);
    const top = 100 * ROW_HEIGHT + ERROR_ROW_EXTRA;
    const drawn = drawnRows(layout, top, 10 * ROW_HEIGHT, 4_000);
    expect(drawn[0]).toBe(92);
    expect(drawn.at(-2)).toBe(119);
    expect(drawn.at(-1)).toBe(4_000);
    expect(drawnRows(layout, 0, 0, 0)).toEqual(Array.from({ length: 11 }, (_, i) => i));
    expect(drawnRows(layout, totalHeight(layout) + 500, 240, -1).at(-1)).toBe(4_999);
  });

  // A search that shortens the tree leaves the old scroll position past its end until the browser pulls it back.
  it.each([
    ["far past the end", 1_000_000],
    ["just past the end", 5_000 * ROW_HEIGHT + ERROR_ROW_EXTRA - 100],
  ])("draws the last screenful for a scroll position %s", (_, top) => {
    const layout = layoutRows(5_000, (index) => (index === 3 ? ERROR_ROW_EXTRA : 0));
    const end = totalHeight(layout) - 240;
    expect(drawnRows(layout, top, 240, -1)).toEqual(drawnRows(layout, end, 240, -1));
    expect(drawnRows(layout, top, 240, -1)).toContain(rowAt(layout, end));
    expect(drawnRows(layout, top, 240, -1).at(-1)).toBe(4_999);
  });
});
