import { PostgreSQL } from "@codemirror/lang-sql";
import { Language } from "@codemirror/language";
import { EditorState, type StateField } from "@codemirror/state";
import type { Tree } from "@lezer/common";
import { describe, expect, it } from "vitest";
import { INDEXED_DOCUMENT, statementIndex } from "./statementIndex";
import { editorTree } from "./syntax";
import { parsedWindow, parsesWindow, WINDOW_MARGIN, windowedSql } from "./windowedLanguage";

// The editor's parse state: the view moves its viewport and runs its work; here the test does.
interface Context {
  tree: Tree;
  viewport: { from: number; to: number };
  updateViewport(viewport: { from: number; to: number }): boolean;
  work(until: number, upto?: number): boolean;
}
const languageState = (Language as unknown as { state: StateField<{ context: Context }> }).state;
const contextOf = (state: EditorState) => state.field(languageState).context;

// Pieces whose semicolons, quotes and comment marks fool anything but a real lexer.
const PIECES = [
  "SELECT a, 'x;y' FROM t WHERE b = 1;\n",
  "/* ; ' */ SELECT 2;\n",
  "-- it's; a comment\nSELECT 3;\n",
  "CREATE FUNCTION f() RETURNS text LANGUAGE sql AS $body$ SELECT ';'; SELECT 'it''s' $body$;\n",
  "SELECT \"odd;name\" FROM (SELECT 1 AS \"odd;name\") q;\n",
  "INSERT INTO t VALUES (E'a\\';b', $$\n;\n$$);\n",
  "UPDATE t SET c = c + 1 WHERE id IN (1, 2, 3);\n",
];

function documentText(length: number, seed: number): string {
  let state = seed;
  let out = "";
  while (out.length < length) {
    state = (state * 1664525 + 1013904223) >>> 0;
    out += PIECES[state % PIECES.length];
  }
  return out;
}

/** Every node inside [from, to] as name@from-to, top node left out. */
function nodesWithin(tree: Tree, from: number, to: number): string[] {
  const out: string[] = [];
  tree.iterate({
    from,
    to,
    enter(node) {
      if (node.type.isTop) return;
      if (node.from >= from && node.to <= to) out.push(`${node.name}@${node.from}-${node.to}`);
    },
  });
  return out;
}

function look(state: EditorState, from: number, to: number): Tree {
  const context = contextOf(state);
  context.updateViewport({ from, to });
  context.work(1e9);
  return context.tree;
}

// A routine body longer than the margin: a window starting inside it would read its lines as statements.
const BODY = `CREATE FUNCTION big() RETURNS void LANGUAGE plpgsql AS $body$\nBEGIN\n${"  PERFORM 'x'; -- it's\n".repeat(2_000)}END\n$body$;\n`;

describe("the editor's windowed SQL parse", () => {
  const head = documentText(150_000, 11);
  const text = head + BODY + documentText(250_000, 12);
  const bodyEnd = head.length + BODY.length;
  const extensions = [windowedSql.extension, statementIndex];

  it("parses around the viewport only, with the same nodes there as a parse of the whole text", () => {
    const state = EditorState.create({ doc: text, extensions });
    expect(parsesWindow(state)).toBe(true);
    for (const at of [1_000, 100_000, bodyEnd - 1_500, text.length - 2_000]) {
      const tree = look(state, at, at + 3_000);
      const window = tree.prop(parsedWindow)!;
      expect(window.from).toBeLessThanOrEqual(Math.max(0, at - WINDOW_MARGIN));
      expect(window.from).toBeGreaterThan(at - 3 * WINDOW_MARGIN);
      expect(window.to).toBe(Math.min(text.length, at + 3_000 + WINDOW_MARGIN));
      expect(tree.length).toBe(text.length);
      const full = PostgreSQL.language.parser.parse(text);
      const shown = nodesWithin(tree, at, at + 3_000);
      expect(shown.length).toBeGreaterThan(50);
      expect(shown).toEqual(nodesWithin(full, at, at + 3_000));
      // Nothing is parsed far from the viewport.
      expect(nodesWithin(tree, 0, Math.max(0, window.from - 1))).toEqual([]);
    }
  });

  it("stays equal to a whole parse through edits at the caret and before the window", () => {
    let state = EditorState.create({ doc: text, extensions });
    const at = bodyEnd - 1_500;
    look(state, at, at + 3_000);
    const edits = [
      { from: at + 100, insert: "'" },
      { from: at + 101, insert: "; SELECT 'x" },
      { from: at + 500, insert: "/*" },
      { from: head.length + 100, insert: "x" },
      { from: at + 40, insert: "$q$" },
      { from: 10, insert: "SELECT 'unfinished;\n" },
      { from: 10, to: 30, insert: "" },
    ];
    for (const change of edits) {
      state = state.update({ changes: change }).state;
      const tree = look(state, at, at + 3_000);
      const full = PostgreSQL.language.parser.parse(state.doc.toString());
      expect(nodesWithin(tree, at, at + 3_000), JSON.stringify(change)).toEqual(nodesWithin(full, at, at + 3_000));
    }
  });

  it("answers the analyses with an incomplete tree for a large document and a whole one otherwise", () => {
    const large = EditorState.create({ doc: text, extensions });
    expect(editorTree(large, 1_000).complete).toBe(false);
    const small = EditorState.create({ doc: text.slice(0, INDEXED_DOCUMENT - 1), extensions });
    expect(parsesWindow(small)).toBe(false);
    const whole = editorTree(small, 10_000);
    expect(whole.complete).toBe(true);
    expect(whole.tree.prop(parsedWindow)).toBeUndefined();
  });
});
