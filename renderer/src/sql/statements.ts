// The statements of an editor document: the one at the caret, what Run executes, the run button, the outline.
import type { EditorState, Text } from "@codemirror/state";
import { lexicalDiagnostics, type LexicalDiagnostic } from "./diagnostics";
import { documentText } from "./documentText";
import { isWhiteSpace } from "./lexer";
import type { RunSummary } from "./runButton";
import { splitStatementsText, type StatementRange } from "./split";
import { indexedStatements } from "./statementIndex";
import { currentTree, editorTree, isCommentNode, type SyntaxNode, type Tree } from "./syntax";

export type { StatementRange } from "./split";

export interface RunTarget {
  sql: string;
  offset: number;
}

export interface DocumentAnalysis {
  tree: Tree;
  statements: StatementRange[];
  diagnostics: LexicalDiagnostic[];
}

export interface ExecutionOptions {
  current: RunTarget;
  selection: RunTarget | null;
  candidates: RunTarget[];
  statements: RunTarget[];
  script: RunTarget;
}

export interface OutlineEntry {
  offset: number;
  label: string;
}

/**
 * The parse tree is awaited at most this long; past it the text splitter answers. Kept under the
 * interface's 50 ms bound for one main-thread task.
 */
export const PARSE_BUDGET_MS = 40;
/** Past this size the tree cannot be finished within the budget anyway, so it is not waited for. */
export const LARGE_DOCUMENT = 262_144;
export const EXCERPT_LIMIT = 120;
export const OUTLINE_LABEL_LIMIT = 80;

const EMPTY_TARGET: RunTarget = { sql: "", offset: 0 };

const analyses = new WeakMap<EditorState, DocumentAnalysis>();
const textScans = new WeakMap<Text, { text: string; diagnostics?: LexicalDiagnostic[]; statements?: StatementRange[] }>();
const summaryAnalyses = new WeakMap<Text, { key: Tree; analysis: DocumentAnalysis }>();

export function analyzeDocument(state: EditorState): DocumentAnalysis {
  const cached = analyses.get(state);
  if (cached) return cached;
  const doc = state.doc;
  const { tree, complete } = editorTree(state, doc.length > LARGE_DOCUMENT ? 0 : PARSE_BUDGET_MS);
  // What depends on the text alone is kept per document, so caret moves and repeated asks
  // on a large document do not scan it again.
  let scanned = textScans.get(doc);
  if (!scanned) {
    scanned = { text: documentText(doc) };
    textScans.set(doc, scanned);
  }
  const scan = scanned;
  // A large document keeps its ranges through edits in the editor's statement index.
  const statements = (scan.statements ??= indexedStatements(state, scan.text) ?? splitStatementsText(scan.text));
  // The lexical scan is made when someone asks for it (the run button never does).
  const analysis = {
    tree,
    statements,
    get diagnostics() {
      return (scan.diagnostics ??= lexicalDiagnostics(scan.text));
    },
  };
  if (complete) analyses.set(state, analysis);
  return analysis;
}

/** The analysis for the run button, reused per document while the parse tree stays the same. */
function summaryAnalysis(state: EditorState): DocumentAnalysis {
  const key = currentTree(state);
  const cached = summaryAnalyses.get(state.doc);
  if (cached && cached.key === key) return cached.analysis;
  const analysis = analyzeDocument(state);
  summaryAnalyses.set(state.doc, { key, analysis });
  return analysis;
}

export function statementNodeAt(state: EditorState, position: number): SyntaxNode | null {
  const { tree } = editorTree(state, PARSE_BUDGET_MS);
  for (const side of [1, -1] as const) {
    for (let node: SyntaxNode | null = tree.resolveInner(position, side); node; node = node.parent) {
      if (node.name === "Statement") return node;
    }
  }
  // White space after an unterminated statement still belongs to it (typing continues there).
  const before = tree.topNode.childBefore(position);
  if (before?.name === "Statement" && before.lastChild?.name !== ";") return before;
  return null;
}

export function statementAtCaret(state: EditorState, statements: StatementRange[]): StatementRange | null {
  const doc = state.doc;
  if (doc.length === 0) return null;
  const caret = state.selection.main.head;
  const probe = caret < doc.length ? caret : doc.length - 1;
  const p = isWhiteSpace(doc.sliceString(probe, probe + 1).charCodeAt(0)) ? caret : Math.min(caret + 1, doc.length);
  const line = doc.lineAt(p);
  const lineText = line.text;
  let s = 0;
  while (s < lineText.length && isWhiteSpace(lineText.charCodeAt(s))) s++;
  s += line.from;
  let found: StatementRange | null = null;
  if (s >= line.to) {
    for (const r of statements) if (r.from <= caret && caret <= r.to) found = r;
    return found;
  }
  for (const r of statements) {
    if (r.to >= s && (p <= s ? r.from <= s : r.from < p)) found = r;
  }
  return found;
}

