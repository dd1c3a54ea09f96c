import {
  blockCommentEnd,
  dollarTagAt,
  isIdentChar,
  isWhiteSpace,
  isWordStart,
  lineCommentEnd,
  quotedEnd,
} from "./lexer";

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

export function startSplit(text: string): SplitScan {
  return { text, at: 0, start: null, afterBegin: false, atomicDepth: 0, caseDepth: 0, parenDepth: 0, ranges: [] };
}

/**
 * Advances the scan by at most `units` code units (whole tokens); answers true when done.
 * Semicolons inside parentheses and inside BEGIN ATOMIC … END bodies do not end a statement,
 * as in PostgreSQL (rule actions, SQL-standard function bodies).
 */
export function advanceSplit(scan: SplitScan, units: number): boolean {
  const text = scan.text;
  const stop = Math.min(text.length, scan.at + units);
  let i = scan.at;
  while (i < stop) {
    const code = text.charCodeAt(i);
    if (isWhiteSpace(code)) {
      i++;
      continue;
    }
    if (code === 45 && text.charCodeAt(i + 1) === 45) {
      i = lineCommentEnd(text, i);
      continue;
    }
    if (code === 47 && text.charCodeAt(i + 1) === 42) {
      const end = blockCommentEnd(text, i);
      i = end < 0 ? text.length : end;
      continue;
    }
    if (code === 59) {
      scan.afterBegin = false;
      if (scan.atomicDepth === 0 && scan.parenDepth === 0 && scan.start !== null) {
        scan.ranges.push({ from: scan.start, to: i + 1 });
        scan.start = null;
      }
      i++;
      continue;
    }
    if (scan.start === null) scan.start = i;
    if (isWordStart(code)) {
      let j = i + 1;
      while (j < text.length && isIdentChar(text.charCodeAt(j))) j++;
      const word = text.slice(i, j).toUpperCase();
      if (word === "ATOMIC" && scan.afterBegin) scan.atomicDepth++;
      else if (scan.atomicDepth > 0 && word === "CASE") scan.caseDepth++;
      else if (scan.atomicDepth > 0 && word === "END") {
        if (scan.caseDepth > 0) scan.caseDepth--;
        else scan.atomicDepth--;
      }
      scan.afterBegin = word === "BEGIN";
      i = j;
      continue;
    }
    scan.afterBegin = false;
    if (code === 39 || code === 34) {
      const end = quotedEnd(text, i);
      i = end < 0 ? text.length : end;
      continue;
    }
    if (code === 36) {
      const tag = dollarTagAt(text, i);
      if (tag !== null) {
        const close = text.indexOf(tag, i + tag.length);
        i = close < 0 ? text.length : close + tag.length;
        continue;
      }
    }
    if (code === 40 || code === 91) scan.parenDepth++;
    else if ((code === 41 || code === 93) && scan.parenDepth > 0) scan.parenDepth--;
    i++;
  }
  scan.at = i;
  if (i < text.length) return false;
  if (scan.start !== null) {
    let end = text.length;
    while (end > scan.start && isWhiteSpace(text.charCodeAt(end - 1))) end--;
    scan.ranges.push({ from: scan.start, to: end });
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
