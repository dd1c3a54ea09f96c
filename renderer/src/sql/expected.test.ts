import { describe, expect, it } from "vitest";
import { catalogIndex } from "./catalog";
import { expectedTypes } from "./expected";
import { scopeAt } from "./scope";
import { analyzeAt, testSchema } from "./testdata/catalog";

function expected(marked: string, info = testSchema): string[] {
  const { analysis, position } = analyzeAt(marked, info);
  const scope = scopeAt(analysis, position);
  return scope ? expectedTypes(scope, position, catalogIndex(info)) : ["(no scope)"];
}

const withTs = { ...testSchema, tables: [...testSchema.tables, { schema: "public", name: "events", kind: "table", columns: [{ name: "created_at", dataType: "timestamp without time zone" }] }] };

describe("expectedTypes", () => {
  it.each([
    ["SELECT * FROM t WHERE created_at > ‸", ["timestamp with time zone"]],
    ["SELECT * FROM t WHERE a = 1 AND ‸", ["boolean"]],
    ["SELECT * FROM t WHERE ‸", ["boolean"]],
    ["SELECT * FROM t WHERE NOT ‸", ["boolean"]],
    ["SELECT * FROM t WHERE x BETWEEN ‸", ["integer"]],
    ["SELECT * FROM t WHERE x BETWEEN 1 AND ‸", ["integer"]],
    ["SELECT * FROM t WHERE x BETWEEN 1 AND 2 OR ‸", ["boolean"]],
    ["SELECT * FROM t WHERE name LIKE ‸", ["text"]],
    ["SELECT amount + ‸ FROM t", ["numeric"]],
    ["SELECT name || ‸ FROM t", ["text"]],
    ["SELECT b + ‸ FROM t", []],
    ["SELECT f(1, ‸) FROM t", ["text"]],
    ["SELECT f(b => ‸) FROM t", ["text"]],
    ["SELECT f(a => 1, ‸) FROM t", []],
    ["SELECT f(‸) FROM t", ["integer"]],
    ["SELECT v('a', 'b', ‸) FROM t", ["text"]],
    ["SELECT v(VARIADIC ‸) FROM t", ["text[]"]],
    ["SELECT coalesce(amount, ‸) FROM t", ["numeric"]],
    ["SELECT substring(name, ‸) FROM t", ["integer"]],
    ["SELECT upper(‸) FROM t", ["text"]],
    ["SELECT nosuch(‸) FROM t", []],
    ["INSERT INTO u (total, a) VALUES (1, ‸)", ["integer"]],
    ["INSERT INTO u VALUES (1, 2, ‸)", ["character varying"]],
    ["SELECT * FROM t WHERE a = (SELECT ‸", ["integer"]],
    ["SELECT * FROM t WHERE name IN (SELECT ‸ FROM u)", ["text"]],
    ["SELECT * FROM t WHERE a IN (‸", ["integer"]],
    ["SELECT * FROM t WHERE a = ANY (‸", ["integer[]"]],
    ["SELECT CASE WHEN ‸ FROM t", ["boolean"]],
    ["SELECT CASE a WHEN ‸ FROM t", ["integer"]],
    ["SELECT CASE WHEN b THEN 1 ELSE ‸ END FROM t", ["integer"]],
  ])("%s", (marked, want) => {
    expect(expected(marked)).toEqual(want);
  });

  it("follows the column's own type", () => {
    expect(expected("SELECT * FROM events WHERE created_at > ‸", withTs)).toEqual(["timestamp without time zone"]);
  });
});
