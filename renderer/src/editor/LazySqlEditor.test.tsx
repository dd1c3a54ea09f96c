// @vitest-environment jsdom
import { act, createRef } from "react";
import { afterAll, describe, expect, it, vi } from "vitest";
import { withWindowShell } from "../testing/windowShell";
import { withTestRoot } from "../testing/reactRoot";
import { STAND_IN_LINE_CHARS, STAND_IN_LINES, standInLines, visibleLines } from "./EditorStandIn";
import { editorLoaded, editorLoading, LazySqlEditor } from "./LazySqlEditor";
import type { SqlEditorHandle } from "./SqlEditor";
import { applyTypedText, typedKey, type TypedKey } from "./typedAhead";
import { stubTextRangeRects } from "../testing/textRanges";

// The editor's chunk arrives when the test lets it: the window in which only the stand-in is there is the test's.
const gate = vi.hoisted(() => {
  let release: () => void = () => undefined;
  const opened = new Promise<void>((done) => (release = done));
  return { opened, release: () => release() };
});
vi.mock("./SqlEditor", async (importOriginal) => {
  await gate.opened;
  return importOriginal();
});

stubTextRangeRects();

const page = withTestRoot();

withWindowShell();
afterAll(() => gate.release());

function show(sessionId: string, value: string) {
  const texts: string[] = [];
  const ref = createRef<SqlEditorHandle>();
  page.render(
    <LazySqlEditor key={sessionId} ref={ref} sessionId={sessionId} value={value} states={new Map()} onChange={(text) => texts.push(text)} />,
  );
  return { texts, ref };
}

const key = (element: Element, name: string, init: KeyboardEventInit = {}) =>
  act(() => void element.dispatchEvent(new KeyboardEvent("keydown", { key: name, bubbles: true, cancelable: true, ...init })));

const editorText = () => [...page.container.querySelectorAll(".cm-content .cm-line")].map((line) => line.textContent).join("\n");

describe("the editor that comes after its stand-in", () => {
  it("shows the console's text, keeps what is typed meanwhile and applies it in the editor, which takes the focus", async () => {
    expect(editorLoaded()).toBe(false);
    const { texts, ref } = show("a", "SELECT 1\nFROM t");
    const standIn = page.$<HTMLElement>(".sql-editor-stand-in");
    expect(standIn.textContent).toContain("SELECT 1");
    expect(standIn.textContent).toContain("FROM t");
    expect(page.$(".cm-editor")).toBeNull();
    expect(ref.current).toBeNull();
    expect(document.activeElement).toBe(standIn);

    // The caret opens at the text's start: "-- x" and a new line go before it; a shortcut is left to the window.
    for (const name of ["-", "-", " ", "y", "Backspace", "x", "Enter"]) key(standIn, name);
    const shortcut = new KeyboardEvent("keydown", { key: "Enter", ctrlKey: true, bubbles: true, cancelable: true });
    act(() => void standIn.dispatchEvent(shortcut));
    expect(shortcut.defaultPrevented).toBe(false);
    const paste = new Event("paste", { bubbles: true, cancelable: true });
    Object.assign(paste, { clipboardData: { getData: (type: string) => (type === "text/plain" ? "/* p */ " : "") } });
    act(() => void standIn.dispatchEvent(paste));

    gate.release();
    await act(async () => {
      await editorLoading;
    });
    await act(() => new Promise<void>((done) => setTimeout(done, 50)));

    expect(page.$(".sql-editor-stand-in")).toBeNull();
    expect(editorText()).toBe("-- x\n/* p */ SELECT 1\nFROM t");
    expect(texts.at(-1)).toBe("-- x\n/* p */ SELECT 1\nFROM t");
    expect(page.$(".cm-content").contains(document.activeElement)).toBe(true);
    expect(ref.current?.selection()).toBe("");
  });

  it("mounts at once once its chunk is there, with no stand-in", () => {
    expect(editorLoaded()).toBe(true);
    show("b", "SELECT 2");
    expect(page.$(".sql-editor-stand-in")).toBeNull();
    expect(editorText()).toBe("SELECT 2");
  });
});

/** A fresh copy of the module whose editor chunk has not come yet, and the release of that chunk. */
async function lateEditor() {
  vi.resetModules();
  let release: () => void = () => undefined;
  const opened = new Promise<void>((done) => (release = done));
  vi.doMock("./SqlEditor", async (importOriginal) => {
    await opened;
    return importOriginal();
  });
  return { late: await import("./LazySqlEditor"), release };
}

describe("a late editor and the focus", () => {
  it("leaves the focus where the user put it while the editor loaded", async () => {
    const { late, release } = await lateEditor();
    expect(late.editorLoaded()).toBe(false);
    const elsewhere = document.createElement("input");
    document.body.append(elsewhere);
    try {
      page.render(<late.LazySqlEditor sessionId="c" value="SELECT 3" states={new Map()} />);
      act(() => elsewhere.focus());
      release();
      await act(async () => {
        await late.editorLoading;
      });
      await act(() => new Promise<void>((done) => setTimeout(done, 50)));
      expect(editorText()).toBe("SELECT 3");
      expect(document.activeElement).toBe(elsewhere);
    } finally {
      elsewhere.remove();
      vi.doUnmock("./SqlEditor");
    }
  });
});

