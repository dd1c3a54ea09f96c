// Editor states for tests whose answers come from the parse tree: the parse is finished first, so that a busy
// machine cannot leave it partial (the editor gives the parser a time budget and falls back to the text).
import { ensureSyntaxTree } from "@codemirror/language";
import type { EditorState } from "@codemirror/state";
import { sqlEditorState } from "../syntax";

const WHOLE_PARSE_MS = 60_000;

export function parsedSqlState(doc: string, anchor = 0, head = anchor): EditorState {
  const state = sqlEditorState(doc, anchor, head);
  ensureSyntaxTree(state, state.doc.length, WHOLE_PARSE_MS);
  return state;
}
