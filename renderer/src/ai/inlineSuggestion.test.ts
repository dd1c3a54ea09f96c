// @vitest-environment jsdom
import { PostgreSQL } from "@codemirror/lang-sql";
import { EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { caretInQuotedText, cleanSuggestion, inlineSuggestion, type InlineCompletionSettings } from "./inlineSuggestion";
import { stubTextRangeRects } from "../testing/textRanges";

stubTextRangeRects();

describe("cleaning a reply", () => {
  it.each([
    ["", null],
    ["Here is the query: x", null],
    ["  HERE'S x", null],
    ["the query you want", null],
    ["Sure! id", null],
    ["```sql\nid\n```", null],
    ["id\u0007", null],
    ["x".repeat(1201), null],
    [Array.from({ length: 13 }, () => "a").join("\n"), null],
    ["theory = 1", "theory = 1"],
    ["id = 1\r\n  and x", "id = 1\n  and x"],
  ])("%j", (reply, expected) => {
    expect(cleanSuggestion(reply, "select * from t where ", "")).toBe(expected);
  });

  it("drops a repeated prefix and the repeated text after the caret", () => {
    expect(cleanSuggestion("select * from t where id = 1", "select * from t where ", "")).toBeNull();
    expect(cleanSuggestion("id = 1;", "select * from t where ", ";")).toBe("id = 1");
    expect(cleanSuggestion("   ", "sel", "")).toBeNull();
    expect(cleanSuggestion("x)", "select f(", ")")).toBe("x");
  });

  it("knows when the caret is inside quoted text", () => {
    const doc = "select 'abc', \"Q\" -- note\n/* c */ B'1' 'open";
    const state = EditorState.create({ doc, extensions: [PostgreSQL.extension] });
    const at = (needle: string, offset: number) => doc.indexOf(needle) + offset;
    expect(caretInQuotedText(state, at("'abc'", 2))).toBe(true);
    expect(caretInQuotedText(state, at("'abc'", 5))).toBe(false);
    expect(caretInQuotedText(state, at('"Q"', 1))).toBe(true);
    expect(caretInQuotedText(state, at("-- note", 7))).toBe(true);
    expect(caretInQuotedText(state, at("/* c */", 3))).toBe(true);
    expect(caretInQuotedText(state, at("/* c */", 7))).toBe(false);
    expect(caretInQuotedText(state, at("B'1'", 2))).toBe(true);
    expect(caretInQuotedText(state, doc.length)).toBe(true);
    expect(caretInQuotedText(state, 3)).toBe(false);
  });
});

describe("the ghost text in the editor", () => {
  let view: EditorView;
  let settings: InlineCompletionSettings;
  let replies: ((text: string) => void)[];
  const statuses: string[] = [];

  beforeEach(() => {
    vi.useFakeTimers();
    replies = [];
    statuses.length = 0;
    settings = {
      enabled: true,
      scopeKey: "k",
      request: vi.fn(() => new Promise<string>((resolve) => replies.push(resolve))),
      cancel: vi.fn(),
      onStatus: (status) => statuses.push(status),
    };
    const inline = inlineSuggestion(() => settings);
    view = new EditorView({
      state: EditorState.create({ doc: "", extensions: [PostgreSQL.extension, inline.extension] }),
      parent: document.body,
    });
    view.focus();
  });

  afterEach(() => {
    view.destroy();
    vi.useRealTimers();
  });

  const type = (text: string) =>
    view.dispatch({
      changes: { from: view.state.selection.main.head, insert: text },
      selection: { anchor: view.state.selection.main.head + text.length },
      userEvent: "input.type",
    });
  const ghost = () => view.dom.querySelector(".cm-ai-suggestion")?.textContent ?? null;

  it("asks 400 ms after typing, shows the reply and accepts it with Tab", async () => {
    type("select * from t where ");
    await vi.advanceTimersByTimeAsync(399);
    expect(settings.request).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(settings.request).toHaveBeenCalledWith("select * from t where ", 22, expect.any(String));
    expect(statuses).toEqual(["thinking"]);
    replies[0]("id = 1");
    await vi.advanceTimersByTimeAsync(0);
    expect(ghost()).toBe("id = 1");
    expect(view.dom.querySelector(".cm-ai-suggestion-hint")?.textContent).toBe("AI · Tab");
    expect(statuses.at(-1)).toBe("suggestion");
    view.contentDOM.dispatchEvent(new KeyboardEvent("keydown", { key: "Tab", bubbles: true }));
    expect(view.state.doc.toString()).toBe("select * from t where id = 1");
    expect(ghost()).toBeNull();
  });

  it("drops a late reply after the caret moved and cancels the request", async () => {
    type("select * from t where ");
    await vi.advanceTimersByTimeAsync(400);
    const id = (settings.request as ReturnType<typeof vi.fn>).mock.calls[0][2];
    view.dispatch({ selection: { anchor: 3 } });
    expect(settings.cancel).toHaveBeenCalledWith(id);
    replies[0]("id = 1");
    await vi.advanceTimersByTimeAsync(0);
    expect(ghost()).toBeNull();
  });

  it("never asks inside a string or comment, nor when disabled", async () => {
    type("select 'some text ");
    await vi.advanceTimersByTimeAsync(500);
    type("'; -- a comment ");
    await vi.advanceTimersByTimeAsync(500);
    expect(settings.request).not.toHaveBeenCalled();
    settings = { ...settings, enabled: false };
    type("\nselect 1 ");
    await vi.advanceTimersByTimeAsync(500);
    expect(settings.request).not.toHaveBeenCalled();
  });

  it("reports a failure with its message", async () => {
    settings.request = vi.fn(() => Promise.reject(new Error("The assistant is busy.")));
    const onStatus = vi.fn();
    settings.onStatus = onStatus;
    type("select 1 + ");
    await vi.advanceTimersByTimeAsync(400);
    expect(onStatus).toHaveBeenLastCalledWith("error", "The assistant is busy.");
  });
});
