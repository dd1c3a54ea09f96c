// The text a run sends to the server: psql meta-command lines and COPY … FROM stdin blanked out, and what was left out.
import { blankParts, splitText, type StatementRange } from "./split";

export interface SentText {
  /** The SQL to send: as long in characters as the run target, so server error positions still fall on its text. */
  sql: string;
  /** Sentences for the run's output, one per kind of text left out. */
  notes: string[];
}

export const COPY_FROM_CLIENT = "COPY from the client is not supported.";
/** Characters of a left-out COPY statement quoted in its note. */
export const COPY_EXCERPT_LIMIT = 80;

/** The note naming the psql commands a run left out. */
export function metaCommandsNote(names: readonly string[]): string {
  return `psql commands are not SQL and were left out: ${names.join(", ")}.`;
}

/** The note for a COPY … FROM stdin a run left out with its data. */
export function copyNote(excerpt: string): string {
  return `${excerpt}: ${COPY_FROM_CLIENT} The statement and its data were not run.`;
}

function excerptOf(sql: string, range: StatementRange): string {
  return sql.slice(range.from, range.to).replace(/;$/, "").replace(/\s+/g, " ").trim().slice(0, COPY_EXCERPT_LIMIT);
}

/**
 * The SQL of a run target as it is sent. psql meta-command lines become blanks; so do COPY … FROM stdin statements
 * and their data, unless nothing else would be sent (then the COPY goes alone and the server answers it).
 */
export function sentText(sql: string): SentText {
  const { statements, skipped } = splitText(sql);
  if (skipped.length === 0) return { sql, notes: [] };
  const left: StatementRange[] = [];
  const names: string[] = [];
  const copies: StatementRange[] = [];
  for (const part of skipped) {
    left.push(part);
    if (part.kind === "meta") {
      const name = /^\\[^\s\\]*/.exec(sql.slice(part.from, Math.min(part.to, part.from + 64)))?.[0] ?? "\\";
      if (!names.includes(name)) names.push(name);
      continue;
    }
    // The COPY whose data this is: the last statement ending before the data.
    let k = statements.length - 1;
    while (k >= 0 && statements[k].to > part.from) k--;
    if (k >= 0) copies.push(statements[k]);
  }
  const others = statements.length > copies.length;
  if (others) left.push(...copies);
  left.sort((a, b) => a.from - b.from);
  // A psql line inside a left-out COPY statement is blanked with it.
  const parts = left.filter((part, k) => k === 0 || part.from >= left[k - 1].to);
  const sent = blankParts(sql, parts, true);
  const notes = names.length > 0 ? [metaCommandsNote(names)] : [];
  if (others) for (const copy of copies) notes.push(copyNote(excerptOf(sql, copy)));
  return { sql: sent, notes };
}
