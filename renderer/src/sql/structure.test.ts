import { describe, expect, it } from "vitest";
import { tableKey, type SchemaInfo } from "./catalog";
import { TaskLanes } from "./lanes";
import {
  catalogDetailRequest,
  detailRequestForSql,
  markCatalogStale,
  mergeCatalogDetails,
  schemaDetailsLoaded,
  tableDetailsLoaded,
} from "./partialCatalog";
import { clauseAt, expectsRelation, scopeAt, visibleRelations } from "./scope";
import { analyzeAt, testSchema } from "./testdata/catalog";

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

describe("TaskLanes", () => {
  it("runs a lane in order, shares queued tasks and drops them on clear", async () => {
    const lanes = new TaskLanes();
    const order: string[] = [];
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const first = lanes.enqueue("src", "target", "a", async () => {
      await gate;
      order.push("a");
      throw new Error("fails");
    });
    const second = lanes.enqueue("src", "target", "b", async () => {
      order.push("b");
      return 2;
    });
    expect(lanes.enqueue("src", "target", "b", async () => 3)).toBe(second);
    release();
    await expect(first).rejects.toThrow("fails");
    await expect(second).resolves.toBe(2);
    expect(order).toEqual(["a", "b"]);

    let ran = false;
    let blocker!: () => void;
    const blocked = lanes.enqueue("src", "target", "c", () => new Promise<void>((r) => (blocker = r)));
    const dropped = lanes.enqueue("src", "target", "d", async () => {
      ran = true;
    });
    let stillCurrent = true;
    const watcher = lanes.enqueue("other", "lane", "e", async (current) => {
      await Promise.resolve();
      lanes.clear();
      stillCurrent = current();
    });
    await watcher;
    blocker();
    await blocked;
    await expect(dropped).rejects.toThrow();
    expect([ran, stillCurrent]).toEqual([false, false]);
  });
});
