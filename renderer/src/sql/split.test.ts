import { describe, expect, it } from "vitest";
import { COPY_FROM_CLIENT, metaCommandsNote, sentText } from "./sentText";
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
    ["line comment ends at a carriage return", "SELECT 1; -- c\rSELECT 2;", ["SELECT 1;", "SELECT 2;"]],
    ["brackets are not counted", "SELECT arr[1 FROM t; SELECT 2;", ["SELECT arr[1 FROM t;", "SELECT 2;"]],
    ["comment right after an operator", "SELECT 2*/* x; */3; SELECT 4;", ["SELECT 2*/* x; */3;", "SELECT 4;"]],
    ["line comment right after an operator", "SELECT 2+-- x;\n3; SELECT 4;", ["SELECT 2+-- x;\n3;", "SELECT 4;"]],
    ["psql lines belong to no statement", "\\restrict k1\nSELECT 1;\n  \\unrestrict k1\n", ["SELECT 1;"]],
    ["a psql line inside a statement", "SELECT 1\n\\echo ;\nFROM t;", ["SELECT 1\n\\echo ;\nFROM t;"]],
    ["a backslash after other text is not a psql line", "SELECT 1 \\x; SELECT 2;", ["SELECT 1 \\x;", "SELECT 2;"]],
    ["COPY data is skipped", "COPY t (a) FROM stdin;\nit's; here\n\\.\nSELECT 1;", ["COPY t (a) FROM stdin;", "SELECT 1;"]],
    ["COPY data ends at a CR LF end line", "copy t from STDIN;\r\nit's\r\n\\.\r\nSELECT 1;", ["copy t from STDIN;", "SELECT 1;"]],
    ["COPY data without its end runs to the end", "COPY t FROM stdin;\nit's;\nSELECT 1;", ["COPY t FROM stdin;"]],
    ["COPY to the client has no data", "COPY t TO stdout; SELECT 'it''s';", ["COPY t TO stdout;", "SELECT 'it''s';"]],
    ["COPY of a query naming stdin", "COPY (SELECT * FROM stdin) TO stdout;\nSELECT 1;", ["COPY (SELECT * FROM stdin) TO stdout;", "SELECT 1;"]],
    ["BEGIN ATOMIC counts only in CREATE FUNCTION", "SELECT begin atomic; SELECT 2;", ["SELECT begin atomic;", "SELECT 2;"]],
    ["CREATE OR REPLACE PROCEDURE body", "CREATE OR REPLACE PROCEDURE p() LANGUAGE sql BEGIN ATOMIC INSERT INTO t VALUES (1); END; SELECT 2;",
      ["CREATE OR REPLACE PROCEDURE p() LANGUAGE sql BEGIN ATOMIC INSERT INTO t VALUES (1); END;", "SELECT 2;"]],
  ])("%s", (_name, sql, want) => {
    expect(texts(sql)).toEqual(want);
  });

  it("splits results by statement count or repeats the text", () => {
    expect(splitForResults("SELECT 1; SELECT 2;", 2)).toEqual(["SELECT 1;", "SELECT 2;"]);
    expect(splitForResults("SELECT 1; SELECT 2;", 3)).toEqual(Array(3).fill("SELECT 1; SELECT 2;"));
  });
});

describe("sentText", () => {
  const dump = "\\restrict Ab1\nSET x = 1;\nCOPY t (a) FROM stdin;\nit's\n\\.\nSELECT '😀', 1;\n\\unrestrict Ab1\n";

  it("blanks psql lines and COPY with its data, keeping every character's place", () => {
    const sent = sentText(dump);
    expect([...sent.sql].length).toBe([...dump].length);
    expect(sent.sql.split("\n").map((line) => line.trim())).toEqual(["", "SET x = 1;", "", "", "", "SELECT '😀', 1;", "", ""]);
    expect(sent.notes).toEqual([
      metaCommandsNote(["\\restrict", "\\unrestrict"]),
      `COPY t (a) FROM stdin: ${COPY_FROM_CLIENT} The statement and its data were not run.`,
    ]);
  });

  it("sends a COPY alone when nothing else is there, so the server answers it", () => {
    const sent = sentText("COPY t FROM stdin;\nit's\n\\.\n");
    expect(sent.sql.trim()).toBe("COPY t FROM stdin;");
    expect(sent.notes).toEqual([]);
  });

  it("leaves text without psql lines as it is", () => {
    const sql = "SELECT 'a\\b';\n";
    expect(sentText(sql)).toEqual({ sql, notes: [] });
  });
});
