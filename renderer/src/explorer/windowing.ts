// Which explorer rows are drawn: all of a short tree, a window around the scroll position of a long one.
import { lastAtOrBefore } from "../common/sortedSearch";

export const ROW_HEIGHT = 24;
/** Extra height of a source row that shows its error below it. */
export const ERROR_ROW_EXTRA = 60;
/** Trees longer than this draw only a window of rows. */
export const WINDOWING_THRESHOLD = 200;
export const ROWS_ABOVE = 8;
export const ROWS_BELOW = 9;

export interface RowLayout {
  count: number;
  /** Top of each row and then the total height, where some rows are taller; null: every row is ROW_HEIGHT. */
  offsets: Float64Array | null;
}

/** Rows of ROW_HEIGHT each, plus `extraHeight` of a row where given (no rows taller: nothing per row). */
export function layoutRows(count: number, extraHeight?: (index: number) => number): RowLayout {
  if (!extraHeight) return { count, offsets: null };
  const offsets = new Float64Array(count + 1);
  for (let i = 0; i < count; i++) offsets[i + 1] = offsets[i] + ROW_HEIGHT + extraHeight(i);
  return { count, offsets };
}

/** The top of a row; of the place after the last row, the total height. */
export function rowTop(layout: RowLayout, index: number): number {
  return layout.offsets ? layout.offsets[index] : index * ROW_HEIGHT;
}

export function totalHeight(layout: RowLayout): number {
  return rowTop(layout, layout.count);
}

/** The index of the row at a vertical position (clamped to the rows). */
export function rowAt(layout: RowLayout, y: number): number {
  const { count, offsets } = layout;
  if (count <= 0) return 0;
  if (!offsets) return Math.max(0, Math.min(count - 1, Math.floor(y / ROW_HEIGHT)));
  return lastAtOrBefore(count, y, (i) => offsets[i]);
}

/**
 * The indexes to draw, ascending: every row of a short tree; otherwise the rows
 * from a few above the scroll position to a few below the visible end, plus the selected row.
 * A scroll position past the end (the tree just became shorter, and the browser will pull the
 * scroll back to its end after this render) is taken at the end, so that the first frame of the
 * shorter tree is drawn whole.
 */
export function drawnRows(layout: RowLayout, scrollTop: number, viewportHeight: number, selected: number): number[] {
  const { count } = layout;
  if (count <= WINDOWING_THRESHOLD) return Array.from({ length: count }, (_, i) => i);
  scrollTop = Math.max(0, Math.min(scrollTop, totalHeight(layout) - viewportHeight));
  const first = Math.max(0, rowAt(layout, scrollTop) - ROWS_ABOVE);
  const last = Math.min(count - 1, rowAt(layout, scrollTop + Math.max(ROW_HEIGHT, viewportHeight)) + ROWS_BELOW);
  const indexes: number[] = [];
  if (selected >= 0 && selected < first) indexes.push(selected);
  for (let i = first; i <= last; i++) indexes.push(i);
  if (selected > last && selected < count) indexes.push(selected);
  return indexes;
}
