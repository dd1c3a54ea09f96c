// A tab's stored editor view (selections and scroll) read back safely, and taken from a live editor.
import type { EditorState } from "@codemirror/state";

export interface EditorSelectionRange {
  anchor: number;
  head: number;
}

export interface EditorViewState {
  ranges: EditorSelectionRange[];
  mainIndex: number;
  scrollTop: number;
  scrollLeft: number;
}

/** Ranges kept of a stored view. */
export const MAX_VIEW_RANGES = 64;
/** Largest scroll offset taken from a stored view, in pixels. */
export const MAX_SCROLL_OFFSET = 10_000_000;

function scrollOffset(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? Math.min(MAX_SCROLL_OFFSET, Math.max(0, value)) : 0;
}

function position(value: unknown, length: number): number | null {
  if (typeof value !== "number" || !Number.isFinite(value)) return null;
  return Math.min(length, Math.max(0, Math.trunc(value)));
}

/** The stored view as the editor can apply it to a document of `length` characters. */
export function normalizeView(view: unknown, length: number): EditorViewState {
  const record = typeof view === "object" && view !== null ? (view as Record<string, unknown>) : {};
  const stored = Array.isArray(record.ranges) ? record.ranges.slice(0, MAX_VIEW_RANGES) : [];
  const ranges: EditorSelectionRange[] = [];
  let mainIndex = 0;
  stored.forEach((range, index) => {
    const r = typeof range === "object" && range !== null ? (range as Record<string, unknown>) : {};
    const anchor = position(r.anchor, length);
    const head = position(r.head, length);
    if (anchor === null || head === null) return;
    if (index === record.mainIndex) mainIndex = ranges.length;
    ranges.push({ anchor, head });
  });
  return {
    ranges: ranges.length > 0 ? ranges : [{ anchor: 0, head: 0 }],
    mainIndex,
    scrollTop: scrollOffset(record.scrollTop),
    scrollLeft: scrollOffset(record.scrollLeft),
  };
}

/** The view of a live editor state with the given scroll offsets. */
export function currentView(state: EditorState, scrollTop: number, scrollLeft: number): EditorViewState {
  const { ranges, mainIndex } = state.selection;
  const kept = ranges.slice(0, MAX_VIEW_RANGES);
  return {
    ranges: kept.map((r) => ({ anchor: r.anchor, head: r.head })),
    mainIndex: mainIndex < kept.length ? mainIndex : 0,
    scrollTop: scrollOffset(scrollTop),
    scrollLeft: scrollOffset(scrollLeft),
  };
}

export function sameView(a: EditorViewState | null | undefined, b: EditorViewState | null | undefined): boolean {
  return JSON.stringify(a ?? null) === JSON.stringify(b ?? null);
}
