// The run target at the caret, taken 120 ms after the caret or the active tab last changed, and the run button it gives.
import { useEffect, useMemo, useRef, useState, type MutableRefObject } from "react";
import { runButton, type ExecutionBehaviour, type RunSummary } from "../sql/runButton";
import type { SqlEditorHandle } from "./SqlEditor";

/** Quiet time after a caret move before the run target is taken again. */
export const RUN_HINT_DELAY_MS = 120;

export interface CaretState {
  line: number;
  column: number;
  selected: boolean;
}

interface Hint {
  summary: RunSummary | null;
  tabId: string;
  cursor: CaretState;
}

export function useRunHint(
  editor: MutableRefObject<SqlEditorHandle | null>,
  tab: { id: string; sql: string; definition?: unknown } | null,
  cursor: CaretState,
  behaviour: ExecutionBehaviour,
  /** The editor's chunk has loaded: a hint asked before the editor was there is asked again. */
  editorReady = true,
) {
  const [hint, setHint] = useState<Hint | null>(null);
  const tabId = tab?.id ?? null;
  const definition = Boolean(tab?.definition);
  const sql = tab?.sql ?? "";
  const latest = useRef({ tabId, cursor });
  latest.current = { tabId, cursor };

  useEffect(() => {
    if (!tabId || definition) return;
    const timer = setTimeout(() => {
      const handle = editor.current;
      if (!handle) return;
      const started = performance.now();
      const summary = handle.runTargetHint();
      performance.measure("sorvel-run-hint", { start: started, end: performance.now() });
      setHint({ summary, tabId, cursor: latest.current.cursor });
    }, RUN_HINT_DELAY_MS);
    return () => clearTimeout(timer);
  }, [editor, editorReady, tabId, definition, sql, cursor.line, cursor.column, cursor.selected]);

  const current =
    hint && hint.tabId === tabId && hint.cursor.line === cursor.line && hint.cursor.column === cursor.column && hint.cursor.selected === cursor.selected
      ? hint.summary
      : null;
  // While a new hint is pending the buttons keep the tab's last one, so they do not flicker as the user types.
  const shown = current ?? (hint && hint.tabId === tabId && hint.cursor.selected === cursor.selected ? hint.summary : null);
  const button = useMemo(() => runButton(shown, cursor.selected, behaviour), [shown, cursor.selected, behaviour]);
  return {
    runLabel: button.label,
    targetLines: button.lines,
    runDescription: button.description,
    runnable: button.runnable,
    /** Explain acts on a statement at the caret or on a selection; it finds its own target when pressed. */
    statementAtCaret: shown !== null || cursor.selected,
    hasRunnableDocument: Boolean(tab && !definition && sql.trim() !== ""),
  };
}
