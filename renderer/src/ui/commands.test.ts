import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { COMMAND_SPECS, acceleratorText, chordText, commandKeybinding, isCommandId, nativeAccelerator, type Chord, type CommandSpec } from "./commands";

interface NativeItem {
  id: string;
  label: string;
  accelerator: string;
}

/** The native menubar's items that carry an id, from the shell's own table, in its order. */
function nativeItems(): NativeItem[] {
  const header = readFileSync(new URL("../../../src/shell/menu_items.hpp", import.meta.url), "utf8");
  return [...header.matchAll(/\{"([^"]+)", "([^"]*)", "([^"]*)"\}/g)].map(([, id, label, accelerator]) => ({ id, label, accelerator }));
}

/** The shell names some keys two ways; both reach the same accelerator. */
const SHELL_KEY_NAMES: Readonly<Record<string, string>> = { ",": "Comma", ".": "Period", "/": "Slash", "=": "Equal", "-": "Minus" };
const canonical = (accelerator: string) =>
  accelerator.replace(/(^|\+)([^+]+|\+)$/, (_all, plus: string, key: string) => plus + (SHELL_KEY_NAMES[key] ?? key));

const specs: readonly CommandSpec[] = COMMAND_SPECS;
const spec = (id: string) => specs.find((command) => command.id === id)!;

describe("the command table and the native menubar", () => {
  const items = nativeItems();

  it("reads the native table whole", () => {
    // The 89 entries and the application menu's Preferences and Check for Updates.
    expect(items).toHaveLength(91);
  });

  it("names every native id", () => {
    expect(items.map((item) => item.id).filter((id) => !isCommandId(id))).toEqual([]);
  });

  it("gives each native item the table's label, or the native label the table records", () => {
    const differing = items.filter((item) => {
      const { label, nativeLabel, windowLabel } = spec(item.id);
      return item.label !== (nativeLabel ?? label) && item.label !== windowLabel;
    });
    expect(differing).toEqual([]);
  });

  it("records only native labels the native menubar shows", () => {
    const recorded = specs.filter((command) => command.nativeLabel !== undefined);
    const unused = recorded.filter((command) => !items.some((item) => item.id === command.id && item.label === command.nativeLabel));
    expect(unused.map((command) => command.id)).toEqual([]);
    expect(recorded.filter((command) => command.nativeLabel === command.label).map((command) => command.id)).toEqual([]);
  });

  it("gives each native id the accelerator of the chord the table marks, on its first item", () => {
    const firsts = new Map<string, string>();
    for (const item of items) if (!firsts.has(item.id) || firsts.get(item.id) === "") firsts.set(item.id, item.accelerator);
    const mismatched = [...firsts].filter(([id, accelerator]) => {
      const marked = isCommandId(id) ? nativeAccelerator(id) : null;
      return (marked === null ? "" : canonical(marked)) !== canonical(accelerator);
    });
    expect(mismatched).toEqual([]);
  });

  it("marks native accelerators only on ids the native menubar lists", () => {
    const listed = new Set(items.map((item) => item.id));
    const marked = specs.filter((command) => command.keys?.some((chord) => chord.native));
    expect(marked.map((command) => command.id).filter((id) => !listed.has(id))).toEqual([]);
  });
});

describe("chords as text", () => {
  it.each<[Chord, string, string]>([
    [{ key: "s", mod: true, shift: true }, "Ctrl+Shift+S", "CmdOrCtrl+Shift+S"],
    [{ key: "f7", alt: true }, "Alt+F7", "Alt+F7"],
    [{ key: " ", code: "Space", control: true, shift: true }, "Ctrl+Shift+Space", "Ctrl+Shift+Space"],
    [{ code: "BracketRight", mod: true, shift: true }, "Ctrl+Shift+]", "CmdOrCtrl+Shift+]"],
    [{ key: "enter", mod: true, alt: true }, "Ctrl+Alt+Enter", "CmdOrCtrl+Alt+Enter"],
    [{ key: "f1", mod: false, alt: false }, "F1", "F1"],
    [{ key: "arrowleft", alt: true, mod: false }, "Alt+Left", "Alt+Left"],
  ])("%j shows %s and binds %s", (chord, shown, accelerator) => {
    expect(chordText(chord)).toBe(shown);
    expect(acceleratorText(chord)).toBe(accelerator);
  });
});

describe("commands as an open menu's keybinding", () => {
  it.each<[Parameters<typeof commandKeybinding>[0], string]>([
    ["navigate.declaration", "control+b"],
    ["navigate.selectInDatabase", "alt+shift+b"],
    ["code.documentation", "f1 control+j"],
    ["navigate.findUsages", "alt+f7"],
    // Keys the native menubar or the field reads are not the menu's to match.
    ["tools.dataSources", ""],
    ["edit.redo", ""],
  ])("%s is %s", (id, keybinding) => {
    expect(commandKeybinding(id)).toBe(keybinding);
  });
});
