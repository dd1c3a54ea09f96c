export type Pane = "sidebar" | "services" | "ai" | "editor";

export interface PaneLimit {
  min: number;
  max: number;
  initial: number;
  grow: string;
  shrink: string;
  step: number;
  label: string;
  orientation: "horizontal" | "vertical";
}

/** Sizes in pixels; the editor's is its percent of the editor column's height. */
export const PANE_LIMITS: Readonly<Record<Pane, PaneLimit>> = {
  sidebar: { min: 210, max: 520, initial: 290, grow: "ArrowRight", shrink: "ArrowLeft", step: 20, label: "Resize database explorer", orientation: "vertical" },
  services: { min: 160, max: 400, initial: 248, grow: "ArrowRight", shrink: "ArrowLeft", step: 20, label: "Resize Services tree", orientation: "vertical" },
  ai: { min: 280, max: 680, initial: 380, grow: "ArrowLeft", shrink: "ArrowRight", step: 20, label: "Resize AI chat", orientation: "vertical" },
  editor: { min: 22, max: 75, initial: 60, grow: "ArrowDown", shrink: "ArrowUp", step: 5, label: "Resize query results", orientation: "horizontal" },
};

export type PaneSizes = Record<Pane, number>;

/** The sidebar needs this much beside the AI chat. */
export const SIDEBAR_ROOM_BESIDE_AI = 650;

export const AI_WIDTH_KEY = "sorvel-ai-width";
export const AI_PANEL_KEY = "sorvel-ai-panel";
/** The editor's share of the editor column, in percent, as the results divider last left it. */
export const EDITOR_SPLIT_KEY = "sorvel-editor-split";
export const SERVICES_VIEW_KEY_PREFIX = "sorvel-services-view:";

export function clampPane(pane: Pane, size: number): number {
  const { min, max, initial } = PANE_LIMITS[pane];
  if (!Number.isFinite(size)) return initial;
  return Math.max(min, Math.min(max, size));
}

/** The panes whose size the page keeps in local storage, with their keys (the sidebar's is kept with the project). */
export const STORED_PANE_KEYS: Readonly<Partial<Record<Pane, string>>> = { ai: AI_WIDTH_KEY, editor: EDITOR_SPLIT_KEY };

/** A stored size, clamped; a missing or non-numeric one gives the pane's initial size. */
export function storedSize(pane: Pane, text: string | null): number {
  const { initial } = PANE_LIMITS[pane];
  if (text === null || text.trim() === "") return initial;
  const value = Number(text);
  return Number.isFinite(value) ? clampPane(pane, value) : initial;
}

/** The sizes a window starts with: the stored ones, and the project's sidebar width when it is known. */
export function initialSizes(stored: (key: string) => string | null, sidebarWidth?: number): PaneSizes {
  const read = (pane: Pane) => {
    const key = STORED_PANE_KEYS[pane];
    return key === undefined ? PANE_LIMITS[pane].initial : storedSize(pane, stored(key));
  };
  return {
    sidebar: sidebarWidth === undefined ? PANE_LIMITS.sidebar.initial : clampPane("sidebar", sidebarWidth),
    services: read("services"),
    ai: read("ai"),
    editor: read("editor"),
  };
}

/** The new size for a key on a divider, or null when the key is not the pane's. */
export function keyedSize(pane: Pane, key: string, current: number): number | null {
  const limit = PANE_LIMITS[pane];
  if (key === limit.grow) return clampPane(pane, current + limit.step);
  if (key === limit.shrink) return clampPane(pane, current - limit.step);
  return null;
}

export interface DragGeometry {
  pointerX: number;
  pointerY: number;
  parent: { left: number; right: number; top: number; height: number };
}

/** The size a pointer drag on a pane's divider asks for. */
export function draggedSize(pane: Pane, { pointerX, pointerY, parent }: DragGeometry): number {
  switch (pane) {
    case "sidebar":
    case "services":
      return clampPane(pane, pointerX - parent.left);
    case "ai":
      return clampPane(pane, parent.right - pointerX);
    case "editor":
      return clampPane(pane, ((pointerY - parent.top) / Math.max(1, parent.height)) * 100);
  }
}

/** The sidebar shows when switched on and there is room for it beside the AI chat. */
export function sidebarShown(on: boolean, rightPanel: string | null, windowWidth: number, aiWidth: number): boolean {
  return on && (rightPanel !== "ai" || windowWidth >= aiWidth + SIDEBAR_ROOM_BESIDE_AI);
}

export type ServicesChoice = "shown" | "hidden" | null;

export function resultsOverrideOf(stored: string | null): boolean | null {
  return stored === "shown" ? true : stored === "hidden" ? false : null;
}

export function resultsVisible(
  override: boolean | null,
  maximized: boolean,
  queryOpensDock: boolean,
  monitorOpensDock: boolean,
): boolean {
  if (monitorOpensDock && !maximized) return true;
  return override ?? queryOpensDock;
}
