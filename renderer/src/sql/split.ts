// Splitting SQL text into statements, in steps a large document can spread over several frames.
import { blockCommentEnd, dollarTagAt, isWhiteSpace, lineCommentEnd, quotedEnd } from "./lexer";

export interface StatementRange {
  from: number;
  to: number;
}

/** Scanner state, kept between slices so a long text can be split in steps. */
export interface SplitScan {
  text: string;
  at: number;
  start: number | null;
  afterBegin: boolean;
  atomicDepth: number;
  caseDepth: number;
  parenDepth: number;
  ranges: StatementRange[];
}

/** Case-insensitive comparison of text[from, to) with an upper-case ASCII word, without copying. */
function wordIs(text: string, from: number, to: number, word: string): boolean {
  if (to - from !== word.length) return false;
  for (let k = 0; k < word.length; k++) {
    if ((text.charCodeAt(from + k) & ~32) !== word.charCodeAt(k)) return false;
  }
  return true;
}

export function startSplit(text: string): SplitScan {
  return { text, at: 0, start: null, afterBegin: false, atomicDepth: 0, caseDepth: 0, parenDepth: 0, ranges: [] };
}

/**
 * Advances the scan by at most `units` code units (whole tokens); answers true when done.
 * Semicolons inside parentheses and inside BEGIN ATOMIC … END bodies do not end a statement,
 * as in PostgreSQL (rule actions, SQL-standard function bodies).
 */
// Character classes of ASCII code units; everything above U+007F is a word character.
const SPACE = 1;
const WORD = 2;
const DIGIT = 3;
const classes = new Uint8Array(128);
for (let c = 0; c < 128; c++) {
  if (c === 32 || (c >= 9 && c <= 13)) classes[c] = SPACE;
  else if ((c >= 65 && c <= 90) || (c >= 97 && c <= 122) || c === 95) classes[c] = WORD;
  else if (c >= 48 && c <= 57) classes[c] = DIGIT;
}

function classOf(code: number): number {
  return code < 128 ? classes[code] : isWhiteSpace(code) ? SPACE : WORD;
}

/**
 * Advances the scan by at most `units` code units (whole tokens); answers true when done.
 * Semicolons inside parentheses and inside BEGIN ATOMIC … END bodies do not end a statement,
 * as in PostgreSQL (rule actions, SQL-standard function bodies).
 */
export function advanceSplit(scan: SplitScan, units: number): boolean {
  const text = scan.text;
  const length = text.length;
  const stop = Math.min(length, scan.at + units);
  let i = scan.at;
  let { start, afterBegin, atomicDepth, caseDepth, parenDepth } = scan;
  const ranges = scan.ranges;
  while (i < stop) {
    const code = text.charCodeAt(i);
    const kind = classOf(code);
    if (kind === SPACE) {
      i++;
      continue;
    }
    if (code === 45 && text.charCodeAt(i + 1) === 45) {
      i = lineCommentEnd(text, i);
      continue;
    }
    if (code === 47 && text.charCodeAt(i + 1) === 42) {
      const end = blockCommentEnd(text, i);
      i = end < 0 ? length : end;
      continue;
    }
    if (code === 59) {
      afterBegin = false;
      if (atomicDepth === 0 && parenDepth === 0 && start !== null) {
        ranges.push({ from: start, to: i + 1 });
        start = null;
      }
      i++;
      continue;
    }
    if (start === null) start = i;
    if (kind === WORD) {
      let j = i + 1;
      while (j < length) {
        const c = text.charCodeAt(j);
        if (c === 36 || (c < 128 ? classes[c] >= WORD : !isWhiteSpace(c))) j++;
        else break;
      }
      const n = j - i;
      if (n >= 3 && n <= 6) {
        if (afterBegin && wordIs(text, i, j, "ATOMIC")) atomicDepth++;
        else if (atomicDepth > 0 && wordIs(text, i, j, "CASE")) caseDepth++;
        else if (atomicDepth > 0 && wordIs(text, i, j, "END")) {
          if (caseDepth > 0) caseDepth--;
          else atomicDepth--;
        }
        afterBegin = wordIs(text, i, j, "BEGIN");
      } else afterBegin = false;
      i = j;
      continue;
    }
    afterBegin = false;
    if (code === 39 || code === 34) {
      const end = quotedEnd(text, i);
      i = end < 0 ? length : end;
      continue;
    }
    if (code === 36) {
      const tag = dollarTagAt(text, i);
      if (tag !== null) {
        const close = text.indexOf(tag, i + tag.length);
        i = close < 0 ? length : close + tag.length;
        continue;
      }
    }
    if (code === 40 || code === 91) parenDepth++;
    else if ((code === 41 || code === 93) && parenDepth > 0) parenDepth--;
    i++;
  }
  Object.assign(scan, { at: i, start, afterBegin, atomicDepth, caseDepth, parenDepth });
  if (i < length) return false;
  if (scan.start !== null) {
    let end = length;
    while (end > scan.start && isWhiteSpace(text.charCodeAt(end - 1))) end--;
    ranges.push({ from: scan.start, to: end });
    scan.start = null;
  }
  return true;
}

export function splitStatementsText(text: string): StatementRange[] {
  const scan = startSplit(text);
  advanceSplit(scan, text.length);
  return scan.ranges;
}

/** One SQL text per result: the statements when the count matches, else the whole text repeated. */
export function splitForResults(sql: string, count: number): string[] {
  const ranges = splitStatementsText(sql);
  if (ranges.length === count) return ranges.map((r) => sql.slice(r.from, r.to));
  return Array.from({ length: count }, () => sql);
}
