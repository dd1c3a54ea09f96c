import { ChangeSet, Text } from "@codemirror/state";
import { describe, expect, it } from "vitest";
import { changedDocumentText, documentText } from "./documentText";

describe("documentText", () => {
  const big = Text.of(Array.from({ length: 5_000 }, (_, i) => `SELECT ${i};`));
  it.each<[string, Text]>([
    ["an empty document", Text.empty],
    ["one line", Text.of(["SELECT 1;"])],
    ["blank lines and a final line break", Text.of(["", "SELECT 1;", "", "  ", ""])],
    ["a large document", big],
    ["the large document after an edit", big.replace(10, 10, Text.of(["x", "y"]))],
  ])("answers the text of %s, again after asking twice", (_name, doc) => {
    expect(documentText(doc)).toBe(doc.toString());
    expect(documentText(doc)).toBe(doc.toString());
  });
});

describe("changedDocumentText", () => {
  const lines = Array.from({ length: 3_000 }, (_, i) => `SELECT ${i}, 'é😀' FROM t;`);
  const change = (doc: Text, spec: Parameters<typeof ChangeSet.of>[0]) => ChangeSet.of(spec, doc.length);

  it.each<[string, (doc: Text) => ChangeSet]>([
    ["a typed key", (doc) => change(doc, { from: 500, insert: "x" })],
    ["a deleted character", (doc) => change(doc, { from: 500, to: 501 })],
    ["a line break at the start", (doc) => change(doc, { from: 0, insert: "\n" })],
    ["text at the end", (doc) => change(doc, { from: doc.length, insert: "SELECT 2;\n" })],
    ["a surrogate pair replacing a span", (doc) => change(doc, { from: 40, to: 90, insert: "😀\n😀" })],
    ["edits at several carets", (doc) => change(doc, [0, 100, 2_000, doc.length].map((from) => ({ from, insert: "ab\ncd" })))],
    ["more edits than are spliced", (doc) => change(doc, Array.from({ length: 40 }, (_, i) => ({ from: i * 100, to: i * 100 + 3 })))],
    ["a large paste", (doc) => change(doc, { from: 10, to: 20, insert: "q".repeat(70_000) })],
    ["the whole text replaced", (doc) => change(doc, { from: 0, to: doc.length, insert: "SELECT 1;" })],
  ])("after %s, equals the new document's text", (_name, make) => {
    const before = Text.of(lines);
    documentText(before);
    const changes = make(before);
    const after = changes.apply(before);
    expect(changedDocumentText(before, changes, after)).toBe(after.toString());
    expect(documentText(after)).toBe(after.toString());
  });

  it("answers the new text when the earlier one was never taken", () => {
    const before = Text.of(lines);
    const changes = ChangeSet.of({ from: 3, insert: "x" }, before.length);
    const after = changes.apply(before);
    expect(changedDocumentText(before, changes, after)).toBe(after.toString());
  });

  it("follows a long run of random edits", () => {
    let seed = 7;
    const random = (n: number) => {
      seed = (seed * 1_103_515_245 + 12_345) % 2_147_483_648;
      return seed % n;
    };
    let doc = Text.of(lines.slice(0, 200));
    documentText(doc);
    for (let i = 0; i < 500; i += 1) {
      const from = random(doc.length + 1);
      const to = Math.min(doc.length, from + random(4));
      const insert = ["", "x", "\n", "😀", "ab\n\ncd"][random(5)];
      const changes = ChangeSet.of({ from, to, insert }, doc.length);
      const next = changes.apply(doc);
      expect(changedDocumentText(doc, changes, next)).toBe(next.toString());
      doc = next;
    }
  });
});
