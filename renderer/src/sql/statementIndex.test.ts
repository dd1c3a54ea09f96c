import { EditorState } from "@codemirror/state";
import { describe, expect, it } from "vitest";
import { splitStatementsText } from "./split";
import { INDEXED_DOCUMENT, resplit, statementIndex, indexedStatements } from "./statementIndex";
import { analyzeDocument } from "./statements";
import { seeded } from "./testdata/psqlScripts";


const PIECES = [
  "SELECT 1;", " ", "\n", "'a;b'", "E'x\\';y'", '"q;"', "$$ ; $$", "$f$;$f$", "-- c;\n", "/* ; /* ; */ */", "(", ")", ";",
  "CREATE FUNCTION f() RETURNS int BEGIN ATOMIC SELECT 1; SELECT CASE WHEN true THEN 1 END; END;", "'", "/*", "BEGIN;", "x",
  "\n\\set v 1\n", "COPY t FROM stdin;\nit's;\n\\.\n", "COPY", " FROM stdin;", "\\.\n", "[",
];

function randomText(random: () => number, pieces: number): string {
  let out = "";
  for (let i = 0; i < pieces; i++) out += PIECES[Math.floor(random() * PIECES.length)];
  return out;
}

describe("statement ranges kept through edits", () => {
  it("agree with a full split after any edit, for random texts and edits", () => {
    const random = seeded(7);
    for (let round = 0; round < 400; round++) {
      const text = randomText(random, 30);
      const state = EditorState.create({ doc: text });
      const from = Math.floor(random() * (text.length + 1));
      const to = Math.min(text.length, from + Math.floor(random() * 12));
      const insert = randomText(random, Math.floor(random() * 3));
      const second = Math.floor(random() * (text.length + 1));
      const tr = state.update({ changes: [{ from, to, insert }, { from: second, insert: random() < 0.5 ? ";" : "'" }].sort((a, b) => a.from - b.from).filter((c, i, all) => i === 0 || c.from >= (all[i - 1].to ?? all[i - 1].from)) });
      const next = tr.state.doc.toString();
      expect(resplit(splitStatementsText(text), tr.changes.desc, next), JSON.stringify({ text, next })).toEqual(splitStatementsText(next));
    }
  });

  it("answers for a large document in the editor, edit after edit", () => {
    const line = "SELECT o.id FROM orders o WHERE o.note = 'a;b' AND o.id = 1;\n";
    let state = EditorState.create({ doc: line.repeat(Math.ceil((INDEXED_DOCUMENT * 2) / line.length)), extensions: [statementIndex] });
    const random = seeded(3);
    for (let k = 0; k < 30; k++) {
      const at = Math.floor(random() * state.doc.length);
      state = state.update({ changes: { from: at, insert: ["x", ";", "'", "/* ", "*/", "\n"][k % 6] } }).state;
      const text = state.doc.toString();
      expect(indexedStatements(state, text)).toEqual(splitStatementsText(text));
    }
    expect(analyzeDocument(state).statements).toEqual(splitStatementsText(state.doc.toString()));
  });

  it("stays out of small documents", () => {
    const state = EditorState.create({ doc: "SELECT 1;", extensions: [statementIndex] });
    expect(indexedStatements(state, "SELECT 1;")).toBeNull();
  });
});
