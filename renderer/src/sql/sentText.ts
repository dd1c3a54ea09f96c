// The text a run sends to the server: psql meta-command lines and COPY … FROM stdin blanked out, and what was left out.
import { splitText, type StatementRange } from "./split";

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

/** Blanks [from, to) of `sql` into `out`: one space per character, line breaks kept. */
function blank(sql: string, from: number, to: number, out: string[]): void {
  let piece = "";
  for (let i = from; i < to; i++) {
    const c = sql.charCodeAt(i);
    if (c === 10 || c === 13) piece += sql[i];
    else {
      piece += " ";
      // A character outside the basic multilingual plane is one character to the server.
      if (c >= 0xd800 && c <= 0xdbff && i + 1 < to) {
        const d = sql.charCodeAt(i + 1);
        if (d >= 0xdc00 && d <= 0xdfff) i++;
      }
    }
  }
  out.push(piece);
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
  const out: string[] = [];
  let at = 0;
  for (const part of left) {
    if (part.from < at) continue;
    out.push(sql.slice(at, part.from));
    blank(sql, part.from, part.to, out);
    at = part.to;
  }
  out.push(sql.slice(at));
  const notes = names.length > 0 ? [metaCommandsNote(names)] : [];
  if (others) for (const copy of copies) notes.push(copyNote(excerptOf(sql, copy)));
  return { sql: out.join(""), notes };
}
