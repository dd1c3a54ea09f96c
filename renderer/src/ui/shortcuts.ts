// The key table: a key press turned into a command id by the chords of the command table.
import { COMMAND_SPECS, type Chord, type CommandId } from "./commands";

/** The parts of a key event the shortcut table reads. */
export interface KeyLike {
  key: string;
  code: string;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

interface KeyRow {
  chord: Chord;
  id: CommandId;
}

/** Every chord the page reads, in the table's order: the first matching row wins. */
const KEY_ROWS: readonly KeyRow[] = COMMAND_SPECS.flatMap((command) => (command.keys ?? []).map((chord) => ({ chord, id: command.id })));

const held = (wanted: boolean | undefined, actual: boolean) => wanted === undefined || wanted === actual;

/** Whether the event is this chord; "Cmd" is the command or the control key, so on Linux Ctrl plays both parts. */
export function chordMatches(chord: Chord, event: KeyLike): boolean {
  const key = event.key.toLowerCase();
  const keyMatches = (chord.key !== undefined && key === chord.key) || (chord.code !== undefined && event.code === chord.code);
  return (
    keyMatches &&
    held(chord.mod, event.metaKey || event.ctrlKey) &&
    held(chord.control, event.ctrlKey && !event.metaKey) &&
    held(chord.ctrl, event.ctrlKey) &&
    held(chord.alt, event.altKey) &&
    held(chord.shift, event.shiftKey)
  );
}

function matchRow(event: KeyLike, phase: "capture" | undefined): CommandId | null {
  return KEY_ROWS.find((row) => row.chord.via === phase && chordMatches(row.chord, event))?.id ?? null;
}

/** Turns a key press into a command id, or null when no chord of the key table matches. */
export function shortcutCommand(event: KeyLike): CommandId | null {
  return matchRow(event, undefined);
}

/** The ids read before the page's own handlers, for the workspace only: undo and redo. */
export function captureCommand(event: KeyLike): CommandId | null {
  return matchRow(event, "capture");
}

/**
 * On Linux, Ctrl and Alt with the left and right arrows move by words inside
 * text fields, so there those keys stay with the field instead of switching tabs.
 */
export function fieldKeepsKey(event: KeyLike, inTextField: boolean): boolean {
  if (!inTextField) return false;
  const key = event.key.toLowerCase();
  return (key === "arrowleft" || key === "arrowright") && (event.ctrlKey || event.altKey);
}
