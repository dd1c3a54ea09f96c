// The token model of a statement, built from the editor's parse tree.
import { isFlattened, isGroupNode, leafKind, parseText, type SyntaxNode, type Tree } from "./syntax";

export interface Token {
  kind: string;
  text: string;
  from: number;
  to: number;
  children?: Token[];
}

export interface Name {
  name: string;
  quoted: boolean;
}

function convert(node: SyntaxNode, text: string, out: Token[]): void {
  if (node.type.isError || node.from === node.to) {
    for (let child = node.firstChild; child; child = child.nextSibling) convert(child, text, out);
    return;
  }
  if (isFlattened(node)) {
    for (let child = node.firstChild; child; child = child.nextSibling) convert(child, text, out);
    return;
  }
  if (isGroupNode(node)) {
    const inner: Token[] = [];
    for (let child = node.firstChild; child; child = child.nextSibling) convert(child, text, inner);
    if (inner[0]?.kind === "delimiter" && "([{".includes(inner[0].text)) inner.shift();
    const last = inner[inner.length - 1];
    if (last?.kind === "delimiter" && ")]}".includes(last.text)) inner.pop();
    out.push({ kind: "group", text: text.slice(node.from, node.to), from: node.from, to: node.to, children: inner });
    return;
  }
  const kind = leafKind(node);
  if (kind === null) {
    for (let child = node.firstChild; child; child = child.nextSibling) convert(child, text, out);
    return;
  }
  const previous = out[out.length - 1];
  // 'it''s' and "a""b" come out of the grammar as two touching pieces.
  if (
    previous &&
    previous.to === node.from &&
    previous.kind === kind &&
    (kind === "quotedIdentifier" || (kind === "string" && text[node.from] === "'" && previous.text.endsWith("'")))
  ) {
    previous.to = node.to;
    previous.text = text.slice(previous.from, node.to);
    return;
  }
  // "::" and ":=" come as two touching pieces too.
  if (previous && previous.to === node.from && previous.text === ":" && (node.name === "Punctuation" || node.name === "Operator")) {
    const joined = text.slice(previous.from, node.to);
    if (joined === "::" || joined === ":=") {
      previous.kind = "operator";
      previous.text = joined;
      previous.to = node.to;
      return;
    }
  }
  out.push({ kind, text: text.slice(node.from, node.to), from: node.from, to: node.to });
}

/** Tokens of the tree's top-level statements that overlap [from, to). */
export function tokensInRange(tree: Tree, text: string, from: number, to: number): Token[] {
  const out: Token[] = [];
  const top = tree.topNode;
  let node: SyntaxNode | null = top.childAfter(from) ?? top.childBefore(from);
  while (node && node.to > from && node.prevSibling && node.prevSibling.to > from) node = node.prevSibling;
  for (; node && node.from < to; node = node.nextSibling) {
    if (node.to <= from || node.name !== "Statement") continue;
    convert(node, text, out);
  }
  return out.filter((t) => t.from >= from && t.to <= to);
}

function shifted(tokens: Token[], offset: number): Token[] {
  return tokens.map((t) => ({
    ...t,
    from: t.from + offset,
    to: t.to + offset,
    children: t.children ? shifted(t.children, offset) : undefined,
  }));
}

/** Tokens of [from, to) parsed on its own, with positions in the whole text. */
export function parsedRangeTokens(text: string, from: number, to: number): Token[] {
  const slice = text.slice(from, to);
  return shifted(tokensInRange(parseText(slice), slice, 0, slice.length), from);
}

export function nodeTokens(node: SyntaxNode, text: string): Token[] {
  const out: Token[] = [];
  convert(node, text, out);
  return out;
}

export function isComment(token: Token): boolean {
  return token.kind === "lineComment" || token.kind === "blockComment";
}

