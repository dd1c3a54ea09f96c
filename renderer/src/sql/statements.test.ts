import { describe, expect, it } from "vitest";
import {
  analyzeDocument,
  enclosingQueries,
  executionOptions,
  executionTarget,
  outline,
  positionOffset,
  runSummary,
  statementAtCaret,
} from "./statements";
import { runButton, type ExecutionBehaviour } from "./runButton";
import { sqlEditorState } from "./syntax";

/** "|" marks the caret; "[" and "]" a selection. */
function stateOf(marked: string) {
  const caret = marked.indexOf("|");
  if (caret >= 0) return sqlEditorState(marked.replace("|", ""), caret);
  const from = marked.indexOf("[");
  const to = marked.indexOf("]") - 1;
  return sqlEditorState(marked.replace("[", "").replace("]", ""), from, to);
}

function caretTarget(marked: string): string {
  const state = stateOf(marked);
  const r = statementAtCaret(state, analyzeDocument(state).statements);
  return r ? state.doc.sliceString(r.from, r.to) : "(none)";
}

describe("statement at the caret", () => {
  it.each([
    ["SELECT 1; SELECT 2|", "SELECT 2"],
    ["SELECT 1;| SELECT 2", "SELECT 1;"],
    ["SELECT 1; |SELECT 2", "SELECT 2"],
    ["SEL|ECT 1; SELECT 2", "SELECT 1;"],
    ["SELECT 1;\n\n|\nSELECT 2;", "(none)"],
    ["SELECT 1\n|\n  FROM t;\nSELECT 2;", "SELECT 1\n\n  FROM t;"],
    ["SELECT 1\n  FROM t;\n|  SELECT 2;", "SELECT 2;"],
    ["SELECT 1\n|  FROM t;\nSELECT 2;", "SELECT 1\n  FROM t;"],
    ["|", "(none)"],
    ["CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; SEL|ECT 2; END; SELECT 3;",
      "CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; SELECT 2; END;"],
    ["SELECT 1; CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; END; SELECT |3;", "SELECT 3;"],
    ["CREATE RULE r AS ON INSERT TO t DO ALSO (INSERT INTO a VALUES (1);| INSERT INTO b VALUES (2)); SELECT 1;",
      "CREATE RULE r AS ON INSERT TO t DO ALSO (INSERT INTO a VALUES (1); INSERT INTO b VALUES (2));"],
    ["SELECT ';' AS a, $$;$$ AS b, (SELECT 1|); SELECT 2;", "SELECT ';' AS a, $$;$$ AS b, (SELECT 1);"],
    // Comments touching operators, as psql reads them.
    ["UPDATE a SET n = n*/* don't */2 WHERE id = 7;\nSELECT n FROM a WHERE |id = 7;", "SELECT n FROM a WHERE id = 7;"],
    ["UPDATE a SET n =/* it's */1 WHERE id = 7;\nSELECT |1;", "SELECT 1;"],
    ["SELECT 1 +-- it's\n1;\nSELECT |2;", "SELECT 2;"],
    ["SELECT B'102' AS b;\nSELECT 'x;y' AS |c;", "SELECT 'x;y' AS c;"],
    ["SELECT arr[1 FROM t;\nSELECT |2;", "SELECT 2;"],
    ["\\restrict abc\nSELECT |1;", "SELECT 1;"],
  ])("%j runs %j", (marked, want) => {
    expect(caretTarget(marked)).toBe(want);
  });

  it("offers the statement at the caret in the chooser, never the whole text alone", () => {
    const state = stateOf("UPDATE a SET n = n*/* don't */2 WHERE id = 7;\nSELECT n FROM a WHERE |id = 7;");
    expect(executionOptions(state).candidates.map((c) => c.sql)).toEqual([
      "SELECT n FROM a WHERE id = 7;",
      state.doc.toString(),
    ]);
  });

  it("splits by text whatever the tree says, with the same ranges each time", () => {
    const state = stateOf("SELECT 1; -- c\nSELECT 'a;b';|");
    expect(analyzeDocument(state).statements).toEqual([
      { from: 0, to: 9 },
      { from: 15, to: 28 },
    ]);
    expect(analyzeDocument(state)).toBe(analyzeDocument(state));
  });
});