describe("keys typed into the stand-in of a tab left before its editor came", () => {
  it("go into that tab's text, at the caret its editor would have opened with, and none into the next tab", async () => {
    const { late, release } = await lateEditor();
    expect(late.editorLoaded()).toBe(false);
    const changes: [string, string][] = [];
    const views: [unknown, string][] = [];
    const tab = (id: string, value: string, caret: number) => (
      <late.LazySqlEditor
        key={id}
        sessionId={id}
        value={value}
        initialView={{ ranges: [{ anchor: caret, head: caret }], mainIndex: 0, scrollTop: 0, scrollLeft: 0 }}
        states={new Map()}
        onChange={(text, id) => changes.push([id, text])}
        onViewChange={(view, id) => views.push([view, id])}
      />
    );
    try {
      page.render(tab("d", "SELECT 1 FROM t", 8));
      const standIn = page.$<HTMLElement>(".sql-editor-stand-in");
      for (const name of [",", " ", "3", "Backspace", "2"]) key(standIn, name);
      // The user switches to another tab before the editor's chunk has come.
      page.render(tab("e", "SELECT 9", 0));
      expect(changes).toEqual([["d", "SELECT 1, 2 FROM t"]]);
      expect(views).toEqual([[{ ranges: [{ anchor: 11, head: 11 }], mainIndex: 0, scrollTop: 0, scrollLeft: 0 }, "d"]]);

      release();
      await act(async () => {
        await late.editorLoading;
      });
      await act(() => new Promise<void>((done) => setTimeout(done, 50)));
      expect(editorText()).toBe("SELECT 9");
      expect(changes).toEqual([["d", "SELECT 1, 2 FROM t"]]);
    } finally {
      vi.doUnmock("./SqlEditor");
    }
  });
});

describe("applyTypedText", () => {
  const insert = (text: string): TypedKey => ({ kind: "insert", text });
  const back: TypedKey = { kind: "delete", direction: "backward" };
  const forward: TypedKey = { kind: "delete", direction: "forward" };
  it.each<[string, string, { anchor: number; head: number }, TypedKey[], { text: string; caret: number }]>([
    ["typed at the caret", "ab", { anchor: 1, head: 1 }, [insert("x"), insert("y")], { text: "axyb", caret: 3 }],
    ["a selection replaced", "abcd", { anchor: 3, head: 1 }, [insert("x")], { text: "axd", caret: 2 }],
    ["a selection deleted by either key", "abcd", { anchor: 1, head: 3 }, [forward], { text: "ad", caret: 1 }],
    ["backspace at the start does nothing", "ab", { anchor: 0, head: 0 }, [back, insert("x")], { text: "xab", caret: 1 }],
    ["delete at the end does nothing", "ab", { anchor: 2, head: 2 }, [forward], { text: "ab", caret: 2 }],
    ["a surrogate pair goes whole (backward)", "a😀b", { anchor: 3, head: 3 }, [back], { text: "ab", caret: 1 }],
    ["a surrogate pair goes whole (forward)", "a😀b", { anchor: 1, head: 1 }, [forward], { text: "ab", caret: 1 }],
    ["a caret past the text stays at its end", "ab", { anchor: 9, head: 9 }, [insert("\n")], { text: "ab\n", caret: 3 }],
    ["a paste and a new line", "", { anchor: 0, head: 0 }, [insert("SELECT 1"), insert("\n")], { text: "SELECT 1\n", caret: 9 }],
  ])("%s", (_, text, selection, keys, expected) => {
    expect(applyTypedText(text, selection, keys)).toEqual(expected);
  });
});

describe("typedKey", () => {
  const none = { ctrlKey: false, metaKey: false, altKey: false };
  it.each([
    ["a", none, { kind: "insert", text: "a" }],
    [" ", none, { kind: "insert", text: " " }],
    ["é", none, { kind: "insert", text: "é" }],
    ["😀", none, { kind: "insert", text: "😀" }],
    ["Enter", none, { kind: "insert", text: "\n" }],
    ["Backspace", none, { kind: "delete", direction: "backward" }],
    ["Delete", none, { kind: "delete", direction: "forward" }],
    ["a", { ...none, ctrlKey: true }, null],
    ["Enter", { ...none, ctrlKey: true }, null],
    ["s", { ...none, metaKey: true }, null],
    ["x", { ...none, altKey: true }, null],
    ["ArrowLeft", none, null],
    ["Tab", none, null],
    ["Escape", none, null],
    ["Shift", none, null],
  ])("%j %j", (name, modifiers, expected) => {
    expect(typedKey(name, modifiers)).toEqual(expected);
  });
});

describe("standInLines", () => {
  it.each([
    ["", [""]],
    ["SELECT 1", ["SELECT 1"]],
    ["a\n\nb\n", ["a", "", "b", ""]],
  ])("%j", (text, lines) => {
    expect(standInLines(text)).toEqual(lines);
  });

  it("keeps to the lines and characters it shows", () => {
    const lines = standInLines(`${"x".repeat(STAND_IN_LINE_CHARS + 5)}\n`.repeat(STAND_IN_LINES + 10));
    expect(lines).toHaveLength(STAND_IN_LINES);
    expect(lines.every((line) => line.length === STAND_IN_LINE_CHARS)).toBe(true);
  });

  it("takes as many lines as the taller of the screen and the window shows at the smallest font", () => {
    const text = "SELECT 1;\n".repeat(STAND_IN_LINES + 10);
    // 10 px at a line height of 1.65: 16.5 px a line, and two more for the paddings.
    const onScreen = visibleLines({ innerHeight: 900, screen: { height: 1080 } });
    expect(onScreen).toBe(68);
    expect(standInLines(text, onScreen)).toHaveLength(68);
    expect(visibleLines({ innerHeight: 2000, screen: { height: 1080 } })).toBe(124);
    expect(visibleLines({ innerHeight: 4000, screen: { height: 6000 } })).toBe(STAND_IN_LINES);
    expect(standInLines("a\nb", onScreen)).toEqual(["a", "b"]);
  });
});
