// The outline of a SQL text, for the Structure tool window (which has no editor state of its own to read it from).
import { outline, type OutlineEntry } from "./statements";
import { sqlEditorState } from "./syntax";

export function outlineOf(sql: string): OutlineEntry[] {
  return outline(sqlEditorState(sql));
}
