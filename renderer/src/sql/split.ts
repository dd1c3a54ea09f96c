// Splitting SQL text into statements the way psql does, in steps a large document can spread over several frames.
import { blockCommentEnd, dollarTagAt, isWhiteSpace, lineCommentEnd, quotedEnd } from "./lexer";

export interface StatementRange {
  from: number;
  to: number;
}

/**
 * Text that belongs to no statement sent to the server: a psql meta-command line ("\restrict …", from the backslash
 * to the line's end) or the data lines after COPY … FROM stdin, up to and including the "\." line.
 */
export interface SkippedText {
  kind: "meta" | "copyData";
  from: number;
  to: number;
}

/** Scanner state, kept between slices so a long text can be split in steps. */
export interface SplitScan {
  text: string;
  at: number;
  start: number | null;
  /** Only white space since the last line feed: a backslash here opens a meta-command line. */
  lineBlank: boolean;
  /** psql's BEGIN … END depth inside CREATE [OR REPLACE] FUNCTION/PROCEDURE. */
  beginDepth: number;
  parenDepth: number;
  /** Words of the statement so far (psql looks at its first four). */
  words: number;
  /** 1 when the statement is CREATE [OR REPLACE] FUNCTION/PROCEDURE, 0 when not known yet, -1 when not. */
  routine: number;
  /** The first four words' letters as psql notes them (c, o, r, f, p or 0), one byte each. */
  wordMarks: number;
  copy: number;
  /** Where the data of a COPY … FROM stdin starts and ends, once its statement ended; Infinity when none is due. */
  dataFrom: number;
  dataTo: number;
  ranges: StatementRange[];
  skipped: SkippedText[];
}

/** How far a statement has shown itself to be COPY … FROM stdin. */
const CopyState = { Unknown: 0, NotCopy: 1, Copy: 2, CopyFrom: 3, FromStdin: 4 } as const;
type CopyState = (typeof CopyState)[keyof typeof CopyState];

/** Case-insensitive comparison of text[from, to) with an upper-case ASCII word, without copying. */
function wordIs(text: string, from: number, to: number, word: string): boolean {
  if (to - from !== word.length) return false;
  for (let k = 0; k < word.length; k++) {
    if ((text.charCodeAt(from + k) & ~32) !== word.charCodeAt(k)) return false;
  }
  return true;
}

export function startSplit(text: string): SplitScan {
  return {
    text,
    at: 0,
    start: null,
    lineBlank: true,
    beginDepth: 0,
    parenDepth: 0,
    words: 0,
    routine: 0,
    wordMarks: 0,
    copy: CopyState.Unknown as number,
    dataFrom: Infinity,
    dataTo: Infinity,
    ranges: [],
    skipped: [],
  };
}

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

/** The letter psql notes for one of the first words of a statement (0 for any other word). */
function wordMark(text: string, from: number, to: number): number {
  const n = to - from;
  if (n === 6 && wordIs(text, from, to, "CREATE")) return 99; // c
  if (n === 8 && wordIs(text, from, to, "FUNCTION")) return 102; // f
  if (n === 9 && wordIs(text, from, to, "PROCEDURE")) return 112; // p
  if (n === 2 && wordIs(text, from, to, "OR")) return 111; // o
  if (n === 7 && wordIs(text, from, to, "REPLACE")) return 114; // r
  return 0;
}

/** Whether the marks of the first words (first word in the lowest byte) read CREATE [OR REPLACE] FUNCTION|PROCEDURE. */
function routineMarks(marks: number, words: number): number {
  const at = (k: number) => (marks >>> (8 * k)) & 0xff;
  if (at(0) !== 99) return -1;
  if (words < 2) return 0;
  const second = at(1);
  if (second === 102 || second === 112) return 1;
  if (second !== 111) return -1;
  if (words < 3) return 0;
  if (at(2) !== 114) return -1;
  if (words < 4) return 0;
  const fourth = at(3);
  return fourth === 102 || fourth === 112 ? 1 : -1;
}

/** The end of the line holding `i`: the next line feed, or the end of the text. */
function lineEnd(text: string, i: number): number {
  const end = text.indexOf("\n", i);
  return end < 0 ? text.length : end;
}

/** Where COPY data starting at `from` ends: after its "\." line (a line feed or CR LF may follow), else the end. */
function copyDataEnd(text: string, from: number): number {
  let at = from;
  while (at < text.length) {
    const end = lineEnd(text, at);
    let content = end;
    if (content > at && text.charCodeAt(content - 1) === 13) content--;
    if (content - at === 2 && text.charCodeAt(at) === 92 && text.charCodeAt(at + 1) === 46) return end;
    at = end + 1;
  }
  return text.length;
}

/**
 * Advances the scan by at most `units` code units (whole tokens); answers true when done.
 * Semicolons inside parentheses and inside the BEGIN … END body of CREATE FUNCTION/PROCEDURE do not end a statement,
 * as in psql (rule actions, SQL-standard function bodies); square brackets are not counted, as psql does not.
 */
