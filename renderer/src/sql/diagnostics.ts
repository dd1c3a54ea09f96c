// Lexical diagnostics of SQL text: unterminated literals and comments, unbalanced brackets.
import { blockCommentEnd, charWidth, dollarTagAt, lineCommentEnd, quotedEnd } from "./lexer";
import { blankParts, splitText } from "./split";

export interface LexicalDiagnostic {
  from: number;
  to: number;
  message: string;
  severity: "warning";
}

export const MAX_LEXICAL_DIAGNOSTICS = 100;

const special = new Uint8Array(128);
for (const c of "-/'\"$()[]") special[c.charCodeAt(0)] = 1;

const closers: Record<string, string> = { "(": ")", "[": "]" };
const openers: Record<string, string> = { ")": "(", "]": "[" };

/**
 * Unterminated literals and comments, and unbalanced brackets, in one left-to-right scan. psql lines and COPY data
 * are not SQL: an apostrophe there opens nothing.
 */
export function lexicalDiagnostics(source: string): LexicalDiagnostic[] {
  // Without a backslash or the word COPY there is neither, and the text is not split a second time.
  const text = source.includes("\\") || /copy/i.test(source) ? blankParts(source, splitText(source).skipped, false) : source;
  const out: LexicalDiagnostic[] = [];
  const add = (at: number, message: string) => {
    if (out.length < MAX_LEXICAL_DIAGNOSTICS) {
      out.push({ from: at, to: at + charWidth(text, at), message, severity: "warning" });
    }
  };
  const stack: number[] = [];
  let i = 0;
  while (i < text.length && out.length < MAX_LEXICAL_DIAGNOSTICS) {
    const code = text.charCodeAt(i);
    // Plain characters are the bulk of any text; skip them before the comparisons below.
    if (!special[code]) {
      i++;
      continue;
    }
    const c = text[i];
    if (c === "-" && text[i + 1] === "-") {
      i = lineCommentEnd(text, i);
    } else if (c === "/" && text[i + 1] === "*") {
      const end = blockCommentEnd(text, i);
      if (end < 0) {
        add(i, "Unterminated block comment. Add */.");
        i = text.length;
      } else i = end;
    } else if (c === "'" || c === '"') {
      const end = quotedEnd(text, i);
      if (end < 0) {
        add(i, c === "'" ? "Unterminated string literal." : "Unterminated quoted identifier.");
        i = text.length;
      } else i = end;
    } else if (c === "$") {
      const tag = dollarTagAt(text, i);
      if (tag === null) {
        i++;
        continue;
      }
      const close = text.indexOf(tag, i + tag.length);
      if (close < 0) {
        add(i, `Unterminated dollar-quoted string. Add ${tag}.`);
        return out.sort((a, b) => a.from - b.from);
      }
      i = close + tag.length;
    } else if (c === "(" || c === "[") {
      stack.push(i);
      i++;
    } else if (c === ")" || c === "]") {
      const top = stack[stack.length - 1];
      if (top !== undefined && text[top] === openers[c]) stack.pop();
      else add(i, `Unexpected closing ${c}.`);
      i++;
    } else {
      i++;
    }
  }
  for (const at of stack) {
    if (out.length >= MAX_LEXICAL_DIAGNOSTICS) break;
    add(at, `Unclosed ${text[at]}. Add ${closers[text[at]]}.`);
  }
  return out.sort((a, b) => a.from - b.from);
}