export function executionTarget(state: EditorState, mode: "statement" | "all"): RunTarget {
  const text = documentText(state.doc);
  if (mode === "all") return { sql: text, offset: 0 };
  const sel = state.selection.main;
  if (!sel.empty) return { sql: text.slice(sel.from, sel.to), offset: sel.from };
  const r = statementAtCaret(state, analyzeDocument(state).statements);
  return r ? { sql: text.slice(r.from, r.to), offset: r.from } : EMPTY_TARGET;
}

const queryWords = new Set(["SELECT", "WITH", "VALUES"]);

export function enclosingQueries(state: EditorState, tree: Tree): StatementRange[] {
  const pos = state.selection.main.head;
  const doc = state.doc;
  const out: StatementRange[] = [];
  for (let node: SyntaxNode | null = tree.resolveInner(pos, 0); node; node = node.parent) {
    if (node.name !== "Parens" || !(node.from < pos && pos < node.to)) continue;
    let first = node.firstChild?.nextSibling ?? null;
    while (first && isCommentNode(first)) first = first.nextSibling;
    const last = node.lastChild;
    if (!first || !last || last.name !== ")" || first === last) continue;
    if (first.name !== "Keyword" || !queryWords.has(doc.sliceString(first.from, first.to).toUpperCase())) continue;
    out.push({ from: first.from, to: last.from });
  }
  return out;
}

/** The enclosing queries that lie inside the statement at the caret: the tree never reaches past its boundaries. */
function queriesWithin(state: EditorState, tree: Tree, statement: StatementRange | null): StatementRange[] {
  if (!statement) return [];
  return enclosingQueries(state, tree).filter((q) => q.from >= statement.from && q.to <= statement.to);
}

function lineNumber(doc: Text, at: number): number {
  return doc.lineAt(at).number;
}

function summarize(doc: Text, from: number, to: number, choose: boolean): RunSummary | null {
  const text = doc.sliceString(from, to);
  const at = (offset: number) => text.charCodeAt(offset - from);
  let start = from;
  while (start < to && isWhiteSpace(at(start))) start++;
  if (start >= to) return null;
  let end = to;
  while (end > start && isWhiteSpace(at(end - 1))) end--;
  const excerpt = text.slice(start - from, end - from).replace(/\s+/g, " ").trim().slice(0, EXCERPT_LIMIT).trim();
  return { firstLine: lineNumber(doc, start), lastLine: lineNumber(doc, end - 1), excerpt, choose };
}

export function runSummary(state: EditorState): RunSummary | null {
  const sel = state.selection.main;
  if (!sel.empty) return summarize(state.doc, sel.from, sel.to, false);
  const analysis = summaryAnalysis(state);
  const r = statementAtCaret(state, analysis.statements);
  if (!r) return null;
  const choose = analysis.statements.length > 1 || queriesWithin(state, analysis.tree, r).length > 0;
  return summarize(state.doc, r.from, r.to, choose);
}

function trimEnd(target: RunTarget): RunTarget {
  return { sql: target.sql.replace(/\s+$/u, ""), offset: target.offset };
}

export function executionOptions(state: EditorState): ExecutionOptions {
  const text = documentText(state.doc);
  const analysis = analyzeDocument(state);
  const statements = analysis.statements.map((r) => ({ sql: text.slice(r.from, r.to), offset: r.from }));
  const current = executionTarget(state, "statement");
  const script = { sql: text, offset: 0 };
  const sel = state.selection.main;
  const selection = sel.empty ? null : { sql: text.slice(sel.from, sel.to), offset: sel.from };
  let candidates: RunTarget[];
  if (selection) candidates = [selection];
  else {
    const at = statementAtCaret(state, analysis.statements);
    candidates = queriesWithin(state, analysis.tree, at).map((r) => trimEnd({ sql: text.slice(r.from, r.to), offset: r.from }));
    if (current.sql !== "") candidates.push(current);
    if (analysis.statements.length > 1) candidates.push(script);
  }
  const seen = new Set<string>();
  candidates = candidates.filter((c) => {
    const key = `${c.offset}\u0000${c.sql}`;
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
  return { current, selection, candidates, statements, script };
}

export function outline(state: EditorState): OutlineEntry[] {
  const text = documentText(state.doc);
  return analyzeDocument(state).statements.map((r) => ({
    offset: r.from,
    label: text.slice(r.from, r.to).trim().replace(/\s+/g, " ").slice(0, OUTLINE_LABEL_LIMIT),
  }));
}

/** Maps a server error position (1-based, in characters of the sent SQL) to a document offset. */
export function positionOffset(documentText: string, target: RunTarget, position: number): number | null {
  if (!Number.isInteger(position) || position < 1) return null;
  const { sql, offset } = target;
  if (offset < 0 || documentText.slice(offset, offset + sql.length) !== sql) return null;
  let at = 0;
  for (let n = 1; n < position; n++) {
    if (at >= sql.length) return null;
    const c = sql.charCodeAt(at);
    at += c >= 0xd800 && c <= 0xdbff && at + 1 < sql.length ? 2 : 1;
  }
  return offset + at;
}
