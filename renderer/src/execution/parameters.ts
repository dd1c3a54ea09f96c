// Named parameters (":name") in SQL: finding them, writing their values as literals, and remembering values.
import { blockCommentEnd, dollarTagAt, isWhiteSpace, lineCommentEnd, quotedEnd } from "../sql/lexer";

export interface ParameterOccurrence {
  name: string;
  from: number;
  to: number;
}

export type ParameterMode = "value" | "sql" | "null";

export interface ParameterValue {
  mode: ParameterMode;
  text: string;
}

/** Values remembered per tab and name across runs. */
export const PARAMETER_MEMORY_LIMIT = 200;

const isAsciiLetter = (c: number) => (c >= 65 && c <= 90) || (c >= 97 && c <= 122);
const isDigit = (c: number) => c >= 48 && c <= 57;
const isBmpWide = (c: number) => c >= 0x80 && c <= 0xffff;
const isParameterStart = (c: number) => isAsciiLetter(c) || c === 95;
const isParameterChar = (c: number) => isParameterStart(c) || isDigit(c);
const isWordStartChar = (c: number) => isAsciiLetter(c) || c === 95 || isBmpWide(c);
const isWordChar = (c: number) => isWordStartChar(c) || isDigit(c) || c === 36;

/** Characters that glue a colon to what precedes it (casts, slices, names, quotes, dots). */
function gluedBefore(c: number): boolean {
  return isAsciiLetter(c) || isDigit(c) || c === 95 || c === 58 || c === 36 || c === 93 || c === 41 || c === 34 || c === 39 || c === 46;
}

/** Every counted ":name" of the text, in order. */
export function findParameters(text: string): ParameterOccurrence[] {
  if (!text.includes(":")) return [];
  const out: ParameterOccurrence[] = [];
  const brackets: boolean[] = [];
  let previous = "";
  let i = 0;
  const n = text.length;
  while (i < n) {
    const c = text.charCodeAt(i);
    if (isWhiteSpace(c)) {
      i++;
      continue;
    }
    if (c === 45 && text.charCodeAt(i + 1) === 45) {
      i = lineCommentEnd(text, i);
      continue;
    }
    if (c === 47 && text.charCodeAt(i + 1) === 42) {
      const end = blockCommentEnd(text, i);
      i = end < 0 ? n : end;
      continue;
    }
    if (c === 39) {
      const end = quotedEnd(text, i);
      i = end < 0 ? i + 1 : end;
      continue;
    }
    let token: string;
    if (c === 34) {
      const end = quotedEnd(text, i);
      token = text.slice(i, end < 0 ? n : end);
      i = end < 0 ? n : end;
    } else if (c === 36 && dollarTagAt(text, i) !== null) {
      const tag = dollarTagAt(text, i) as string;
      const close = text.indexOf(tag, i + tag.length);
      i = close < 0 ? n : close + tag.length;
      continue;
    } else if (c === 58 && isParameterStart(text.charCodeAt(i + 1))) {
      let j = i + 2;
      while (j < n && isParameterChar(text.charCodeAt(j))) j++;
      const innermostArray = brackets.length > 0 && brackets[brackets.length - 1];
      const afterBracket = previous === "[" && !innermostArray;
      if (!afterBracket && (i === 0 || !gluedBefore(text.charCodeAt(i - 1)))) {
        out.push({ name: text.slice(i + 1, j), from: i, to: j });
      }
      token = text.slice(i, j);
      i = j;
    } else if (isWordStartChar(c)) {
      let j = i + 1;
      while (j < n && isWordChar(text.charCodeAt(j))) j++;
      token = text.slice(i, j);
      i = j;
    } else if (isDigit(c)) {
      let j = i + 1;
      while (j < n && (isDigit(text.charCodeAt(j)) || text.charCodeAt(j) === 46)) j++;
      token = text.slice(i, j);
      i = j;
    } else {
      token = text[i];
      if (token === "[") {
        const innermostArray = brackets.length > 0 && brackets[brackets.length - 1];
        brackets.push(previous.toUpperCase() === "ARRAY" || (innermostArray && (previous === "[" || previous === ",")));
      } else if (token === "]") {
        brackets.pop();
      }
      i++;
    }
    previous = token;
  }
  return out;
}

/** Distinct parameter names in order of first occurrence. */
export function parameterNames(text: string): string[] {
  return [...new Set(findParameters(text).map((p) => p.name))];
}

/** The SQL literal for one value. */
export function parameterLiteral(value: ParameterValue): string {
  if (value.mode === "null") return "NULL";
  if (value.mode === "sql") return value.text;
  const quoted = value.text.replaceAll("'", "''");
  // A blank keeps E from gluing onto a word right before the parameter.
  return value.text.includes("\\") ? ` E'${quoted.replaceAll("\\", "\\\\")}'` : `'${quoted}'`;
}

/** Replaces every occurrence whose name has a value, from the last to the first. */
export function substituteParameters(text: string, values: ReadonlyMap<string, ParameterValue> | Record<string, ParameterValue>): string {
  const lookup = values instanceof Map ? (name: string) => values.get(name) : (name: string) => (values as Record<string, ParameterValue>)[name];
  let out = text;
  const occurrences = findParameters(text);
  for (let k = occurrences.length - 1; k >= 0; k--) {
    const { name, from, to } = occurrences[k];
    const value = lookup(name);
    if (value) out = out.slice(0, from) + parameterLiteral(value) + out.slice(to);
  }
  return out;
}

export function parameterMemoryKey(tabId: string, name: string): string {
  return `${tabId}\n${name}`;
}

/** The remembered values, oldest first; writing a key makes it the newest. */
export class ParameterMemory {
  private readonly values = new Map<string, ParameterValue>();

  constructor(private readonly limit = PARAMETER_MEMORY_LIMIT) {}

  get(tabId: string, name: string): ParameterValue | undefined {
    return this.values.get(parameterMemoryKey(tabId, name));
  }

  set(tabId: string, name: string, value: ParameterValue): void {
    const key = parameterMemoryKey(tabId, name);
    this.values.delete(key);
    this.values.set(key, { mode: value.mode, text: value.text });
    while (this.values.size > this.limit) {
      const oldest = this.values.keys().next().value as string;
      this.values.delete(oldest);
    }
  }

  get size(): number {
    return this.values.size;
  }
}
