// @vitest-environment jsdom
import { currentCompletions } from "@codemirror/autocomplete";
import { EditorView } from "@codemirror/view";
import { act, createRef } from "react";
import { describe, expect, it, vi } from "vitest";
import { withTestRoot } from "../testing/reactRoot";
import { TAB_SQL_TOO_LARGE } from "../records/storeLimits";
import type { LearningScope } from "./completionLearning";
import type { SqlCompletion } from "./completion/candidate";
import { SqlEditor, type EditorStateCache, type SqlEditorHandle, type SqlEditorProps } from "./SqlEditor";
import { stubTextRangeRects } from "../testing/textRanges";

stubTextRangeRects();

const page = withTestRoot();

function show(props: Omit<SqlEditorProps, "states"> & { states: EditorStateCache }) {
  const ref = createRef<SqlEditorHandle>();
  page.render(<SqlEditor key={props.sessionId} ref={ref} {...props} />);
  return ref.current as SqlEditorHandle;
}

describe("the SQL editor component", () => {
  it("keeps a tab's text, selection and undo history across a switch to another tab", () => {
    const states: EditorStateCache = new Map();
    const texts: Record<string, string> = { a: "SELECT 1;", b: "SELECT 2;" };
    const onChange = vi.fn();
    let editor = show({ sessionId: "a", value: texts.a, states, onChange: (t) => { texts.a = t; onChange(t); } });
    editor.gotoPosition(1, 10);
    act(() => editor.insert("\nSELECT 3;"));
    expect(onChange).toHaveBeenLastCalledWith("SELECT 1;\nSELECT 3;");
    editor = show({ sessionId: "b", value: texts.b, states });
    expect(editor.selectionSnapshot().document).toBe("SELECT 2;");
    editor = show({ sessionId: "a", value: texts.a, states });
    expect(editor.location()).toEqual({ from: 19, to: 19 });
    act(() => editor.command("undo"));
    expect(editor.selectionSnapshot().document).toBe("SELECT 1;");
  });

  it("reports the whole current text after every kind of edit", () => {
    const reported: string[] = [];
    const lines = Array.from({ length: 400 }, (_, i) => `SELECT ${i}, '😀' FROM t;`).join("\n");
    const editor = show({ sessionId: "a", value: lines, states: new Map(), onChange: (t) => reported.push(t) });
    const edits: [string, () => void][] = [
      ["insert", () => editor.insert("x")],
      ["insert lines", () => editor.insert("a\nb\n")],
      ["select and replace", () => (editor.selectRange(5, 900), editor.insert("é"))],
      ["cut", () => (editor.selectRange(0, 3), editor.cut())],
      ["undo", () => editor.command("undo")],
      ["redo", () => editor.command("redo")],
      ["comment", () => editor.command("comment")],
      ["typed keys, then a paste before their frame", () => {
        const view = EditorView.findFromDOM(page.container.querySelector(".cm-editor") as HTMLElement) as EditorView;
        for (const key of ["a", "\n", "b"]) {
          const at = view.state.selection.main.head;
          view.dispatch({ changes: { from: at, insert: key }, selection: { anchor: at + 1 }, userEvent: "input.type" });
        }
        editor.insert("pasted");
      }],
      ["replace everything", () => editor.setValue("SELECT 1;\nSELECT 2;")],
      ["select all and type", () => (editor.command("selectAll"), editor.insert(lines))],
    ];
    for (const [name, edit] of edits) {
      act(edit);
      const view = EditorView.findFromDOM(page.container.querySelector(".cm-editor") as HTMLElement);
      expect(reported.at(-1), name).toBe(view?.state.doc.toString());
    }
  });

  it("starts from the stored view when the cached text no longer matches", () => {
    const states: EditorStateCache = new Map();
    let editor = show({ sessionId: "a", value: "SELECT 1;", states });
    act(() => editor.insert("x"));
    editor = show({ sessionId: "b", value: "", states });
    editor = show({ sessionId: "a", value: "SELECT 42;", states, initialView: { ranges: [{ anchor: 7, head: 9 }], mainIndex: 0, scrollTop: 0, scrollLeft: 0 } });
    expect(editor.selection()).toBe("42");
    act(() => editor.command("undo"));
    expect(editor.selectionSnapshot().document).toBe("SELECT 42;");
  });

  it("shows the tab's text afresh when the window's copy changes other than by its report, and edits go on from it", () => {
    // The editor made for the start tab before the workspace loaded, then the loaded tab of the same id.
    const told: [string, string][] = [];
    const base = { sessionId: "default-query", states: new Map(), onChange: (t: string, id: string) => void told.push([id, t]) };
    let editor = show({ ...base, value: "SELECT current_database(), current_user;\n" });
    const stored = { ranges: [{ anchor: 7, head: 12 }], mainIndex: 0, scrollTop: 0, scrollLeft: 0 };
    editor = show({ ...base, value: "SELECT typed\nFROM orders;", initialView: stored });
    expect(editor.selectionSnapshot().document).toBe("SELECT typed\nFROM orders;");
    expect(editor.selection()).toBe("typed");
    expect(told).toEqual([]);
    // A new history: undo cannot bring the start tab's text back.
    act(() => editor.command("undo"));
    expect(editor.selectionSnapshot().document).toBe("SELECT typed\nFROM orders;");
    act(() => (editor.gotoPosition(2, 13), editor.insert("x")));
    expect(told).toEqual([["default-query", "SELECT typed\nFROM orders;x"]]);
  });

  it("is not taken back by a render that still carries the text from before its last report", () => {
    const told: string[] = [];
    const base = { sessionId: "a", states: new Map(), onChange: (t: string) => void told.push(t) };
    let editor = show({ ...base, value: "SELECT 1" });
    act(() => editor.insert("0"));
    expect(told).toEqual(["0SELECT 1"]);
    // Another state's render before the window took the report: same text as the last render.
    editor = show({ ...base, value: "SELECT 1" });
    expect(editor.selectionSnapshot().document).toBe("0SELECT 1");
    editor = show({ ...base, value: "0SELECT 1" });
    expect(editor.selectionSnapshot().document).toBe("0SELECT 1");
    act(() => editor.command("undo"));
    expect(editor.selectionSnapshot().document).toBe("SELECT 1");
  });

  it("reports its view for its own tab, also when it goes away", () => {
    const views: string[] = [];
    const editor = show({ sessionId: "a", value: "SELECT 1;", states: new Map(), onViewChange: (_view, id) => void views.push(id) });
    act(() => editor.selectRange(0, 6));
    page.render(null);
    expect(views.length).toBeGreaterThanOrEqual(2);
    expect(new Set(views)).toEqual(new Set(["a"]));
  });

  it("keeps the selected text when the clipboard holds nothing to paste, from the menu or the page's paste event", async () => {
    const told: string[] = [];
    const editor = show({ sessionId: "a", value: "SELECT 1;", states: new Map(), onChange: (t) => void told.push(t) });
    // The page's paste (a key, or the native Edit menu): an event carrying the clipboard's types.
    const pasteEvent = (types: Record<string, string>) => {
      const event = new Event("paste", { bubbles: true, cancelable: true });
      Object.defineProperty(event, "clipboardData", { value: { getData: (type: string) => types[type] ?? "" } });
      act(() => void page.container.querySelector(".cm-content")!.dispatchEvent(event));
      return event.defaultPrevented;
    };
    act(() => editor.command("selectAll"));
    await act(() => editor.pasteFromClipboard(async () => ""));
    expect(pasteEvent({})).toBe(true);
    expect(pasteEvent({ "text/html": "<b>no text</b>" })).toBe(true);
    expect(editor.selectionSnapshot().document).toBe("SELECT 1;");
    expect(told).toEqual([]);
    await act(() => editor.pasteFromClipboard(async () => "SELECT 2;"));
    expect(told).toEqual(["SELECT 2;"]);
    act(() => editor.command("selectAll"));
    pasteEvent({ "text/plain": "SELECT 3;" });
    expect(editor.selectionSnapshot().document).toBe("SELECT 3;");
    expect(told.at(-1)).toBe("SELECT 3;");
  });

  it("refuses text that would take the tab past 2 MiB, however it comes in, and keeps what the tab had", async () => {
    const threeMiB = "x".repeat(3 * 1024 * 1024);
    const nearlyFull = "y".repeat(2 * 1024 * 1024 - 2);
    const pasteEvent = (text: string) => {
      const event = new Event("paste", { bubbles: true, cancelable: true });
      Object.defineProperty(event, "clipboardData", { value: { getData: (type: string) => (type === "text/plain" ? text : "") } });
      page.container.querySelector(".cm-content")!.dispatchEvent(event);
    };
    const ways: [string, string, (editor: SqlEditorHandle) => Promise<void> | void][] = [
      ["a paste from the menu", "SELECT 1;", (editor) => editor.pasteFromClipboard(async () => threeMiB)],
      ["the page's paste event", "SELECT 1;", () => pasteEvent(threeMiB)],
      ["an insert (explorer, assistant)", "SELECT 1;", (editor) => editor.insert(threeMiB)],
      ["replacing the whole text", "SELECT 1;", (editor) => editor.setValue(threeMiB)],
      ["a typed key at the limit", nearlyFull, (editor) => editor.insert("123")],
      ["a line comment at the limit", nearlyFull, (editor) => editor.command("comment")],
    ];
    for (const [name, value, change] of ways) {
      const told: string[] = [];
      const errors: string[] = [];
      const editor = show({ sessionId: name, value, states: new Map(), onChange: (t) => void told.push(t), onError: (m) => void errors.push(m) });
      await act(async () => change(editor));
      expect(editor.selectionSnapshot().document, name).toBe(value);
      expect(told, name).toEqual([]);
      expect(errors, name).toEqual([TAB_SQL_TOO_LARGE]);
    }
    // Within the limit every way still works, and a text at the limit can still shrink.
    const told: string[] = [];
    const editor = show({ sessionId: "fits", value: nearlyFull, states: new Map(), onChange: (t) => void told.push(t), onError: () => told.push("error") });
    act(() => editor.insert("12"));
    act(() => (editor.selectRange(0, 10), editor.cut()));
    expect(told.map((text) => text.length)).toEqual([2 * 1024 * 1024, 2 * 1024 * 1024 - 10]);
  });

  it("refuses every change in a definition view but still copies", async () => {
    const editor = show({ sessionId: "ddl", value: "CREATE TABLE t (a int);", states: new Map(), readOnly: true });
    act(() => {
      editor.insert("x");
      editor.setValue("gone");
      editor.command("comment");
    });
    expect(editor.cut()).toBe("");
    await act(() => editor.pasteFromClipboard(async () => "pasted"));
    expect(editor.selectionSnapshot().document).toBe("CREATE TABLE t (a int);");
    expect(editor.clipboardText()).toBe("CREATE TABLE t (a int);\n");
  });

  it("cuts through the clipboard only when the copy succeeded and nothing changed meanwhile", async () => {
    const editor = show({ sessionId: "a", value: "SELECT 1;\nSELECT 2;", states: new Map() });
    await act(() => editor.cutToClipboard(async () => false));
    expect(editor.selectionSnapshot().document).toBe("SELECT 1;\nSELECT 2;");
    const copied: string[] = [];
    await act(() => editor.cutToClipboard(async (text) => (copied.push(text), true)));
    expect(copied).toEqual(["SELECT 1;\n"]);
    expect(editor.selectionSnapshot().document).toBe("SELECT 2;");
  });

  it("marks the server's error position counted in characters, and only while the statement is unchanged", () => {
    const sql = "SELECT '😀', nosuchcol;";
    const editor = show({ sessionId: "a", value: `-- first\n${sql}`, states: new Map() });
    const span = { sql, offset: 9 };
    let marked = false;
    act(() => {
      marked = editor.focusExecutionError(span, 13);
    });
    expect(marked).toBe(true);
    const mark = page.$(".cm-sql-error");
    expect(mark?.textContent).toBe("nosuchcol");
    expect(mark?.getAttribute("title")).toBe("PostgreSQL reported an error here. See the query output for details.");
    expect(editor.location()).toEqual({ from: 9 + "SELECT '😀', ".length, to: 9 + "SELECT '😀', ".length });
    act(() => editor.insert(" "));
    expect(page.$(".cm-sql-error")).toBeNull();
    expect(editor.focusExecutionError(span, 13)).toBe(false);
  });

  it("ranks an open completion list again when the learned choices change", async () => {
    const boosted = new Map<string, number>();
    const listeners = new Set<() => void>();
    const learning: LearningScope = {
      score: (_context, candidate) => boosted.get(candidate) ?? 0,
      scores: () => boosted,
      select: () => undefined,
      subscribe: (listener) => (listeners.add(listener), () => listeners.delete(listener)),
    };
    const editor = show({ sessionId: "a", value: "SELECT ", states: new Map(), learning });
    const view = EditorView.findFromDOM(page.$(".cm-editor") as HTMLElement) as EditorView;
    act(() => editor.gotoPosition(1, 8));
    act(() => editor.complete(false));
    const labels = () => currentCompletions(view.state).map((option) => option.label);
    await vi.waitFor(() => expect(labels().length).toBeGreaterThan(5));
    const before = labels();
    const later = currentCompletions(view.state)
      .map((option) => option as SqlCompletion)
      .find((option, index) => index > 2 && option.type === "function" && option.learning);
    expect(later).toBeDefined();
    boosted.set(later!.learning!.candidate, 20);
    await act(async () => {
      for (const listener of listeners) listener();
    });
    await vi.waitFor(() => expect(labels()[0]).toBe(later!.label));
    expect(labels()).not.toEqual(before);
    expect(new Set(labels())).toEqual(new Set(before));
  });
});
