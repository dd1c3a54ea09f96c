import { describe, expect, it } from "vitest";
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
