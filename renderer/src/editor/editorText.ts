// Text questions the editor's operations ask of a state: what a copy or cut takes, where a line and column lie.
import type { EditorState } from "@codemirror/state";

export interface TextSpan {
  from: number;
  to: number;
  text: string;
}

/** The selected text, or with an empty selection the caret's line and a line break. */
export function clipboardText(state: EditorState): string {
  const main = state.selection.main;
  if (!main.empty) return state.sliceDoc(main.from, main.to);
  return `${state.doc.lineAt(main.head).text}\n`;
}

/**
 * What a cut removes: the selection, or with an empty selection the caret's line with its line break
 * (for the last line, the line break before it).
 */
export function cutSpan(state: EditorState): TextSpan {
  const main = state.selection.main;
  if (!main.empty) return { from: main.from, to: main.to, text: state.sliceDoc(main.from, main.to) };
  const line = state.doc.lineAt(main.head);
  let from = line.from;
  let to = line.to;
  if (line.number < state.doc.lines) to += 1;
  else if (line.number > 1) from -= 1;
  return { from, to, text: state.sliceDoc(from, to) };
}

/** The document offset of a 1-based line and column, each clamped to the document. */
export function lineColumnOffset(state: EditorState, line: number, column: number): number {
  const number = Math.min(state.doc.lines, Math.max(1, Math.trunc(line) || 1));
  const target = state.doc.line(number);
  const col = Math.min(target.length + 1, Math.max(1, Math.trunc(column) || 1));
  return target.from + col - 1;
}

/** The caret's 1-based line and column and whether anything is selected. */
export function caretPosition(state: EditorState): { line: number; column: number; selected: boolean } {
  const main = state.selection.main;
  const line = state.doc.lineAt(main.head);
  return { line: line.number, column: main.head - line.from + 1, selected: state.selection.ranges.some((r) => !r.empty) };
}

/** Reads "12" or "12:5" as a line and column (column 1 by default); null for anything else. */
export function parseLineColumn(text: string): { line: number; column: number } | null {
  const match = /^(\d+)(?::(\d+))?$/.exec(text.trim());
  if (!match) return null;
  const line = Number(match[1]);
  const column = match[2] === undefined ? 1 : Number(match[2]);
  if (!Number.isSafeInteger(line) || !Number.isSafeInteger(column) || line < 1 || column < 1) return null;
  return { line, column };
}
