import { describe, expect, it } from "vitest";
import {
  AI_WIDTH_KEY,
  clampPane,
  EDITOR_SPLIT_KEY,
  draggedSize,
  initialSizes,
  keyedSize,
  resultsOverrideOf,
  resultsVisible,
  sidebarShown,
  storedSize,
} from "./paneSizes";

describe("pane limits", () => {
  it.each([
    ["sidebar", 100, 210],
    ["sidebar", 600, 520],
    ["services", 159, 160],
    ["services", 401, 400],
    ["ai", 900, 680],
    ["ai", 279, 280],
    ["editor", 10, 22],
    ["editor", 80, 75],
    ["editor", 50, 50],
  ] as const)("clamps %s %d to %d", (pane, size, expected) => {
    expect(clampPane(pane, size)).toBe(expected);
  });

  it.each([
    ["ai", "900", 680],
    ["ai", null, 380],
    ["ai", "wide", 380],
    ["ai", "", 380],
    ["ai", "420", 420],
    ["editor", "35.5", 35.5],
    ["editor", "90", 75],
    ["editor", "half", 60],
    ["editor", null, 60],
  ] as const)("reads a stored %s size %j as %d", (pane, stored, expected) => {
    expect(storedSize(pane, stored)).toBe(expected);
  });

  it("starts from the stored sizes and the project's sidebar width, clamped", () => {
    expect(initialSizes(() => null)).toEqual({ sidebar: 290, services: 248, ai: 380, editor: 60 });
    const stored: Record<string, string> = { [AI_WIDTH_KEY]: "300", [EDITOR_SPLIT_KEY]: "40" };
    expect(initialSizes((key) => stored[key] ?? null, 900)).toEqual({ sidebar: 520, services: 248, ai: 300, editor: 40 });
  });
});

describe("keyboard and pointer resizing", () => {
  it.each([
    ["ai", "ArrowLeft", 380, 400],
    ["ai", "ArrowRight", 380, 360],
    ["editor", "ArrowUp", 60, 55],
    ["editor", "ArrowDown", 60, 65],
    ["editor", "ArrowDown", 74, 75],
    ["sidebar", "ArrowRight", 290, 310],
    ["services", "ArrowLeft", 170, 160],
  ] as const)("%s with %s from %d gives %d", (pane, key, from, expected) => {
    expect(keyedSize(pane, key, from)).toBe(expected);
  });

  it("leaves other keys alone", () => {
    expect(keyedSize("ai", "ArrowUp", 380)).toBeNull();
    expect(keyedSize("editor", "ArrowLeft", 60)).toBeNull();
  });

  it("measures a drag from the divider parent's edges", () => {
    const parent = { left: 100, right: 1100, top: 50, height: 400 };
    expect(draggedSize("sidebar", { pointerX: 400, pointerY: 0, parent })).toBe(300);
    expect(draggedSize("ai", { pointerX: 700, pointerY: 0, parent })).toBe(400);
    expect(draggedSize("editor", { pointerX: 0, pointerY: 250, parent })).toBe(50);
    expect(draggedSize("editor", { pointerX: 0, pointerY: 40, parent: { ...parent, height: 0 } })).toBe(22);
  });
});

describe("visibility", () => {
  it("hides the sidebar when the AI chat leaves no room", () => {
    expect(sidebarShown(true, "ai", 1000, 380)).toBe(false);
    expect(sidebarShown(true, "ai", 1030, 380)).toBe(true);
    expect(sidebarShown(true, "files", 800, 380)).toBe(true);
    expect(sidebarShown(false, null, 2000, 380)).toBe(false);
  });

  it("follows the override, else the query default, and the monitor unless maximised", () => {
    expect(resultsVisible(null, false, true, false)).toBe(true);
    expect(resultsVisible(false, false, true, false)).toBe(false);
    expect(resultsVisible(false, false, false, true)).toBe(true);
    expect(resultsVisible(false, true, false, true)).toBe(false);
    expect(resultsOverrideOf("shown")).toBe(true);
    expect(resultsOverrideOf("hidden")).toBe(false);
    expect(resultsOverrideOf("other")).toBeNull();
  });
});