/** Without comments and semicolons, at every depth. */
export function meaningfulTokens(tokens: Token[]): Token[] {
  return tokens
    .filter((t) => !isComment(t) && t.kind !== ";")
    .map((t) => (t.children ? { ...t, children: meaningfulTokens(t.children) } : t));
}

export function leaves(tokens: Token[]): Token[] {
  const out: Token[] = [];
  const visit = (list: Token[]) => {
    for (const t of list) {
      if (t.kind !== "group") {
        out.push(t);
        continue;
      }
      out.push({ kind: "delimiter", text: t.text[0], from: t.from, to: t.from + 1 });
      visit(t.children ?? []);
      const close = t.text[t.text.length - 1];
      if (t.text.length > 1 && ")]}".includes(close)) out.push({ kind: "delimiter", text: close, from: t.to - 1, to: t.to });
    }
  };
  visit(tokens);
  return out;
}

export function wordOf(token: Token | undefined): string {
  if (!token || token.kind === "quotedIdentifier" || token.kind === "group") return "";
  return /^[A-Za-z_]+$/.test(token.text) ? token.text.toLowerCase() : "";
}

/** FROM that belongs to IS [NOT] DISTINCT FROM. */
export function isDistinctFrom(tokens: Token[], i: number): boolean {
  return wordOf(tokens[i - 1]) === "distinct" && ["is", "not"].includes(wordOf(tokens[i - 2]));
}

export const NON_NAME_WORDS = new Set(
  (
    "select from join left right inner outer full cross natural on using as where group by having order union " +
    "intersect except all distinct limit offset fetch for with recursive materialized not only lateral into update " +
    "insert delete set values returning window when then else end case and or is null true false asc desc"
  ).split(" "),
);

export const CLAUSE_ENDING_WORDS = new Set(
  "where group having order union intersect except limit offset fetch returning window for set values conflict".split(" "),
);

const nameKinds = new Set(["identifier", "keyword", "type", "builtin"]);

export function nameOf(token: Token | undefined): Name | null {
  if (!token) return null;
  if (token.kind === "quotedIdentifier") {
    let inner = token.text.slice(1);
    if (inner.endsWith('"') && token.text.length > 1) inner = inner.slice(0, -1);
    return { name: inner.replace(/""/g, '"'), quoted: true };
  }
  if (!nameKinds.has(token.kind)) return null;
  if (NON_NAME_WORDS.has(wordOf(token))) return null;
  return { name: token.text.toLowerCase(), quoted: false };
}

export function isGroup(token: Token | undefined, open = "("): boolean {
  return token?.kind === "group" && token.text[0] === open;
}

/** Splits at top-level commas (group children are already nested). */
export function splitAtCommas(tokens: Token[]): Token[][] {
  const parts: Token[][] = [[]];
  for (const t of tokens) {
    if (t.kind === "punctuation" && t.text === ",") parts.push([]);
    else parts[parts.length - 1].push(t);
  }
  return parts;
}

/** Splits at commas outside CASE … END. */
export function splitArguments(tokens: Token[]): Token[][] {
  const parts: Token[][] = [[]];
  let depth = 0;
  for (const t of tokens) {
    const w = wordOf(t);
    if (w === "case") depth++;
    else if (w === "end" && depth > 0) depth--;
    if (depth === 0 && t.kind === "punctuation" && t.text === ",") parts.push([]);
    else parts[parts.length - 1].push(t);
  }
  return parts;
}

export function isDot(token: Token | undefined): boolean {
  return token?.kind === "." || (token?.kind === "punctuation" && token.text === ".");
}

/** A dotted name path covering the whole token list, or null. */
export function namePath(tokens: Token[]): Name[] | null {
  if (tokens.length === 0 || tokens.length % 2 === 0) return null;
  const out: Name[] = [];
  for (let i = 0; i < tokens.length; i++) {
    if (i % 2 === 1) {
      if (!isDot(tokens[i])) return null;
      continue;
    }
    const n = nameOf(tokens[i]);
    if (!n) return null;
    out.push(n);
  }
  return out;
}