export function advanceSplit(scan: SplitScan, units: number): boolean {
  const text = scan.text;
  const length = text.length;
  const stop = Math.min(length, scan.at + units);
  let i = scan.at;
  let { start, lineBlank, beginDepth, parenDepth, words, routine, wordMarks, copy, dataFrom, dataTo } = scan;
  const ranges = scan.ranges;
  while (i < stop) {
    if (i >= dataFrom) {
      // psql reads the data lines of COPY … FROM stdin straight from the input, whatever they hold.
      if (i < dataTo) {
        scan.skipped.push({ kind: "copyData", from: dataFrom, to: dataTo });
        i = dataTo;
      }
      dataFrom = dataTo = Infinity;
      continue;
    }
    const code = text.charCodeAt(i);
    const kind = classOf(code);
    if (kind === SPACE) {
      if (code === 10) lineBlank = true;
      i++;
      continue;
    }
    if (code === 92 && lineBlank) {
      // A psql meta-command takes the rest of its line and is no part of the statement around it.
      const end = lineEnd(text, i);
      scan.skipped.push({ kind: "meta", from: i, to: end });
      i = end;
      continue;
    }
    lineBlank = false;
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
      if (beginDepth === 0 && parenDepth === 0) {
        if (start !== null) {
          ranges.push({ from: start, to: i + 1 });
          if (copy === CopyState.FromStdin) {
            dataFrom = Math.min(length, lineEnd(text, i + 1) + 1);
            dataTo = copyDataEnd(text, dataFrom);
          }
        }
        start = null;
        words = 0;
        wordMarks = 0;
        routine = 0;
        copy = CopyState.Unknown;
      }
      i++;
      continue;
    }
    if (kind === WORD) {
      const j = wordEnd(text, i);
      if (start === null) {
        start = i;
        copy = wordIs(text, i, j, "COPY") ? CopyState.Copy : CopyState.NotCopy;
      }
      if (words < 4) {
        wordMarks |= wordMark(text, i, j) << (8 * words);
        words++;
        routine = routineMarks(wordMarks, words);
      } else words++;
      const n = j - i;
      if (routine === 1 && parenDepth === 0 && n >= 3 && n <= 5) {
        if (wordIs(text, i, j, "BEGIN")) beginDepth++;
        else if (beginDepth > 0 && wordIs(text, i, j, "CASE")) beginDepth++;
        else if (beginDepth > 0 && wordIs(text, i, j, "END")) beginDepth--;
      }
      if (copy >= CopyState.Copy && start !== i && parenDepth === 0) copy = copyAfterWord(copy, text, i, j);
      i = j;
      continue;
    }
    if (start === null) {
      start = i;
      copy = CopyState.NotCopy;
    } else if (copy === CopyState.CopyFrom && parenDepth === 0) copy = CopyState.Copy;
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
    if (code === 40) parenDepth++;
    else if (code === 41 && parenDepth > 0) parenDepth--;
    i++;
  }
  Object.assign(scan, { at: i, start, lineBlank, beginDepth, parenDepth, words, routine, wordMarks, copy, dataFrom, dataTo });
  if (i < length) return false;
  if (scan.start !== null) {
    let end = length;
    while (end > scan.start && isWhiteSpace(text.charCodeAt(end - 1))) end--;
    ranges.push({ from: scan.start, to: end });
    scan.start = null;
  }
  return true;
}

/** The end of the word starting at `i`: letters, digits, "_", "$" and characters above U+007F. */
function wordEnd(text: string, i: number): number {
  let j = i + 1;
  while (j < text.length) {
    const c = text.charCodeAt(j);
    if (c === 36 || (c < 128 ? classes[c] >= WORD : !isWhiteSpace(c))) j++;
    else break;
  }
  return j;
}

/** The state of a COPY statement after one more of its words at the top level, text[from, to). */
function copyAfterWord(copy: number, text: string, from: number, to: number): number {
  if (copy === CopyState.FromStdin) return copy;
  if (copy === CopyState.CopyFrom && wordIs(text, from, to, "STDIN")) return CopyState.FromStdin;
  return wordIs(text, from, to, "FROM") ? CopyState.CopyFrom : CopyState.Copy;
}

export interface SplitText {
  statements: StatementRange[];
  skipped: SkippedText[];
}

/** The statements of a text and the psql lines and COPY data between or inside them. */
export function splitText(text: string): SplitText {
  const scan = startSplit(text);
  advanceSplit(scan, text.length);
  return { statements: scan.ranges, skipped: scan.skipped };
}

/**
 * The text with [from, to) of each part (in order, not overlapping) blanked: line breaks kept, every other code
 * unit a space, or, with `perCharacter`, one space for each character (a surrogate pair is one character to the
 * server, so positions the server counts in characters still fall where they did).
 */
export function blankParts(text: string, parts: readonly StatementRange[], perCharacter: boolean): string {
  if (parts.length === 0) return text;
  const out: string[] = [];
  let at = 0;
  for (const part of parts) {
    out.push(text.slice(at, part.from));
    let piece = "";
    for (let i = part.from; i < part.to; i++) {
      const c = text.charCodeAt(i);
      if (c === 10 || c === 13) {
        piece += text[i];
        continue;
      }
      piece += " ";
      if (perCharacter && c >= 0xd800 && c <= 0xdbff && i + 1 < part.to) {
        const d = text.charCodeAt(i + 1);
        if (d >= 0xdc00 && d <= 0xdfff) i++;
      }
    }
    out.push(piece);
    at = part.to;
  }
  out.push(text.slice(at));
  return out.join("");
}

export function splitStatementsText(text: string): StatementRange[] {
  return splitText(text).statements;
}

/** One SQL text per result: the statements when the count matches, else the whole text repeated. */
export function splitForResults(sql: string, count: number): string[] {
  const ranges = splitStatementsText(sql);
  if (ranges.length === count) return ranges.map((r) => sql.slice(r.from, r.to));
  return Array.from({ length: count }, () => sql);
}
