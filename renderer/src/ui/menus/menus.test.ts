import { describe, expect, it } from "vitest";
import type { MenuEntry } from "../menuEntry";
import { findKeybindingEntry, keybindingMatches } from "./keybinding";
import { placeContextMenu, placeSubmenu } from "./placement";

const viewport = { width: 1000, height: 600 };

describe("placeContextMenu", () => {
  it.each([
    ["fits at the point", 100, 100, { width: 200, height: 300 }, { left: 100, top: 100, maxHeight: 590, scroll: false }],
    ["clamped at the right and bottom edges", 950, 500, { width: 200, height: 300 }, { left: 795, top: 295, maxHeight: 590, scroll: false }],
    ["clamped at the top left margin", -20, 2, { width: 200, height: 100 }, { left: 5, top: 5, maxHeight: 590, scroll: false }],
    ["taller than the window scrolls", 300, 300, { width: 200, height: 900 }, { left: 300, top: 5, maxHeight: 590, scroll: true }],
  ])("%s", (_name, x, y, popup, expected) => {
    expect(placeContextMenu(x, y, popup, viewport)).toEqual(expected);
  });

  it("never allows less than 80 pixels of height", () => {
    expect(placeContextMenu(0, 0, { width: 100, height: 300 }, { width: 400, height: 50 }).maxHeight).toBe(80);
  });
});

describe("placeSubmenu", () => {
  const entry = { left: 100, top: 200, right: 300, bottom: 224 };
  it("opens right of the parent when it fits", () => {
    const parent = { left: 100, top: 150, right: 300, bottom: 400 };
    expect(placeSubmenu(entry, parent, { width: 200, height: 100 }, viewport)).toMatchObject({ left: 301, top: 194 });
  });

  it("opens left of a parent near the right edge", () => {
    const parent = { left: 700, top: 150, right: 900, bottom: 400 };
    expect(placeSubmenu(entry, parent, { width: 200, height: 100 }, viewport).left).toBe(499);
  });

  it("takes the roomier side, clamped, when neither fits", () => {
    const parent = { left: 300, top: 0, right: 700, bottom: 100 };
    // 300 pixels on the right and 300 on the left: the right side, clamped inside the margin.
    expect(placeSubmenu(entry, parent, { width: 400, height: 100 }, viewport).left).toBe(595);
    const leftHeavy = { left: 500, top: 0, right: 800, bottom: 100 };
    expect(placeSubmenu(entry, leftHeavy, { width: 600, height: 100 }, viewport).left).toBe(5);
  });

  it("keeps a submenu near the bottom inside the window", () => {
    const low = { left: 0, top: 580, right: 100, bottom: 600 };
    const parent = { left: 0, top: 0, right: 100, bottom: 600 };
    expect(placeSubmenu(low, parent, { width: 100, height: 200 }, viewport).top).toBe(395);
  });
});

function key(k: string, code: string, mods: Partial<Record<"metaKey" | "ctrlKey" | "altKey" | "shiftKey", boolean>> = {}) {
  return { key: k, code, metaKey: false, ctrlKey: false, altKey: false, shiftKey: false, ...mods };
}

describe("keybindings in open menus", () => {
  it("needs exactly the named modifiers", () => {
    expect(keybindingMatches("meta+shift+k", key("K", "KeyK", { metaKey: true, shiftKey: true }))).toBe(true);
    expect(keybindingMatches("meta+shift+k", key("k", "KeyK", { metaKey: true }))).toBe(false);
    expect(keybindingMatches("control+1 meta+1", key("!", "Digit1", { metaKey: true }))).toBe(true);
  });

  it("searches submenus first, skipping disabled entries, and leaves plain Enter to the button", () => {
    const entries: MenuEntry[] = [
      { id: "off", label: "Off", keybinding: "control+d", disabled: true },
      { id: "outer", label: "Outer", keybinding: "control+d", children: [{ id: "inner", label: "Inner", keybinding: "control+d" }] },
      { id: "enter", label: "Enter", keybinding: "enter" },
    ];
    expect(findKeybindingEntry(entries, key("d", "KeyD", { ctrlKey: true }))?.id).toBe("inner");
    expect(findKeybindingEntry(entries, key("Enter", "Enter"))).toBeNull();
  });
});
