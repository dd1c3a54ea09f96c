import { EditorSelection, EditorState } from "@codemirror/state";
import { describe, expect, it } from "vitest";
import { caretPosition, clipboardText, cutSpan, lineColumnOffset, parseLineColumn } from "./editorText";
import { MAX_VIEW_RANGES, normalizeView } from "../records/editorView";
import { formatFailure, formattingChange, loadFormatter } from "./formatting";

const state = (doc: string, anchor: number, head = anchor) =>
  EditorState.create({ doc, selection: EditorSelection.single(anchor, head) });

describe("stored editor views", () => {
  it("keeps the first 64 ranges, clamps positions and scroll offsets", () => {
    const ranges = Array.from({ length: 100 }, (_, i) => ({ anchor: i, head: i + 0.7 }));
    const view = normalizeView({ ranges, mainIndex: 70, scrollTop: -5, scrollLeft: 2e9 }, 40);
    expect(view.ranges).toHaveLength(MAX_VIEW_RANGES);
    expect(view.ranges[63]).toEqual({ anchor: 40, head: 40 });
    expect(view.mainIndex).toBe(0);
    expect(view.scrollTop).toBe(0);
    expect(view.scrollLeft).toBe(10_000_000);
  });

  it("maps the main index onto the ranges that read, and falls back to a caret at 0", () => {
    const view = normalizeView({ ranges: [{ anchor: "x", head: 1 }, { anchor: 2, head: 3 }], mainIndex: 1, scrollTop: Number.NaN }, 10);
    expect(view).toEqual({ ranges: [{ anchor: 2, head: 3 }], mainIndex: 0, scrollTop: 0, scrollLeft: 0 });
    expect(normalizeView(null, 5)).toEqual({ ranges: [{ anchor: 0, head: 0 }], mainIndex: 0, scrollTop: 0, scrollLeft: 0 });
  });
});

describe("copy, cut and positions", () => {
  const doc = "SELECT 1;\nSELECT 2;\nSELECT 3;";

  it("copies the caret line with a line break when nothing is selected", () => {
    expect(clipboardText(state(doc, 12))).toBe("SELECT 2;\n");
    expect(clipboardText(state(doc, 0, 6))).toBe("SELECT");
  });

  it.each([
    { at: 12, removed: "SELECT 2;\n", rest: "SELECT 1;\nSELECT 3;" },
    { at: 25, removed: "\nSELECT 3;", rest: "SELECT 1;\nSELECT 2;" },
    { at: 3, removed: "SELECT 1;\n", rest: "SELECT 2;\nSELECT 3;" },
  ])("a cut at $at removes the whole line", ({ at, removed, rest }) => {
    const span = cutSpan(state(doc, at));
    expect(span.text).toBe(removed);
    expect(doc.slice(0, span.from) + doc.slice(span.to)).toBe(rest);
  });

  it("clamps Go to Line to the document and reads its field", () => {
    const ten = state(Array.from({ length: 10 }, (_, i) => `line ${i + 1}`).join("\n"), 0);
    expect(lineColumnOffset(ten, 999, 1)).toBe(ten.doc.line(10).from);
    expect(lineColumnOffset(ten, 2, 99)).toBe(ten.doc.line(2).to);
    expect(caretPosition(state(doc, 12))).toEqual({ line: 2, column: 3, selected: false });
    expect(parseLineColumn(" 12 ")).toEqual({ line: 12, column: 1 });
    expect(parseLineColumn("12:5")).toEqual({ line: 12, column: 5 });
    for (const bad of ["0", "3:0", "3:x", "-1", "1.5", "99999999999999999999"]) expect(parseLineColumn(bad)).toBeNull();
  });
});

describe("formatting", () => {
  it("formats only the selection, keeps its direction, and changes nothing when the text is formatted already", async () => {
    const format = await loadFormatter();
    const doc = "select a,b from t;\nselect 1";
    const backwards = state(doc, 18, 0);
    const change = formattingChange(backwards, format);
    const after = backwards.update(change ?? {}).state;
    expect(after.doc.toString()).toBe("SELECT\n  a,\n  b\nFROM\n  t;\nselect 1");
    expect(after.selection.main.head).toBe(0);
    expect(after.selection.main.anchor).toBe("SELECT\n  a,\n  b\nFROM\n  t;".length);
    expect(formattingChange(state("SELECT\n  1", 3), format)).toBeNull();
    expect(formattingChange(state("   ", 1), format)).toBeNull();
  });

  it("keeps the caret offset when the whole document is formatted", async () => {
    const format = await loadFormatter();
    const before = state("select 1;select 2", 17);
    const after = before.update(formattingChange(before, format) ?? {}).state;
    expect(after.doc.toString()).toBe("SELECT\n  1;\n\nSELECT\n  2");
    expect(after.selection.main.head).toBe(17);
  });

  it("words a formatter failure with its first two lines", () => {
    expect(formatFailure(new Error("Parse error\nat line 3\nmore"))).toBe("Could not format SQL. Parse error at line 3");
  });
});
