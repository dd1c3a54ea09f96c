// Keys typed into the console's plain-text stand-in before its editor has come, kept to be applied in the editor.
import { characterUnitsAt, characterUnitsBefore } from "../text/wholeCharacters";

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

/**
 * The text with the keys applied at the given selection, and where the caret ends: how keys typed into a stand-in
 * reach the console's text when its editor never came (its tab was left first).
 */
export function applyTypedText(
  text: string,
  selection: { anchor: number; head: number },
  keys: readonly TypedKey[],
): { text: string; caret: number } {
  let from = Math.min(selection.anchor, selection.head, text.length);
  let to = Math.min(Math.max(selection.anchor, selection.head), text.length);
  for (const key of keys) {
    if (key.kind === "insert") {
      text = text.slice(0, from) + key.text + text.slice(to);
      from += key.text.length;
    } else if (from !== to) {
      text = text.slice(0, from) + text.slice(to);
    } else if (key.direction === "backward") {
      if (from === 0) continue;
      const cut = characterUnitsBefore(text, from);
      text = text.slice(0, from - cut) + text.slice(from);
      from -= cut;
    } else if (from < text.length) {
      text = text.slice(0, from) + text.slice(from + characterUnitsAt(text, from));
    }
    to = from;
  }
  return { text, caret: from };
}
