export interface Size {
  width: number;
  height: number;
}

export interface Rect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface Placement {
  left: number;
  top: number;
  maxHeight: number;
  scroll: boolean;
}

export const MENU_MARGIN = 5;
export const SUBMENU_GAP = 1;
/** A menu never gets less room than this, even in a very short window. */
export const MIN_MENU_HEIGHT = 80;
/** A submenu's first entry lines up with the entry that opened it. */
const SUBMENU_RAISE = 6;

function clamp(value: number, low: number, high: number): number {
  return Math.max(low, Math.min(value, high));
}

function heights(popup: Size, viewport: Size, margin: number) {
  const maxHeight = Math.max(MIN_MENU_HEIGHT, viewport.height - 2 * margin);
  return { maxHeight, shown: Math.min(popup.height, maxHeight), scroll: popup.height > maxHeight };
}

export function placeContextMenu(x: number, y: number, popup: Size, viewport: Size, margin = MENU_MARGIN): Placement {
  const { maxHeight, shown, scroll } = heights(popup, viewport, margin);
  return {
    left: clamp(x, margin, viewport.width - popup.width - margin),
    top: clamp(y, margin, viewport.height - shown - margin),
    maxHeight,
    scroll,
  };
}

export function placeSubmenu(
  entry: Rect,
  parent: Rect,
  popup: Size,
  viewport: Size,
  gap = SUBMENU_GAP,
  margin = MENU_MARGIN,
): Placement {
  const { maxHeight, shown, scroll } = heights(popup, viewport, margin);
  const right = parent.right + gap;
  const left = parent.left - popup.width - gap;
  let x: number;
  if (right + popup.width <= viewport.width - margin) x = right;
  else if (left >= margin) x = left;
  else {
    const roomRight = viewport.width - parent.right;
    x = roomRight >= parent.left ? right : left;
    x = clamp(x, margin, viewport.width - popup.width - margin);
  }
  return {
    left: x,
    top: clamp(entry.top - SUBMENU_RAISE, margin, viewport.height - shown - margin),
    maxHeight,
    scroll,
  };
}
