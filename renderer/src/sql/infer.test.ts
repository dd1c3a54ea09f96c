import { describe, expect, it } from "vitest";
import { testSchema, analyzeAt } from "./testdata/catalog";

function typeOfItem(expr: string, info = testSchema): string {
  const { analysis } = analyzeAt(`SELECT ${expr} AS v FROM t`, info);
  return analysis.scopes[0].projection[0].rawType;
}

describe("inferExpressionType", () => {
  it.each([
    ["1 + 2.5", "numeric"],
    ["2147483648", "bigint"],
    ["9223372036854775808", "numeric"],
    ["1/2", "integer"],
    ["2 ^ 3", "double precision"],
    ["-a", "integer"],
    ["1 * -2", "integer"],
    ["CURRENT_DATE + 1", "date"],
    ["CURRENT_DATE - CURRENT_DATE", "integer"],
    ["now() - interval '1 day'", "timestamp with time zone"],
    ["d + interval '1 hour'", "timestamp without time zone"],
    ["created_at - created_at", "interval"],
    ["a BETWEEN 1 AND 10 AND b", "boolean"],
    ["a NOT BETWEEN 1 AND 10", "boolean"],
    ["'1' = a", "boolean"],
    ["'a' LIKE 1", "expression"],
    ["name NOT LIKE 'x%'", "boolean"],
    ["CASE WHEN b THEN 1 ELSE 2.5 END", "numeric"],
    ["CASE WHEN a THEN 1 END", "expression"],
    ["CASE a WHEN 1 THEN 'x' ELSE 'y' END", "text"],
    ["count(*)", "bigint"],
    ["row_number()", "expression"],
    ["row_number() OVER (ORDER BY a)", "bigint"],
    ["sum(x) FILTER (WHERE x > 0)", "bigint"],
    ["sum(amount)", "numeric"],
    ["upper(name)", "text"],
    ["f(1, 'x')", "text"],
    ["f(b => 'x', a => 1)", "text"],
    ["v('a', 'b', name)", "text"],
    ["a IS NULL", "boolean"],
    ["b IS NOT TRUE", "boolean"],
    ["a IS TRUE", "expression"],
    ["a IS DISTINCT FROM 3", "boolean"],
    ["a IN (1, 2, 3)", "boolean"],
    ["a IN (SELECT a FROM u)", "boolean"],
    ["a = ANY (arr)", "boolean"],
    ["a::text", "text"],
    ["a::numeric(10,2)", "numeric"],
    ["CAST(a AS bigint)", "bigint"],
    ["name || 1", "text"],
    ["arr || arr", "integer[]"],
    ["j -> 'k'", "jsonb"],
    ["j ->> 'k'", "text"],
    ["arr[1]", "integer"],
    ["arr[1:2]", "integer[]"],
    ["ARRAY[1, 2]", "integer[]"],
    ["ARRAY(SELECT label FROM u)", "character varying[]"],
    ["EXISTS (SELECT 1 FROM u)", "boolean"],
    ["(SELECT max(a) FROM u)", "integer"],
    ["coalesce(amount, 0)", "numeric"],
    ["nullif(a, 0)", "integer"],
    ["greatest(a, big)", "bigint"],
    ["created_at AT TIME ZONE 'UTC'", "timestamp without time zone"],
    ["name COLLATE \"C\"", "text"],
    ["DATE '2024-01-01'", "date"],
    ["NOT b", "boolean"],
    ["total", "integer"],
    ["t.total", "integer"],
    ["public.t.total", "integer"],
    ["nosuch", "expression"],
    ["TRUE AND NULL", "boolean"],
    ["amount % 2", "numeric"],
    ["1.5::real % 2", "expression"],
    ["interval '1 day' * 2", "interval"],
  ])("%s → %s", (expr, want) => {
    expect(typeOfItem(expr)).toBe(want);
  });

  it("takes count(*) from the built-in rule when the catalog lists no count", () => {
    const bare = { ...testSchema, routines: [] };
    expect(typeOfItem("count(*)", bare)).toBe("bigint");
    expect(typeOfItem("row_number()", bare)).toBe("expression");
  });

  it("treats a column two joined tables share as ambiguous unless qualified", () => {
    const { analysis } = analyzeAt("SELECT a, t.a, u.a FROM t JOIN u ON true");
    expect(analysis.scopes[0].projection.map((c) => c.rawType)).toEqual(["expression", "integer", "integer"]);
  });

  it("caps nesting at 32 levels", () => {
    expect(typeOfItem(`${"(".repeat(40)}1${")".repeat(40)}`)).toBe("expression");
    expect(typeOfItem(`${"(".repeat(5)}1${")".repeat(5)}`)).toBe("integer");
  });
});
