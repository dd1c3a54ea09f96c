import { describe, expect, it } from "vitest";
import { clauseAt, expectsRelation, scopeAt, visibleRelations } from "./scope";
import { analyzeAt } from "./testdata/catalog";

function at(marked: string) {
  const { analysis, position } = analyzeAt(marked);
  const scope = scopeAt(analysis, position);
  if (!scope) throw new Error("no scope");
  return { analysis, scope, position };
}

const names = (marked: string) => {
  const { scope, position } = at(marked);
  return visibleRelations(scope, position).map((r) => `${r.kind}:${r.name}:${r.columns.map((c) => c.name).join(",")}`);
};

const projection = (sql: string) => analyzeAt(sql).analysis.scopes[0].projection.map((c) => [c.name, c.dataType]);

describe("query structure", () => {
  it.each([
    ["a later CTE sees an earlier one", "WITH a AS (SELECT 1 AS x), b AS (SELECT x FROM ‸a) SELECT * FROM b", ["cte:a:x"]],
    ["a non-recursive CTE cannot see itself", "WITH a AS (SELECT 1 AS x FROM ‸a) SELECT 1", ["table:a:"]],
    ["a recursive block sees the CTE's columns", "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE ‸n < 5) SELECT n FROM r", ["cte:r:n"]],
    ["a derived table cannot see outer tables", "SELECT * FROM t, (SELECT ‸ FROM u) s", ["table:u:a,total,label"]],
    ["a lateral subquery can", "SELECT * FROM t, LATERAL (SELECT ‸ FROM u) s", ["table:u:a,total,label", "table:t:a,b,x,name,created_at,amount,j,arr,d,big,total"]],
    ["a correlated subquery sees the outer query", "SELECT (SELECT ‸ FROM u) FROM orders o", ["table:u:a,total,label", "table:o:id,customer_id,total"]],
    ["ON does not see later joins", "SELECT * FROM t JOIN u ON ‸ JOIN customers c ON true", ["table:t:a,b,x,name,created_at,amount,j,arr,d,big,total", "table:u:a,total,label"]],
    ["a set-returning function with OUT arguments", "SELECT ‸ FROM pairs(3) p", ["function:p:k,label"]],
    ["a function returning SETOF a table", "SELECT ‸ FROM order_rows()", ["function:order_rows:id,customer_id,total"]],
    ["generate_series as n", "SELECT ‸ FROM generate_series(1, 10) AS n", ["function:n:n"]],
    ["with ordinality and column aliases", "SELECT ‸ FROM unnest(ARRAY[1]) WITH ORDINALITY AS x(v, i)", ["function:x:v,i"]],
    ["a schema-qualified table", "SELECT ‸ FROM sales.orders", ["table:orders:id,region"]],
    ["an unknown table", "SELECT ‸ FROM nothing n", ["table:n:"]],
    ["alias column list on a table", "SELECT ‸ FROM u AS q(x, y, z, extra)", ["table:q:x,y,z,extra"]],
  ])("%s", (_name, marked, want) => {
    expect(names(marked)).toEqual(want);
  });

  it.each([
    ["SELECT a.x, b AS y, count(*) total FROM t a", [["x", "integer"], ["y", "boolean"], ["total", "bigint"]]],
    ["SELECT 1", [[null, "integer"]]],
    ["VALUES (1, 'a'), (2, 'b')", [["column1", "integer"], ["column2", "text"]]],
    ["SELECT 1::int AS a UNION SELECT 2::bigint", [["a", "bigint"]]],
    ["SELECT 1, 2 UNION SELECT 3", [[null, "expression"], [null, "expression"]]],
    ["SELECT a::text, CAST(x AS bigint), name COLLATE \"C\", upper(name), sum(a) OVER (), t.* FROM t WHERE false",
      [["a", "text"], ["x", "bigint"], ["name", "text"], ["upper", "text"], ["sum", "bigint"],
       ["a", "integer"], ["b", "boolean"], ["x", "integer"], ["name", "text"], ["created_at", "timestamp with time zone"],
       ["amount", "numeric"], ["j", "jsonb"], ["arr", "integer[]"], ["d", "date"], ["big", "bigint"], ["total", "integer"]]],
    ["SELECT DISTINCT a FROM t", [["a", "integer"]]],
    ["SELECT a IS DISTINCT FROM 1 FROM t", [[null, "boolean"]]],
    ["SELECT a + 1 plus FROM t", [["plus", "integer"]]],
    ["SELECT x::int total FROM t", [["total", "integer"]]],
  ])("%s projects %j", (sql, want) => {
    expect(projection(sql)).toEqual(want);
  });

  it("does not start a FROM list in IS DISTINCT FROM", () => {
    const { scope } = at("SELECT * FROM t WHERE a IS DISTINCT FROM b‸");
    expect(scope.relations.map((r) => r.name)).toEqual(["t"]);
    expect(clauseAt(scope, scope.to)).toBe("where");
  });

  it("tells the clause and whether a relation is expected", () => {
    const cases: [string, string, boolean][] = [
      ["SELECT * FROM ‸", "from", true],
      ["SELECT * FROM t, ‸", "from", true],
      ["SELECT * FROM t ‸", "from", false],
      ["SELECT * FROM t JOIN ‸", "join", true],
      ["SELECT * FROM t JOIN u ON ‸", "on", false],
      ["SELECT * FROM t WHERE ‸", "where", false],
      ["UPDATE ‸", "update", true],
      ["INSERT INTO ‸", "into", true],
      ["SELECT * FROM ONLY ‸", "from", true],
      ["SELECT * FROM t ORDER BY ‸", "order", false],
    ];
    for (const [marked, clause, expects] of cases) {
      const { analysis, position } = analyzeAt(marked);
      const scope = scopeAt(analysis, position);
      if (!scope) throw new Error(`no scope in ${marked}`);
      expect([marked, clauseAt(scope, position), expectsRelation(scope, position)]).toEqual([marked, clause, expects]);
    }
  });

  it("registers subqueries by their start", () => {
    const { analysis } = analyzeAt("SELECT * FROM t WHERE a IN (SELECT a FROM u) AND EXISTS (SELECT 1)");
    expect(analysis.scopes).toHaveLength(3);
    expect([...analysis.scopes[0].subqueries.keys()]).toEqual([27, 56]);
  });
});
