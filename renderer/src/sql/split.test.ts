import { describe, expect, it } from "vitest";
import { lexicalDiagnostics } from "./diagnostics";
import { splitForResults, splitStatementsText } from "./split";

const texts = (sql: string) => splitStatementsText(sql).map((r) => sql.slice(r.from, r.to));

describe("splitStatementsText", () => {
  it.each([
    ["two on one line", "SELECT 1; SELECT 2", ["SELECT 1;", "SELECT 2"]],
    ["trailing white space trimmed", "SELECT 1;\nSELECT 2  \n\n", ["SELECT 1;", "SELECT 2"]],
    ["comments do not start statements", "-- a\n/* b /* nested */ */ SELECT 1;", ["SELECT 1;"]],
    ["semicolon in string", "SELECT 'a;b'; SELECT 2;", ["SELECT 'a;b';", "SELECT 2;"]],
    ["semicolon in quoted identifier", 'SELECT 1 AS "x;y"; SELECT 2;', ['SELECT 1 AS "x;y";', "SELECT 2;"]],
    ["escape string", "SELECT E'it\\';s'; SELECT 2;", ["SELECT E'it\\';s';", "SELECT 2;"]],
    ["plain string keeps backslash", "SELECT 'a\\'; SELECT 2;", ["SELECT 'a\\';", "SELECT 2;"]],
    ["dollar body", "CREATE FUNCTION f() RETURNS int AS $fn$ SELECT 1; $fn$ LANGUAGE sql; SELECT 2;",
      ["CREATE FUNCTION f() RETURNS int AS $fn$ SELECT 1; $fn$ LANGUAGE sql;", "SELECT 2;"]],
    ["dollar inside identifier is not a tag", "SELECT a$b$c; SELECT 2;", ["SELECT a$b$c;", "SELECT 2;"]],
    ["unterminated dollar runs to end", "SELECT $$ a; b", ["SELECT $$ a; b"]],
    ["begin atomic body", "CREATE FUNCTION f(x int) RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT CASE WHEN x > 0 THEN 1 ELSE 2 END; SELECT 3; END; SELECT 4;",
      ["CREATE FUNCTION f(x int) RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT CASE WHEN x > 0 THEN 1 ELSE 2 END; SELECT 3; END;", "SELECT 4;"]],
    ["begin alone", "BEGIN; SELECT 1; COMMIT;", ["BEGIN;", "SELECT 1;", "COMMIT;"]],
    ["begin then comment then atomic", "CREATE PROCEDURE p() BEGIN /* c */ ATOMIC SELECT 1; END; SELECT 2;",
      ["CREATE PROCEDURE p() BEGIN /* c */ ATOMIC SELECT 1; END;", "SELECT 2;"]],
    ["rule actions in parentheses", "CREATE RULE r AS ON INSERT TO t DO ALSO (INSERT INTO a VALUES (1); INSERT INTO b VALUES (2)); SELECT 1;",
      ["CREATE RULE r AS ON INSERT TO t DO ALSO (INSERT INTO a VALUES (1); INSERT INTO b VALUES (2));", "SELECT 1;"]],
    ["empty statements", ";;SELECT 1;;", ["SELECT 1;"]],
    ["emoji before semicolon", "SELECT '😀'; SELECT 2", ["SELECT '😀';", "SELECT 2"]],
  ])("%s", (_name, sql, want) => {
    expect(texts(sql)).toEqual(want);
  });

  it("splits results by statement count or repeats the text", () => {
    expect(splitForResults("SELECT 1; SELECT 2;", 2)).toEqual(["SELECT 1;", "SELECT 2;"]);
    expect(splitForResults("SELECT 1; SELECT 2;", 3)).toEqual(Array(3).fill("SELECT 1; SELECT 2;"));
  });
});

describe("lexicalDiagnostics", () => {
  it.each([
    ["clean", "SELECT (1), a[1], 'x''y', \"q\"\"r\", $$ ( $$;", []],
    ["unterminated string", "SELECT 'abc", [[7, 8, "Unterminated string literal."]]],
    ["unterminated identifier", 'SELECT "abc', [[7, 8, "Unterminated quoted identifier."]]],
    ["unterminated comment", "SELECT 1 /* a /* b */", [[9, 10, "Unterminated block comment. Add */."]]],
    ["unterminated dollar stops", "SELECT $fn$ ( [ 'x", [[7, 8, "Unterminated dollar-quoted string. Add $fn$."]]],
    ["paren closed by bracket", "SELECT (1]", [[7, 8, "Unclosed (. Add )."], [9, 10, "Unexpected closing ]."]]],
    ["extra closer", "SELECT 1)", [[8, 9, "Unexpected closing )."]]],
    ["unclosed bracket", "SELECT a[1", [[8, 9, "Unclosed [. Add ]."]]],
    ["emoji width", "SELECT (😀", [[7, 8, "Unclosed (. Add )."]]],
    ["escape string backslash quote", "SELECT e'\\'' ", []],
    ["quote after identifier e is plain", "SELECT the'\\' ", []],
    ["brackets in comments ignored", "-- (\nSELECT 1 /* [ */", []],
  ])("%s", (_name, sql, want) => {
    expect(lexicalDiagnostics(sql).map((d) => [d.from, d.to, d.message])).toEqual(want);
    for (const d of lexicalDiagnostics(sql)) expect(d.severity).toBe("warning");
  });

  it("marks a character outside the basic plane with two code units", () => {
    expect(lexicalDiagnostics("😀)").map((d) => [d.from, d.to])).toEqual([[2, 3]]);
    expect(lexicalDiagnostics("SELECT 1; ]").length).toBe(1);
  });

  it("stops at 100 diagnostics", () => {
    expect(lexicalDiagnostics(")".repeat(150))).toHaveLength(100);
    expect(lexicalDiagnostics("(".repeat(150))).toHaveLength(100);
  });
});
