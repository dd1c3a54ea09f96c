import { describe, expect, it } from "vitest";
import { CommandDeduplicator } from "./dedupe";
import { captureCommand, fieldKeepsKey, shortcutCommand, type KeyLike } from "./shortcuts";

function press(spec: string, code = ""): KeyLike {
  const parts = spec.split("+");
  const key = parts.pop()!;
  const has = (name: string) => parts.includes(name);
  return { key, code, ctrlKey: has("ctrl"), metaKey: has("meta"), altKey: has("alt"), shiftKey: has("shift") };
}

describe("shortcutCommand", () => {
  it.each<[string, string, string | null]>([
    ["ctrl+,", "", "app.preferences"],
    ["ctrl+shift+,", "", null],
    ["ctrl+shift+A", "KeyA", "navigate.findAction"],
    ["ctrl+shift+T", "KeyT", "file.reopenTab"],
    ["ctrl+alt+¬", "KeyL", "code.format"],
    ["ctrl+l", "KeyL", "navigate.gotoLine"],
    ["alt+F7", "F7", "navigate.findUsages"],
    ["ctrl+[", "BracketLeft", "navigate.back"],
    ["ctrl+]", "BracketRight", "navigate.forward"],
    // The shifted character differs; the physical key decides.
    ["ctrl+shift+}", "BracketRight", "navigate.nextTab"],
    ["ctrl+shift+{", "BracketLeft", "navigate.previousTab"],
    ["ctrl+b", "KeyB", "navigate.declaration"],
    ["alt+shift+B", "KeyB", "navigate.selectInDatabase"],
    ["F1", "F1", "code.documentation"],
    ["ctrl+F1", "F1", null],
    ["ctrl+j", "KeyJ", "code.documentation"],
    ["meta+j", "KeyJ", null],
    ["ctrl+/", "Slash", "code.toggleComment"],
    ["ctrl+f", "KeyF", "edit.find"],
    ["ctrl+alt+f", "KeyF", "edit.replace"],
    ["ctrl+ ", "Space", "code.complete"],
    ["ctrl+shift+ ", "Space", "code.completeSmart"],
    ["meta+ ", "Space", null],
    ["ctrl+n", "KeyN", "file.newQuery"],
    ["meta+n", "KeyN", "file.newQuery"],
    ["ctrl+alt+n", "KeyN", null],
    ["ctrl+o", "KeyO", "file.openSql"],
    ["ctrl+s", "KeyS", "file.saveSql"],
    ["ctrl+shift+S", "KeyS", "file.saveSqlAs"],
    ["ctrl+w", "KeyW", "file.closeTab"],
    ["ctrl+F4", "F4", "file.closeTab"],
    ["ctrl+ArrowLeft", "ArrowLeft", "navigate.previousTab"],
    ["ctrl+ArrowRight", "ArrowRight", "navigate.nextTab"],
    ["ctrl+Tab", "Tab", "navigate.nextTab"],
    ["ctrl+shift+Tab", "Tab", "navigate.previousTab"],
    ["ctrl+shift+Unidentified", "Tab", "navigate.previousTab"],
    ["alt+ArrowRight", "ArrowRight", "navigate.nextTab"],
    ["ctrl+shift+F12", "F12", "view.maximizeEditor"],
    ["ctrl+Enter", "Enter", "run.statement"],
    ["ctrl+shift+Enter", "Enter", "run.all"],
    ["ctrl+alt+Enter", "Enter", "run.explain"],
    ["ctrl+.", "Period", "run.cancel"],
    ["ctrl+shift+R", "KeyR", "tools.refreshSchema"],
    ["ctrl+1", "Digit1", "view.database"],
    ["ctrl+2", "Digit2", "view.history"],
    ["n", "KeyN", null],
    ["Escape", "Escape", null],
  ])("%s (%s) gives %s", (spec, code, expected) => {
    expect(shortcutCommand(press(spec, code))).toBe(expected);
  });

  it.each<[string, string | null]>([
    ["ctrl+z", "edit.undo"],
    ["meta+z", "edit.undo"],
    ["ctrl+shift+Z", "edit.redo"],
    ["ctrl+y", "edit.redo"],
    ["meta+y", null],
    ["ctrl+shift+y", null],
    ["ctrl+alt+z", null],
    ["ctrl+n", null],
  ])("%s is read before the page's own handlers as %s", (spec, expected) => {
    expect(captureCommand(press(spec))).toBe(expected);
    // The later key table leaves these keys alone.
    if (expected) expect(shortcutCommand(press(spec))).toBeNull();
  });

  it("leaves keys the native menubar or the focused field reads to them", () => {
    for (const spec of ["ctrl+shift+,", "ctrl+=", "ctrl+-", "ctrl+0", "ctrl+c", "ctrl+v", "ctrl+x", "ctrl+a"]) {
      expect([spec, shortcutCommand(press(spec)), captureCommand(press(spec))]).toEqual([spec, null, null]);
    }
  });

  it("leaves word movement to text fields only", () => {
    expect(fieldKeepsKey(press("ctrl+ArrowLeft"), true)).toBe(true);
    expect(fieldKeepsKey(press("alt+ArrowRight"), true)).toBe(true);
    expect(fieldKeepsKey(press("ctrl+ArrowLeft"), false)).toBe(false);
    expect(fieldKeepsKey(press("ctrl+Tab"), true)).toBe(false);
  });
});

describe("CommandDeduplicator", () => {
  it.each<[string, Array<[string, "keyboard" | "native", number]>, boolean[]]>([
    ["a native echo of a key press within 150 ms", [["file.newQuery", "keyboard", 0], ["file.newQuery", "native", 149]], [true, false]],
    ["a keyboard echo of a native id", [["file.newQuery", "native", 0], ["file.newQuery", "keyboard", 40]], [true, false]],
    ["the other source at 150 ms", [["file.newQuery", "keyboard", 0], ["file.newQuery", "native", 150]], [true, true]],
    ["two presses from the keyboard", [["file.newQuery", "keyboard", 0], ["file.newQuery", "keyboard", 10]], [true, true]],
    ["another id from the other source", [["file.newQuery", "keyboard", 0], ["file.openSql", "native", 10]], [true, true]],
  ])("%s", (_name, calls, expected) => {
    const hub = new CommandDeduplicator();
    expect(calls.map(([id, source, time]) => hub.accept(id, source, time))).toEqual(expected);
  });

  it("compares with the last dispatched command only", () => {
    const hub = new CommandDeduplicator();
    expect(hub.accept("run.statement", "keyboard", 0)).toBe(true);
    expect(hub.accept("run.statement", "native", 50)).toBe(false);
    // The dropped one is not remembered; the keyboard press stays the last.
    expect(hub.accept("run.statement", "native", 100)).toBe(false);
  });
});
