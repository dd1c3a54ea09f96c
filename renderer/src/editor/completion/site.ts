// The site at the caret: what is typed there, its qualifiers and the tokens before it; nothing inside a literal.
import { syntaxTree } from "@codemirror/language";
import type { EditorState } from "@codemirror/state";
import type { StatementAnalysis } from "../../sql/model";
import { isDot, nameOf, type Token } from "../../sql/tokens";
import type { CompletionSite } from "./candidate";

const NAME_KINDS = new Set(["identifier", "quotedIdentifier", "keyword", "type", "builtin"]);
const INSIDE_LITERAL = new Set(["String", "LineComment", "BlockComment", "Bits", "Bytes"]);

/** Inside a string, a comment or a bit or byte string nothing is offered. */
export function insideLiteral(state: EditorState, pos: number): boolean {
  const node = syntaxTree(state).resolveInner(pos, -1);
  if (!INSIDE_LITERAL.has(node.name) || node.from >= pos) return false;
  if (pos < node.to) return true;
  const text = state.sliceDoc(node.from, node.to);
  if (node.name === "LineComment") return true;
  if (node.name === "BlockComment") return !text.endsWith("*/") || text.length < 4;
  // At the end of the literal: inside only while it is still open ('it' followed by 's' is one literal).
  if (state.sliceDoc(pos, pos + 1) === "'" && text.endsWith("'")) return true;
  const quote = text.search(/['$]/);
  if (quote < 0) return false;
  if (text[quote] === "$") {
    const tag = /^\$[A-Za-z_0-9]*\$/.exec(text.slice(quote))?.[0];
    return !tag || text.length - quote < tag.length * 2 || !text.endsWith(tag);
  }
  const body = text.slice(quote);
  if (body.length < 2 || !body.endsWith("'")) return true;
  // An odd run of quotes at the end closes it; an even run is an escaped quote inside.
  let run = 0;
  for (let k = body.length - 1; k > 0 && body[k] === "'"; k--) run++;
  return run % 2 === 0;
}

export function isNameLeaf(token: Token | undefined): boolean {
  return !!token && NAME_KINDS.has(token.kind);
}

export function leafName(token: Token): string {
  return nameOf(token)?.name ?? (token.kind === "quotedIdentifier" ? token.text.slice(1, -1).replace(/""/g, '"') : token.text.toLowerCase());
}

/** What is typed at the caret; null where nothing may pop up. */
export function completionSite(state: EditorState, pos: number, explicit: boolean, analysis: StatementAnalysis): CompletionSite | null {
  if (insideLiteral(state, pos)) return null;
  const selection = state.selection.main;
  const leaves = analysis.leaves;
  let at = leaves.findIndex((t) => t.from === pos && (t.kind === "identifier" || t.kind === "quotedIdentifier"));
  if (at < 0) at = leaves.findIndex((t) => t.from < pos && pos <= t.to);
  let token = at >= 0 ? leaves[at] : undefined;
  let from = pos;
  let end = pos;
  let prefix = "";
  let quoted = false;
  let nameIndex = leaves.filter((t) => t.to <= pos).length;
  let selected = false;
  if (explicit && !selection.empty && selection.head === pos) {
    from = selection.from;
    selected = true;
    nameIndex = leaves.filter((t) => t.to <= from).length;
    token = undefined;
  } else if (token && isNameLeaf(token)) {
    nameIndex = at;
    end = token.to;
    if (token.kind === "quotedIdentifier") {
      quoted = true;
      from = token.from + 1;
      const closed = token.text.length > 1 && token.text.endsWith('"') && !(token.text.endsWith('""') && pos < token.to);
      let typed = state.sliceDoc(from, pos);
      if (pos === token.to && closed) typed = typed.slice(0, -1);
      prefix = typed.replace(/""/g, '"');
    } else {
      from = token.from;
      prefix = state.sliceDoc(from, pos);
    }
  } else {
    token = undefined;
  }
  const qualifiers: string[] = [];
  let i = nameIndex - 1;
  let nameStart = quoted ? from - 1 : from;
  while (i >= 1 && isDot(leaves[i]) && isNameLeaf(leaves[i - 1])) {
    qualifiers.unshift(leafName(leaves[i - 1]));
    nameStart = leaves[i - 1].from;
    i -= 2;
  }
  if (!explicit && prefix === "" && qualifiers.length === 0) return null;
  return {
    from,
    to: selected ? selection.to : pos,
    end: selected ? selection.to : end,
    prefix: prefix.toLocaleLowerCase(),
    quoted,
    selected,
    qualifiers,
    before: leaves.slice(0, i + 1),
    nameStart,
  };
}
