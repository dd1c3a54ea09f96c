// The one place that knows the code editor's SQL grammar and tree shapes.
import { PostgreSQL, sql } from "@codemirror/lang-sql";
import { ensureSyntaxTree, syntaxTree } from "@codemirror/language";
import { EditorSelection, EditorState } from "@codemirror/state";
import type { SyntaxNode, Tree, PartialParse } from "@lezer/common";
import { parsesWindow } from "./windowedLanguage";

export type { SyntaxNode, Tree };

const language = sql({ dialect: PostgreSQL, upperCaseKeywords: true });

/** An editor state holding SQL in the PostgreSQL dialect, as the console editor has it. */
export function sqlEditorState(doc: string, anchor = 0, head = anchor): EditorState {
  return EditorState.create({
    doc,
    selection: EditorSelection.single(anchor, head),
    extensions: [language],
  });
}

/** The editor's parse tree, waiting at most `budgetMs` for it; `complete` tells whether it covers the text. */
export function editorTree(state: EditorState, budgetMs: number): { tree: Tree; complete: boolean } {
  // A large document in the console editor is parsed around its viewport only; asking for the whole tree
  // would parse all of it.
  if (parsesWindow(state)) return { tree: syntaxTree(state), complete: false };
  const length = state.doc.length;
  const finished = ensureSyntaxTree(state, length, budgetMs);
  const tree = finished ?? syntaxTree(state);
  return { tree, complete: finished !== null && tree.length >= length };
}

/** The tree the editor has now, without parsing further. */
export function currentTree(state: EditorState): Tree {
  return syntaxTree(state);
}

/** Parses plain text in small slices so a caller can yield between them. */
export function startParse(text: string): PartialParse {
  return PostgreSQL.language.parser.startParse(text);
}

export function parseText(text: string): Tree {
  return PostgreSQL.language.parser.parse(text);
}

export function isCommentNode(node: SyntaxNode): boolean {
  return node.name === "LineComment" || node.name === "BlockComment";
}

export function isGroupNode(node: SyntaxNode): boolean {
  return node.name === "Parens" || node.name === "Brackets" || node.name === "Braces";
}

/** Token kinds by the grammar's node names; anything else is not a leaf of interest. */
const leafKinds: Record<string, string> = {
  Identifier: "identifier",
  QuotedIdentifier: "quotedIdentifier",
  Keyword: "keyword",
  Type: "type",
  Builtin: "builtin",
  Number: "number",
  String: "string",
  Bool: "boolean",
  Null: "null",
  Bits: "bits",
  Bytes: "bytes",
  Operator: "operator",
  Punctuation: "punctuation",
  LineComment: "lineComment",
  BlockComment: "blockComment",
  ";": ";",
  ".": ".",
  "(": "delimiter",
  ")": "delimiter",
  "[": "delimiter",
  "]": "delimiter",
  "{": "delimiter",
  "}": "delimiter",
  SpecialVar: "identifier",
};

export function leafKind(node: SyntaxNode): string | null {
  return leafKinds[node.name] ?? null;
}

export function isFlattened(node: SyntaxNode): boolean {
  return node.name === "Statement" || node.name === "CompositeIdentifier";
}
