import type { MenuEntry } from "../menuEntry";

import type { KeyLike } from "../shortcuts";

/** The parts of a key event a menu's keybindings read. */
export type KeyEventLike = KeyLike;

const MODIFIERS = ["meta", "control", "alt", "shift"] as const;

function held(event: KeyEventLike): Set<string> {
  const names = new Set<string>();
  if (event.metaKey) names.add("meta");
  if (event.ctrlKey) names.add("control");
  if (event.altKey) names.add("alt");
  if (event.shiftKey) names.add("shift");
  return names;
}

function physicalKey(code: string): string {
  return code.toLowerCase().replace(/^(key|digit)/, "");
}

/** True when one alternative of the keybinding names exactly the held modifiers and the key. */
export function keybindingMatches(binding: string, event: KeyEventLike): boolean {
  const pressed = held(event);
  const key = event.key.toLowerCase();
  const code = physicalKey(event.code);
  return binding
    .trim()
    .split(/\s+/)
    .filter(Boolean)
    .some((alternative) => {
      const parts = alternative.toLowerCase().split("+");
      const wanted = parts.pop() ?? "";
      const modifiers = new Set(parts.filter((part) => (MODIFIERS as readonly string[]).includes(part)));
      if (modifiers.size !== parts.length || modifiers.size !== pressed.size) return false;
      if (![...modifiers].every((name) => pressed.has(name))) return false;
      return wanted === key || wanted === code;
    });
}

/** Depth first, a submenu's entries before the entry itself; disabled entries and separators skipped. */
export function findKeybindingEntry(entries: readonly MenuEntry[], event: KeyEventLike): MenuEntry | null {
  const plainActivation =
    (event.key === "Enter" || event.key === " ") && !event.metaKey && !event.ctrlKey && !event.altKey;
  if (plainActivation) return null;
  for (const entry of entries) {
    if (entry.separator || entry.disabled) continue;
    if (entry.children) {
      const inner = findKeybindingEntry(entry.children, event);
      if (inner) return inner;
    }
    if (entry.keybinding && keybindingMatches(entry.keybinding, event)) return entry;
  }
  return null;
}

/** Runs the entry whose keybinding the event matches; the caller consumes a handled event. */
export function matchKeybinding(
  event: KeyEventLike & { preventDefault(): void },
  entries: readonly MenuEntry[],
  onAction: (id: string) => void,
  close: () => void,
): boolean {
  const entry = findKeybindingEntry(entries, event);
  if (!entry) return false;
  event.preventDefault();
  close();
  onAction(entry.id);
  return true;
}
