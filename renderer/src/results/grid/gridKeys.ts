// The grid's keyboard map: which action a key press means in the grid's current state.

export interface GridKey {
  key: string;
  code: string;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

export interface GridKeyContext {
  mac: boolean;
  dialogOpen: boolean;
  viewerOpen: boolean;
  focusInFilter: boolean;
  /** Focus in an input, a button or a value list (the in-cell editor included). */
  focusInControl: boolean;
  editorOpen: boolean;
  editorIsList: boolean;
  locked: boolean;
  /** The transaction is not idle, or drafts are pending here or elsewhere in the session. */
  commitWanted: boolean;
  hasActiveCell: boolean;
}

export type GridKeyAction =
  | { kind: "closeViewer" }
  | { kind: "inspector" }
  | { kind: "commit" }
  | { kind: "addRow" }
  | { kind: "submit" }
  | { kind: "cancelEdit" }
  | { kind: "acceptEdit" }
  | { kind: "acceptAndMove"; dx: 1 | -1 }
  | { kind: "revertSelection" }
  | { kind: "undo" }
  | { kind: "redo" }
  | { kind: "focusFilter" }
  | { kind: "setNull" }
  | { kind: "setDefault" }
  | { kind: "cloneRows" }
  | { kind: "cellMenu" }
  | { kind: "selectAll" }
  | { kind: "move"; dx: number; dy: number; extend: boolean; wrap?: boolean }
  | { kind: "edge"; horizontal: "first" | "last"; vertical: "first" | "last" | null; extend: boolean }
  | { kind: "pageMove"; direction: 1 | -1; extend: boolean }
  | { kind: "collapse" }
  | { kind: "edit" }
  | { kind: "selectRow" }
  | { kind: "selectColumn" }
  | { kind: "deleteRows" }
  | { kind: "swallow" };

function letter(event: GridKey): string {
  if (/^Key[A-Z]$/.test(event.code)) return event.code.slice(3).toLowerCase();
  return event.key.length === 1 ? event.key.toLowerCase() : "";
}

const ARROWS: Record<string, [number, number]> = { ArrowUp: [0, -1], ArrowDown: [0, 1], ArrowLeft: [-1, 0], ArrowRight: [1, 0] };

/** The action of a key press, or null when the grid leaves the key alone. */
export function gridKeyAction(event: GridKey, context: GridKeyContext): GridKeyAction | null {
  if (context.dialogOpen || context.focusInFilter) return null;
  if (context.viewerOpen) return event.key === "Escape" ? { kind: "closeViewer" } : null;
  const mod = context.mac ? event.metaKey : event.ctrlKey;
  const { altKey: alt, shiftKey: shift } = event;
  const l = letter(event);

  if (mod && alt && !shift && l === "i") return { kind: "inspector" };
  if (mod && alt && shift && event.key === "Enter" && !context.locked && context.commitWanted) return { kind: "commit" };
  if (context.mac && event.ctrlKey && !event.metaKey && !alt && !shift && event.key === "Enter") return { kind: "addRow" };
  if (mod && !alt && !shift && event.key === "Enter") return { kind: "submit" };
  if (context.editorOpen) {
    if (event.key === "Escape") return { kind: "cancelEdit" };
    if (event.key === "Enter" && !context.editorIsList && !mod && !alt) return { kind: "acceptEdit" };
    if (event.key === "Tab" && !mod && !alt) return { kind: "acceptAndMove", dx: shift ? -1 : 1 };
    return null;
  }
  if (mod && alt && l === "z") return { kind: "revertSelection" };
  if (mod && !alt && l === "z") return { kind: shift ? "redo" : "undo" };
  if (mod && l === "f") return { kind: "focusFilter" };
  if (mod && alt && l === "n") return { kind: "setNull" };
  if (mod && alt && l === "d") return { kind: "setDefault" };
  if (mod && !alt && !shift && !context.focusInControl && l === "n") return { kind: "addRow" };
  if (mod && !alt && !shift && !context.focusInControl && l === "d") return { kind: "cloneRows" };
  if (context.hasActiveCell && (event.key === "ContextMenu" || (shift && event.key === "F10" && !mod && !alt))) return { kind: "cellMenu" };

  if (context.focusInControl) return null;
  const ctrlOnly = event.ctrlKey && !event.metaKey && !alt;
  if (ctrlOnly && (event.key === "Tab" || ((event.key === "ArrowLeft" || event.key === "ArrowRight") && !shift))) return null;
  if ((event.metaKey || event.ctrlKey) && !alt && l === "a") return { kind: "selectAll" };
  if (event.key === "Tab" && !mod && !alt) return { kind: "move", dx: shift ? -1 : 1, dy: 0, extend: false, wrap: true };
  if (event.key === "Home" || event.key === "End") {
    const edge = event.key === "Home" ? "first" : "last";
    return { kind: "edge", horizontal: edge, vertical: event.metaKey || event.ctrlKey ? edge : null, extend: shift };
  }
  if (event.key === "PageUp" || event.key === "PageDown") return { kind: "pageMove", direction: event.key === "PageUp" ? -1 : 1, extend: shift };
  if (event.key === "Escape") return { kind: "collapse" };
  if ((event.key === "F2" || event.key === "Enter") && !mod && !alt) return { kind: "edit" };
  if (shift && event.key === " " && !mod && !alt) return { kind: "selectRow" };
  if (alt && event.key === "ArrowUp" && !mod && !shift) return { kind: "selectColumn" };
  const arrow = ARROWS[event.key];
  if (arrow && !mod && !alt) return { kind: "move", dx: arrow[0], dy: arrow[1], extend: shift };
  if (mod && (event.key === "Delete" || event.key === "Backspace")) return { kind: "deleteRows" };
  if ((event.key === "Delete" || event.key === "Backspace") && !alt) return { kind: "swallow" };
  return null;
}
