// "Reformat Code": the SQL formatter, loaded on first use, applied to the selection or the whole document.
import { EditorSelection, type EditorState, type TransactionSpec } from "@codemirror/state";

export type FormatSql = (text: string) => string;

let loading: Promise<FormatSql> | null = null;

/** The formatter in its PostgreSQL dialect with upper-case keywords, two-space indent and a blank line between statements. */
export function loadFormatter(): Promise<FormatSql> {
  loading ??= import("sql-formatter").then(
    ({ format }) =>
      (text: string) =>
        format(text, { language: "postgresql", keywordCase: "upper", tabWidth: 2, linesBetweenQueries: 1 }),
    (error) => {
      loading = null;
      throw error;
    },
  );
  return loading;
}

/** The first two lines of a formatter error, as the status line shows them. */
export function formatFailure(error: unknown): string {
  const text = error instanceof Error ? error.message : String(error);
  return `Could not format SQL. ${text.split("\n").slice(0, 2).join(" ")}`;
}

/**
 * The change that formats the selection (or the whole document), or null when nothing would change.
 * The caret keeps its offset; a selection covers the formatted text in its original direction.
 */
export function formattingChange(state: EditorState, format: FormatSql): TransactionSpec | null {
  const main = state.selection.main;
  const from = main.empty ? 0 : main.from;
  const to = main.empty ? state.doc.length : main.to;
  const input = state.sliceDoc(from, to);
  if (input.trim() === "") return null;
  const output = format(input);
  if (output === input) return null;
  const end = from + output.length;
  const selection = main.empty
    ? EditorSelection.cursor(Math.min(main.head, state.doc.length - (to - from) + output.length))
    : main.head < main.anchor
      ? EditorSelection.range(end, from)
      : EditorSelection.range(from, end);
  return {
    changes: { from, to, insert: output },
    selection,
    scrollIntoView: true,
    userEvent: "input.format",
  };
}
