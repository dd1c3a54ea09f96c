import { describe, expect, it } from "vitest";
import { executionOptions } from "../sql/statements";
import { parsedSqlState } from "../sql/testdata/parsed";
import {
  NOTHING_TO_EXPLAIN,
  NOTHING_TO_RUN,
  chooseRun,
  chooserEntries,
  filterChooser,
  initialChooserIndex,
} from "./queryActions";
import { ALREADY_EXPLAIN, buildExplain, NOT_EXPLAINABLE, ONE_STATEMENT } from "./explain";

/** Editor options with the caret at "|" (removed) or the selection between two "|". */
function options(marked: string) {
  const first = marked.indexOf("|");
  const second = marked.indexOf("|", first + 1);
  const text = marked.replaceAll("|", "");
  const state = second < 0 ? parsedSqlState(text, first) : parsedSqlState(text, first, second - 1);
  return executionOptions(state);
}

describe("choosing what runs", () => {
  const twoStatements = "SELECT 1;\nSELECT * FROM (SELECT |2) s;";

  it("asks with a chooser inside a subquery of a two-statement document, offering subquery, statement and script", () => {
    const opts = options(twoStatements);
    expect(chooseRun(opts, "run", "statement", "ask")).toEqual({ kind: "chooser" });
    const entries = chooserEntries(opts);
    expect(entries.map((e) => [e.label, e.preview])).toEqual([
      ["Subquery", "SELECT 2"],
      ["Enclosing statement", "SELECT * FROM (SELECT 2) s;"],
      ["All statements", "SELECT 1; SELECT * FROM (SELECT 2) s;"],
    ]);
    expect(initialChooserIndex(entries, opts)).toBe(1);
  });

  it.each([
    { behaviour: "statement" as const, sql: "SELECT * FROM (SELECT 2) s;" },
    { behaviour: "script" as const, sql: "SELECT 1;\nSELECT * FROM (SELECT 2) s;" },
  ])("runs without asking with preference $behaviour", ({ behaviour, sql }) => {
    expect(chooseRun(options(twoStatements), "run", "statement", behaviour)).toEqual({
      kind: "proceed",
      execution: { sql, offset: behaviour === "script" ? 0 : 10 },
    });
  });

  it("takes the selection, except for Run all, and explains never the script by preference", () => {
    const selected = options("SELECT |1|; SELECT 2;");
    expect(chooseRun(selected, "run", "statement", "script")).toEqual({ kind: "proceed", execution: { sql: "1", offset: 7 } });
    expect(chooseRun(selected, "run", "all", "ask")).toEqual({ kind: "proceed", execution: { sql: "SELECT 1; SELECT 2;", offset: 0 } });
    const caret = options("SELECT 1|;");
    expect(chooseRun(caret, "explain", "statement", "script")).toEqual({ kind: "proceed", execution: { sql: "SELECT 1;", offset: 0 } });
  });

  it("refuses when nothing is there to run", () => {
    expect(chooseRun(options("|"), "run", "statement", "ask")).toEqual({ kind: "refused", message: NOTHING_TO_RUN });
    expect(chooseRun(options("SELECT 1;\n\n|   \n"), "analyze", "statement", "ask")).toEqual({ kind: "refused", message: NOTHING_TO_EXPLAIN });
    expect(chooseRun(options("|   |"), "run", "statement", "ask")).toEqual({ kind: "refused", message: NOTHING_TO_RUN });
  });

  it("lists the selection first, every statement numbered and the whole document last", () => {
    const opts = options("SELECT 1; |SELECT| 2; SELECT 3");
    const entries = chooserEntries(opts);
    expect(entries.map((e) => e.label)).toEqual(["Selected text", "Statement 1", "Statement 2", "Statement 3", "All statements"]);
    expect(initialChooserIndex(entries, opts)).toBe(0);
    expect(filterChooser(entries, "statement 3").map((e) => e.label)).toEqual(["Statement 3"]);
    expect(filterChooser(entries, "select 2").map((e) => e.label)).toEqual(["Statement 2", "All statements"]);
  });

  it("cuts the shown SQL to 240 characters on one line", () => {
    const long = `SELECT ${"x,\n  ".repeat(200)}1`;
    const [entry] = chooserEntries(options(`${long}|`));
    expect(entry.preview).toHaveLength(240);
    expect(entry.preview).not.toMatch(/\n/);
  });
});

describe("building EXPLAIN", () => {
  it.each([
    { sql: "SELECT 1", analyze: false, result: { ok: true, sql: "EXPLAIN (FORMAT JSON) SELECT 1" } },
    { sql: "-- why\nUPDATE t SET a = 1", analyze: true, result: { ok: true, sql: "EXPLAIN (ANALYZE, BUFFERS, FORMAT JSON) -- why\nUPDATE t SET a = 1" } },
    { sql: "(SELECT 1) UNION (SELECT 2)", analyze: false, result: { ok: true, sql: "EXPLAIN (FORMAT JSON) (SELECT 1) UNION (SELECT 2)" } },
    { sql: "SELECT 1; SELECT 2", analyze: false, result: { ok: false, message: ONE_STATEMENT } },
    { sql: "explain select 1", analyze: false, result: { ok: false, message: ALREADY_EXPLAIN } },
    { sql: "CREATE TABLE t (a int)", analyze: false, result: { ok: false, message: NOT_EXPLAINABLE } },
  ])("$sql", ({ sql, analyze, result }) => {
    expect(buildExplain(sql, analyze)).toEqual(result);
  });
});
