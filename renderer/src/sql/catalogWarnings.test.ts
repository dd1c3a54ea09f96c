import { describe, expect, it } from "vitest";
import type { SchemaInfo } from "./catalog";
import { CATALOG_WARNING_TEXT_LIMIT, catalogWarnings } from "./catalogWarnings";
import { analyzeDocument } from "./statements";
import { sqlEditorState } from "./syntax";
import { testSchema } from "./testdata/catalog";

function warnings(sql: string, info: SchemaInfo | null = testSchema) {
  const state = sqlEditorState(sql);
  const analysis = analyzeDocument(state);
  return catalogWarnings(state, info, analysis.statements, analysis.diagnostics.length === 0).map((w) => [
    sql.slice(w.from, w.to),
    w.message,
  ]);
}

describe("column references", () => {
  it.each([
    {
      sql: "SELECT c.nme FROM customers c",
      want: [["nme", "Column “nme” does not exist on “customers” in the loaded schema."]],
    },
    {
      sql: "SELECT a FROM t JOIN u ON t.a = u.a",
      want: [["a", "Column “a” is ambiguous. Qualify it with “t” or “u”."]],
    },
    { sql: "SELECT t.a, u.total, nosuch FROM t JOIN u ON t.a = u.a", want: [] },
    { sql: "SELECT a FROM t JOIN u USING (a)", want: [] },
    { sql: "SELECT t.a AS total FROM t JOIN u ON true ORDER BY total", want: [] },
    { sql: "SELECT x::character varying(10), a::pg_catalog.int4 FROM t", want: [] },
    { sql: "SELECT (SELECT total FROM u) FROM t", want: [] },
    { sql: "SELECT 1 FROM t WHERE EXISTS (SELECT 1 FROM u WHERE u.a = t.a AND total > 0)", want: [] },
    { sql: "UPDATE t SET (a, x) = (1, 2), total = 3", want: [] },
    { sql: "SELECT s.region, s.nope FROM sales.orders s", want: [["nope", "Column “nope” does not exist on “orders” in the loaded schema."]] },
    { sql: "SELECT q.anything FROM (SELECT 1 AS a) q", want: [] },
  ])("$sql", ({ sql, want }) => {
    expect(warnings(sql)).toEqual(want);
  });
});

describe("routine calls", () => {
  it.each([
    { sql: "SELECT coalesce() FROM t", want: [["coalesce", "“coalesce” expects at least 1 argument; this call has 0."]] },
    { sql: "SELECT nullif(a) FROM t", want: [["nullif", "“nullif” expects 2 arguments; this call has 1."]] },
    { sql: "SELECT now(1)", want: [["now", "“now” expects 0 arguments; this call has 1."]] },
    { sql: "SELECT upper(name, 1) FROM t", want: [["upper", "No loaded overload of “upper” accepts 2 arguments. Check its signature."]] },
    { sql: "SELECT f(1) FROM t", want: [["f", "No loaded overload of “f” accepts 1 argument. Check its signature."]] },
    { sql: "SELECT f(1, 'x'), v('a', 'b', 'c'), v(), count(*), sum(DISTINCT a) FROM t", want: [] },
    { sql: "SELECT f(a => 1), upper(upper(name, 2)) FROM t", want: [["upper", "No loaded overload of “upper” accepts 2 arguments. Check its signature."]] },
    { sql: "SELECT * FROM t WHERE a IN (1, 2, 3)", want: [] },
  ])("$sql", ({ sql, want }) => {
    expect(warnings(sql)).toEqual(want);
  });
});

describe("when catalog warnings are left out", () => {
  it("gives none without a catalog, on a stale one, with a lexical problem or over the size limit", () => {
    const sql = "SELECT c.nme FROM customers c";
    expect(warnings(sql, null)).toEqual([]);
    expect(warnings(sql, { ...testSchema, catalog: { complete: true, loadedTables: [], loadedSchemas: [], stale: true } })).toEqual([]);
    expect(warnings(`${sql} WHERE 'open`)).toEqual([]);
    expect(warnings(`${sql}; ${"-".repeat(CATALOG_WARNING_TEXT_LIMIT)}`)).toEqual([]);
  });

  it("checks a partial catalog only where the table's columns are loaded", () => {
    const partial: SchemaInfo = {
      ...testSchema,
      catalog: { complete: false, loadedTables: ['["public","customers"]'], loadedSchemas: [], stale: false },
    };
    expect(warnings("SELECT c.nme, o.nme, coalesce() FROM customers c, orders o", partial)).toEqual([
      ["nme", "Column “nme” does not exist on “customers” in the loaded schema."],
    ]);
  });

  it("stops at 100 warnings", () => {
    const sql = Array.from({ length: 120 }, () => "SELECT c.nme FROM customers c;").join("\n");
    expect(warnings(sql)).toHaveLength(100);
  });
});
