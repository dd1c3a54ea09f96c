// Keys typed into the console's plain-text stand-in before its editor has come, kept to be applied in the editor.

/** One edit a key or a paste asks for, in the order typed. */
export type TypedKey = { kind: "insert"; text: string } | { kind: "delete"; direction: "backward" | "forward" };

/** What the stand-in received: its keys, and whether it had the focus when it went away. */
export interface TypedAhead {
  keys: TypedKey[];
  focused: boolean;
}

export function emptyTypedAhead(): TypedAhead {
  return { keys: [], focused: false };
}

/** The edit a key press makes in the editor, or null for keys left to the window (shortcuts, moves, Tab, Escape). */
export function typedKey(key: string, modifiers: { ctrlKey: boolean; metaKey: boolean; altKey: boolean }): TypedKey | null {
  if (modifiers.ctrlKey || modifiers.metaKey || modifiers.altKey) return null;
  if (key === "Enter") return { kind: "insert", text: "\n" };
  if (key === "Backspace") return { kind: "delete", direction: "backward" };
  if (key === "Delete") return { kind: "delete", direction: "forward" };
  // A printable key names its character; named keys ("ArrowLeft", "Shift") are longer than one.
  return [...key].length === 1 ? { kind: "insert", text: key } : null;
}
