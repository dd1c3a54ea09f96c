// @vitest-environment jsdom
import { EditorSelection } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { act, createRef } from "react";
import { describe, expect, it } from "vitest";
import { sendCommand } from "../bridge/callCommand";
import { subscribeEvent } from "../bridge/events";
import { withWindowShell } from "../testing/windowShell";
import { withTestRoot } from "../testing/reactRoot";
import { SqlEditor, type SqlEditorHandle, type SqlEditorProps } from "./SqlEditor";
import { stubTextRangeRects } from "../testing/textRanges";

stubTextRangeRects();

const page = withTestRoot();

interface Told {
  texts: [string, string][];
  carets: string[];
}

function show(sessionId: string, value: string, extra: Partial<SqlEditorProps> = {}) {
  const told: Told = { texts: [], carets: [] };
  const ref = createRef<SqlEditorHandle>();
  page.render(
    <SqlEditor
      key={sessionId}
      ref={ref}
      sessionId={sessionId}
      value={value}
      states={new Map()}
      onChange={(text, id) => told.texts.push([id, text])}
      onCursor={(line, column) => told.carets.push(`${line}:${column}`)}
      {...extra}
    />,
  );
  const view = EditorView.findFromDOM(page.$(".cm-editor")) as EditorView;
  told.carets.length = 0;
  return { told, view, handle: ref.current as SqlEditorHandle };
}

/** A key typed at the end of the text, as the view reports typing. */
function type(view: EditorView, text: string) {
  const end = view.state.doc.length;
  act(() => view.dispatch({ changes: { from: end, insert: text }, selection: EditorSelection.cursor(end + text.length), userEvent: "input.type" }));
}

const testWindow = withWindowShell();

describe("a typed key reaches the window after its frame", () => {
  it("tells the text and caret once the frame has passed, the last key's state only", async () => {
    const { told, view } = show("a", "SELECT 1");
    type(view, "2");
    type(view, "3");
    expect(told.texts).toEqual([]);
    expect(told.carets).toEqual([]);
    await act(() => new Promise<void>((done) => setTimeout(done, 150)));
    expect(told.texts).toEqual([["a", "SELECT 123"]]);
    expect(told.carets).toEqual(["1:11"]);
  });

  it.each([
    ["a key press", () => document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }))],
    ["a mouse press", () => document.body.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }))],
    ["a click made by a script", () => document.body.click()],
    ["a context menu", () => document.body.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true }))],
  ])("is shown before the page handles %s", (_name, input) => {
    const { told, view } = show("a", "SELECT 1");
    type(view, "2");
    const seen: number[] = [];
    const listener = () => seen.push(told.texts.length);
    document.body.addEventListener("keydown", listener, true);
    document.body.addEventListener("mousedown", listener, true);
    document.body.addEventListener("click", listener, true);
    document.body.addEventListener("contextmenu", listener, true);
    try {
      act(input);
    } finally {
      for (const name of ["keydown", "mousedown", "click", "contextmenu"]) document.body.removeEventListener(name, listener, true);
    }
    expect(seen).toEqual([1]);
    expect(told.texts).toEqual([["a", "SELECT 12"]]);
  });

  it("is shown before a native event's handler and a command's caller go on", async () => {
    const { told, view } = show("a", "SELECT 1");
    const atEvent: number[] = [];
    const stop = subscribeEvent("workspace-update", () => atEvent.push(told.texts.length));
    await act(async () => undefined);
    type(view, "2");
    act(() => testWindow.shell.emit("workspace-update", {}));
    expect(atEvent).toEqual([1]);

    testWindow.shell.handle("update_status", () => null);
    testWindow.shell.handle("failing", () => {
      throw { message: "no" };
    });
    for (const command of ["update_status", "failing"]) {
      const before = told.texts.length;
      type(view, "x");
      const pending = sendCommand(command);
      expect(told.texts).toHaveLength(before);
      await act(async () => {
        await pending;
        expect(told.texts).toHaveLength(before + 1);
      });
    }
    stop();
  });

  it("tells a change a command makes at once", () => {
    const { told, handle } = show("a", "SELECT 1");
    act(() => handle.insert("0"));
    expect(told.texts).toEqual([["a", "0SELECT 1"]]);
  });

  it("tells a key still waiting when its tab's editor goes away, for that tab", () => {
    const { told, view } = show("a", "SELECT 1");
    type(view, "2");
    page.render(null);
    expect(told.texts).toEqual([["a", "SELECT 12"]]);
  });

  it("does not tell the same state twice", async () => {
    const { told, view } = show("a", "SELECT 1");
    type(view, "2");
    act(() => window.dispatchEvent(new KeyboardEvent("keydown", { key: "x" })));
    await act(() => new Promise<void>((done) => setTimeout(done, 150)));
    expect(told.texts).toHaveLength(1);
    expect(told.carets).toHaveLength(1);
  });
});

