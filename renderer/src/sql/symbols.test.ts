import { describe, expect, it } from "vitest";
import type { SchemaInfo } from "./catalog";
import {
  catalogTargetOf,
  createSymbolResolver,
  definitionDeclarations,
  definitionKey,
  symbolFromTarget,
  symbolsAtSelection,
  type SqlSymbol,
} from "./symbols";
import { sqlEditorState } from "./syntax";
import { testSchema } from "./testdata/catalog";

const withTypes: SchemaInfo = {
  ...testSchema,
  types: [
    ...(testSchema.types ?? []),
    { schema: "pg_catalog", name: "money", kind: "base" },
    { schema: "public", name: "money", kind: "domain" },
  ],
  routines: [
    ...(testSchema.routines ?? []),
    { schema: "public", name: "p", kind: "procedure", arguments: "a integer, b text DEFAULT ''::text", returnType: "" },
    { schema: "public", name: "p", kind: "function", arguments: "a integer", returnType: "integer" },
  ],
};

/** Resolves the n-th occurrence (1-based) of `word` in `sql`. */
function at(sql: string, word: string, n = 1, info: SchemaInfo = withTypes, whole = false): SqlSymbol[] {
  let from = -1;
  for (let k = 0; k < n; k++) from = sql.indexOf(word, from + 1);
  return createSymbolResolver(sqlEditorState(sql), info).resolve(from, whole ? from + word.length : from);
}

const brief = (symbols: SqlSymbol[]) => symbols.map((s) => [s.kind, s.name, s.detail, s.range ? [s.range.from, s.range.to] : null]);

