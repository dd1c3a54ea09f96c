// Which explorer rows are drawn: all of a short tree, a window around the scroll position of a long one.

export const ROW_HEIGHT = 24;
/** Extra height of a source row that shows its error below it. */
export const ERROR_ROW_EXTRA = 60;
/** Trees longer than this draw only a window of rows. */
export const WINDOWING_THRESHOLD = 200;
export const ROWS_ABOVE = 8;
export const ROWS_BELOW = 9;

export interface RowLayout {
  /** Top of each row; one more entry holds the total height. */
  offsets: Float64Array;
}

/** Rows of ROW_HEIGHT each, plus `extraHeight` of a row where given (no rows taller: no call per row). */
export function layoutRows(count: number, extraHeight?: (index: number) => number): RowLayout {
  const offsets = new Float64Array(count + 1);
  if (extraHeight) for (let i = 0; i < count; i++) offsets[i + 1] = offsets[i] + ROW_HEIGHT + extraHeight(i);
  else for (let i = 0; i < count; i++) offsets[i + 1] = (i + 1) * ROW_HEIGHT;
  return { offsets };
}

export function totalHeight(layout: RowLayout): number {
  return layout.offsets[layout.offsets.length - 1];
}

/** The index of the row at a vertical position (clamped to the rows). */
export function rowAt(layout: RowLayout, y: number): number {
  const { offsets } = layout;
  const count = offsets.length - 1;
  if (count <= 0) return 0;
  let low = 0;
  let high = count - 1;
  while (low < high) {
    const middle = (low + high + 1) >> 1;
    if (offsets[middle] <= y) low = middle;
    else high = middle - 1;
  }
  return low;
}

/**
 * The indexes to draw, ascending: every row of a short tree; otherwise the rows
 * from a few above the scroll position to a few below the visible end, plus the selected row.
 */
export function drawnRows(layout: RowLayout, scrollTop: number, viewportHeight: number, selected: number): number[] {
  const count = layout.offsets.length - 1;
  if (count <= WINDOWING_THRESHOLD) return Array.from({ length: count }, (_, i) => i);
  const first = Math.max(0, rowAt(layout, scrollTop) - ROWS_ABOVE);
  const last = Math.min(count - 1, rowAt(layout, scrollTop + Math.max(ROW_HEIGHT, viewportHeight)) + ROWS_BELOW);
  const indexes: number[] = [];
  if (selected >= 0 && selected < first) indexes.push(selected);
  for (let i = first; i <= last; i++) indexes.push(i);
  if (selected > last && selected < count) indexes.push(selected);
  return indexes;
}
