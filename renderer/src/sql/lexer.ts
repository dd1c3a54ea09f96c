// Character-level rules shared by the statement splitter and the lexical diagnostics.

export function isIdentChar(code: number): boolean {
  return (
    (code >= 48 && code <= 57) ||
    (code >= 65 && code <= 90) ||
    (code >= 97 && code <= 122) ||
    code === 95 ||
    code === 36 ||
    code > 0x7f
  );
}

export function isWordStart(code: number): boolean {
  return (code >= 65 && code <= 90) || (code >= 97 && code <= 122) || code === 95 || code > 0x7f;
}

export function isWhiteSpace(code: number): boolean {
  return code === 32 || (code >= 9 && code <= 13) || code === 0xa0 || code === 0xfeff || code === 0x2028 || code === 0x2029;
}

function isTagChar(code: number, first: boolean): boolean {
  if (first) return isWordStart(code);
  return isWordStart(code) || (code >= 48 && code <= 57);
}

/** The dollar-quote tag starting at `i` ("$$" or "$name$"), or null. */
export function dollarTagAt(text: string, i: number): string | null {
  if (text.charCodeAt(i) !== 36) return null;
  if (i > 0 && isIdentChar(text.charCodeAt(i - 1))) return null;
  let j = i + 1;
  while (j < text.length && text.charCodeAt(j) !== 36) {
    if (!isTagChar(text.charCodeAt(j), j === i + 1)) return null;
    j++;
  }
  if (j >= text.length) return null;
  return text.slice(i, j + 1);
}

/** End of a "--" comment starting at `i`: the next line feed or carriage return, as PostgreSQL ends it (not part of it). */
export function lineCommentEnd(text: string, i: number): number {
  for (let j = i + 2; j < text.length; j++) {
    const c = text.charCodeAt(j);
    if (c === 10 || c === 13) return j;
  }
  return text.length;
}

/** End of a nested block comment starting at `i`, or -1 when it is never closed. */
export function blockCommentEnd(text: string, i: number): number {
  let depth = 0;
  let j = i;
  while (j < text.length) {
    if (text.startsWith("/*", j)) {
      depth++;
      j += 2;
    } else if (text.startsWith("*/", j)) {
      depth--;
      j += 2;
      if (depth === 0) return j;
    } else {
      j++;
    }
  }
  return -1;
}

/** Whether the single quote at `i` opens an escape string (E'…'). */
export function isEscapeQuote(text: string, i: number): boolean {
  if (i < 1) return false;
  const e = text.charCodeAt(i - 1);
  if (e !== 69 && e !== 101) return false;
  return i < 2 || !isIdentChar(text.charCodeAt(i - 2));
}

/** End (after the closing quote) of the literal opened at `i`, or -1 when it is never closed. */
export function quotedEnd(text: string, i: number): number {
  const quote = text.charCodeAt(i);
  const escape = quote === 39 && isEscapeQuote(text, i);
  let j = i + 1;
  while (j < text.length) {
    const c = text.charCodeAt(j);
    if (escape && c === 92) {
      j += 2;
    } else if (c === quote) {
      if (text.charCodeAt(j + 1) === quote) j += 2;
      else return j + 1;
    } else {
      j++;
    }
  }
  return -1;
}

/** Length in code units of the character at `i` (two for a surrogate pair). */
export function charWidth(text: string, i: number): number {
  const c = text.charCodeAt(i);
  if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) {
    const d = text.charCodeAt(i + 1);
    if (d >= 0xdc00 && d <= 0xdfff) return 2;
  }
  return 1;
}
