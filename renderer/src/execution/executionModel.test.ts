import { describe, expect, it } from "vitest";
import { HISTORY_LIMIT, previewTableSql, pushHistory, runChangesSchema, statementStartPosition } from "./executionModel";

describe("runs that change the catalog", () => {
  it.each([
    { tags: ["CREATE TABLE"], sql: "CREATE TABLE t (a int)", changes: true },
    { tags: ["GRANT"], sql: "grant select on t to x", changes: true },
    { tags: ["SELECT 1"], sql: "CREATE TABLE t2 AS SELECT 1 AS a", changes: true },
    { tags: ["SELECT 1"], sql: "create materialized view m as select 1", changes: true },
    { tags: ["SELECT 1"], sql: "SELECT 1 AS a INTO t3", changes: true },
    { tags: ["SELECT 1"], sql: "WITH s AS (SELECT 1 AS a) SELECT a INTO t4 FROM s", changes: true },
    { tags: ["IMPORT FOREIGN SCHEMA"], sql: "IMPORT FOREIGN SCHEMA public FROM SERVER s INTO local", changes: true },
    { tags: ["SELECT 1", "SELECT 1"], sql: "SELECT 1; -- CREATE TABLE x\nSELECT 'DROP TABLE y'", changes: false },
    { tags: ["INSERT 0 1"], sql: "WITH s AS (SELECT 1) INSERT INTO t SELECT * FROM s", changes: false },
    { tags: ["SELECT 1"], sql: "SELECT (SELECT 1 INTO x)", changes: false },
    { tags: ["UPDATE 2"], sql: "UPDATE created SET dropped = true", changes: false },
  ])("$sql", ({ tags, sql, changes }) => {
    expect(runChangesSchema(tags, sql)).toBe(changes);
  });
});

describe("history and previews", () => {
  it("keeps the 30 newest entries, newest first", () => {
    let history = pushHistory([], "SELECT 0", 1, new Date(2026, 0, 1, 9, 5));
    expect(history[0].time).toMatch(/09.05/);
    for (let i = 1; i <= HISTORY_LIMIT; i++) history = pushHistory(history, `SELECT ${i}`, i, new Date());
    expect(history).toHaveLength(HISTORY_LIMIT);
    expect(history[0].sql).toBe("SELECT 30");
    expect(history.at(-1)?.sql).toBe("SELECT 1");
  });

  it("finds where a statement begins, in characters, for an error the server gave no position", () => {
    expect(statementStartPosition("SELECT 1/0")).toBe(1);
    expect(statementStartPosition("  -- 😀 note\n/* x */ SELECT 1/0")).toBe(21);
    expect(statementStartPosition("   ")).toBe(1);
  });

  it("quotes both names of a previewed table", () => {
    expect(previewTableSql('a"; DROP TABLE x; --', "t")).toBe('SELECT *\nFROM "a""; DROP TABLE x; --"."t";\n');
  });
});