describe("run targets and the run button", () => {
  it("sends the selection, the statement or the whole document", () => {
    expect(executionTarget(stateOf("SELECT 1; [SELECT] 2;"), "statement")).toEqual({ sql: "SELECT", offset: 10 });
    expect(executionTarget(stateOf("SELECT 1; SELECT| 2;"), "statement")).toEqual({ sql: "SELECT 2;", offset: 10 });
    expect(executionTarget(stateOf("SELECT 1; SELECT| 2;"), "all")).toEqual({ sql: "SELECT 1; SELECT 2;", offset: 0 });
    expect(executionTarget(stateOf("  |  "), "statement")).toEqual({ sql: "", offset: 0 });
  });

  const button = (marked: string, behaviour: ExecutionBehaviour) => {
    const state = stateOf(marked);
    return runButton(runSummary(state), !state.selection.main.empty, behaviour);
  };

  it.each([
    ["SELECT 1|", "statement", ["Run statement", "L1", "Run statement · L1 · Ctrl+Return · SELECT 1", true]],
    ["SELECT 1,\n   2\n   |FROM t;", "ask", ["Run statement", "L1–3", "Run statement · L1–3 · Ctrl+Return · SELECT 1, 2 FROM t;", true]],
    ["SELECT 1; SELECT 2|", "ask", ["Choose SQL…", "", "Choose SQL… · Ctrl+Return · Choose which SQL to execute", true]],
    ["SELECT 1; SELECT 2|", "script", ["Run script", "", "Run script · Ctrl+Return · Entire SQL document", true]],
    ["SELECT 1; [SELECT] 2", "script", ["Run selection", "L1", "Run selection · L1 · Ctrl+Return · SELECT", true]],
    ["x[   ]y", "ask", ["No SQL selected", "", "Select SQL to run.", false]],
    ["\n|\n", "ask", ["No statement", "", "Place the caret inside a statement, select SQL, or use Run all.", false]],
  ])("%j with %s", (marked, behaviour, want) => {
    const b = button(marked, behaviour as ExecutionBehaviour);
    expect([b.label, b.lines, b.description, b.runnable]).toEqual(want);
  });

  it("cuts the excerpt at 120 characters", () => {
    const summary = runSummary(stateOf(`SELECT ${"a".repeat(200)}|`));
    expect(summary?.excerpt.length).toBe(120);
  });

  it("offers the inner query, the statement and the document when the caret is in a subquery", () => {
    const sql = "SELECT * FROM (SELECT a FROM t|) s;\nSELECT 2;";
    const state = stateOf(sql);
    expect(button(sql, "ask").label).toBe("Choose SQL…");
    const tree = analyzeDocument(state).tree;
    expect(enclosingQueries(state, tree).map((r) => state.doc.sliceString(r.from, r.to))).toEqual(["SELECT a FROM t"]);
    const options = executionOptions(state);
    expect(options.candidates.map((c) => c.sql)).toEqual([
      "SELECT a FROM t",
      "SELECT * FROM (SELECT a FROM t) s;",
      "SELECT * FROM (SELECT a FROM t) s;\nSELECT 2;",
    ]);
    expect(options.statements.map((s) => s.offset)).toEqual([0, 35]);
    expect(options.selection).toBeNull();
  });

  it("offers only the selection when text is selected, once", () => {
    const options = executionOptions(stateOf("[SELECT 1;] SELECT 2;"));
    expect(options.candidates).toEqual([{ sql: "SELECT 1;", offset: 0 }]);
  });

  it("lists an outline of the statements", () => {
    expect(outline(stateOf("SELECT 1;\n\n  SELECT\n   2;|"))).toEqual([
      { offset: 0, label: "SELECT 1;" },
      { offset: 13, label: "SELECT 2;" },
    ]);
  });
});

describe("positionOffset", () => {
  const doc = "-- x\nSELECT '😀', nosuchcol;";
  const target = { sql: "SELECT '😀', nosuchcol;", offset: 5 };
  it.each([
    [1, 5],
    [8, 12],
    [9, 13],
    [11, 16],
    [22, 27],
    [23, 28],
    [24, null],
    [0, null],
    [1.5, null],
  ])("position %d maps to %s", (position, want) => {
    expect(positionOffset(doc, target, position)).toBe(want);
  });

  it("refuses a target the user edited since", () => {
    expect(positionOffset(doc.replace("nosuchcol", "nosuchcok"), target, 3)).toBeNull();
    expect(positionOffset(doc, { ...target, offset: 4 }, 3)).toBeNull();
  });
});