describe("symbol resolution", () => {
  const q = "SELECT o.id FROM orders o";
  it.each([
    ["alias at its use", q, "o", 1, [["alias", "o", "table alias", [24, 25]]]],
    ["catalog column through an alias", q, "id", 1, [["column", "id", "public.orders.id · o", null]]],
    ["the table in FROM", q, "orders", 1, [["table", "orders", "table", null]]],
    ["a CTE column list", "WITH t(a) AS (SELECT 1) SELECT a FROM t", "a", 2, [["column", "a", "t · projected column", [7, 8]]]],
    ["a CTE at its use", "WITH w AS (SELECT 1 AS k) SELECT k FROM w", "w", 2, [["cte", "w", "Common table expression", [5, 6]]]],
    ["a CTE's own name", "WITH w AS (SELECT 1 AS k) SELECT k FROM w", "w", 1, [["cte", "w", "Common table expression", [5, 6]]]],
    ["a CTE column through its body alias", "WITH w AS (SELECT 1 AS k) SELECT k FROM w", "k", 2, [["column", "k", "w · projected column", [23, 24]]]],
    ["ON does not see a later join", "SELECT * FROM t JOIN u ON label = 1 JOIN customers c ON true", "label", 1, [["column", "label", "public.u.label", null]]],
    ["ON hides the table joined later", "SELECT * FROM u JOIN orders o ON name = 1 JOIN customers c ON true", "name", 1, []],
    ["a result column in ORDER BY", "SELECT x AS total FROM u ORDER BY total", "total", 2, [["column", "total", "Result column", [12, 17]]]],
    ["a table column wins in GROUP BY", "SELECT x AS total FROM u GROUP BY total", "total", 2, [["column", "total", "public.u.total", null]]],
    ["a result column at its alias", "SELECT x AS total FROM u", "total", 1, [["column", "total", "Result column", [12, 17]]]],
    ["an ambiguous column", "SELECT a FROM t, u", "a", 1, [["column", "a", "public.t.a", null], ["column", "a", "public.u.a", null]]],
    ["a qualifier of three names", "SELECT public.t.a FROM public.t", "t", 1, [["table", "t", "table", null]]],
    ["the schema part alone", "SELECT public.t.a FROM public.t", "public", 1, []],
    ["count(*)", "SELECT count(*) FROM t", "count", 1, [["routine", "count", " → bigint", null]]],
    ["an overload by argument types", "SELECT f(1, 'x') FROM t", "f", 1, [["routine", "f", "a integer, b text → text", null]]],
    ["CALL takes procedures only", "CALL p(a => 1)", "p", 1, [["routine", "p", "a integer → ", null], ["routine", "p", "a integer, b text DEFAULT ''::text → ", null]]],
    ["a pg_catalog type after ::", "SELECT 1::numeric(10,2)", "numeric", 1, [["type", "numeric", "base", null]]],
    ["a qualified type", "SELECT x::public.money FROM t", "money", 1, [["type", "money", "domain", null]]],
    ["an unqualified type takes pg_catalog first", "SELECT x::money FROM t", "money", 1, [["type", "money", "base", null]]],
    ["an unknown type", "SELECT x::nosuch FROM t", "nosuch", 1, []],
    ["an unknown name", "SELECT nosuch FROM t", "nosuch", 1, []],
  ])("%s", (_name, sql, word, n, want) => {
    expect(brief(at(sql, word, n))).toEqual(want);
  });

  it("checks the asked range", () => {
    const sql = 'SELECT o.id FROM orders o WHERE "Odd"';
    const resolver = createSymbolResolver(sqlEditorState(sql), withTypes);
    expect(resolver.resolve(7, 11).map((s) => s.name)).toEqual(["id"]);
    expect(resolver.resolve(7, 9)).toEqual([]);
    expect(resolver.resolve(9, 11).map((s) => s.name)).toEqual(["id"]);
    expect(resolver.resolve(9, 10)).toEqual([]);
    expect(resolver.resolve(-1)).toEqual([]);
    expect(resolver.resolve(5, 4)).toEqual([]);
    expect(resolver.identifiers().map((r) => sql.slice(r.from, r.to))).toEqual(["o", "id", "orders", "o", '"Odd"']);
  });

  it("resolves the selection and maps symbols to catalog targets and back", () => {
    const state = sqlEditorState("SELECT o.id FROM orders o", 9);
    const [column] = symbolsAtSelection(state, withTypes);
    expect(catalogTargetOf(column)).toEqual({ kind: "column", schema: "public", table: "orders", name: "id" });
    const [alias] = at("SELECT o.id FROM orders o", "o", 2);
    expect(catalogTargetOf(alias)).toEqual({ kind: "table", schema: "public", name: "orders" });
    const [routine] = at("SELECT f(1, 'x') FROM t", "f");
    const target = catalogTargetOf(routine)!;
    expect(target).toEqual({ kind: "routine", schema: "public", name: "f", arguments: "a integer, b text", routineKind: "function" });
    expect(symbolFromTarget(target, withTypes).routineInfo?.returnType).toBe("text");
    expect(symbolFromTarget({ ...target, arguments: "x" }, withTypes).detail).toBe("x → unknown");
    expect(catalogTargetOf(at("WITH w AS (SELECT 1) SELECT * FROM w", "w", 2)[0])).toBeUndefined();
    expect(definitionKey("src", { kind: "column", schema: "public", table: "orders", name: "id" })).toBe(
      JSON.stringify(["src", "table", "public", "orders", "", ""]),
    );
    const declarations = definitionDeclarations(
      {
        title: "t", sql: "CREATE TABLE t ();", origin: "server", range: { from: 0, to: 5 }, warnings: [],
        target: { kind: "table", schema: "public", name: "t" },
        declarations: [
          { from: 13, to: 14, target: { kind: "table", schema: "public", name: "t" } },
          { from: 13, to: 99, target: { kind: "table", schema: "public", name: "t" } },
          { from: 1.5, to: 3, target: { kind: "table", schema: "public", name: "t" } },
        ],
      },
      withTypes,
    );
    expect(declarations.map((d) => [d.from, d.to, d.symbol.kind])).toEqual([[13, 14, "table"]]);
  });
});
