// This result's draft as the grid changes it, with the undo and redo stacks of whole drafts.
import { useCallback, useEffect, useMemo, useRef } from "react";
import { emptyDraft, pendingChangeCount, type GridDraft } from "../../records/drafts";
import { UNDO_LIMIT } from "./gridTypes";

interface History {
  undo: GridDraft[];
  redo: GridDraft[];
}

// The histories live as long as the window's remembered grid states, beside the session's drafts.
const histories = new WeakMap<object, Map<string, History>>();

function historiesOf(owner: object): Map<string, History> {
  let map = histories.get(owner);
  if (!map) {
    map = new Map();
    histories.set(owner, map);
  }
  return map;
}

function push(stack: GridDraft[], draft: GridDraft): void {
  stack.push(draft);
  if (stack.length > UNDO_LIMIT) stack.shift();
}

export function useDraftHistory(
  owner: object,
  drafts: ReadonlyMap<string, GridDraft>,
  token: string | null,
  onDraftChange: (token: string, draft: GridDraft | null) => void,
) {
  const stored = token ? drafts.get(token) : undefined;
  const draft = useMemo(() => stored ?? emptyDraft(), [stored]);
  // The draft the grid last set, ahead of the host's next render.
  const latest = useRef(draft);
  const seen = useRef(stored);
  if (seen.current !== stored) {
    seen.current = stored;
    latest.current = draft;
  }

  useEffect(() => {
    const map = historiesOf(owner);
    for (const key of map.keys()) if (key !== token && !drafts.has(key)) map.delete(key);
  }, [owner, drafts, token]);

  const history = useCallback((): History | null => {
    if (!token) return null;
    const map = historiesOf(owner);
    let entry = map.get(token);
    if (!entry) {
      entry = { undo: [], redo: [] };
      map.set(token, entry);
    }
    return entry;
  }, [owner, token]);

  const store = useCallback(
    (next: GridDraft) => {
      if (!token) return;
      latest.current = next;
      onDraftChange(token, pendingChangeCount(next) === 0 ? null : next);
    },
    [token, onDraftChange],
  );

  /** Every draft change ends here; with `record` the previous draft becomes one undo step. */
  const changeDraft = useCallback(
    (next: GridDraft, record = true, undoTo: GridDraft | null = null) => {
      const entry = history();
      const previous = undoTo ?? latest.current;
      if (record && entry && JSON.stringify(next) !== JSON.stringify(previous)) {
        push(entry.undo, previous);
        entry.redo = [];
      }
      store(next);
    },
    [history, store],
  );

  const undoRedo = useCallback(
    (redo: boolean) => {
      const entry = history();
      if (!entry) return;
      const from = redo ? entry.redo : entry.undo;
      const to = redo ? entry.undo : entry.redo;
      const popped = from.pop();
      if (!popped) return;
      push(to, latest.current);
      store(popped);
    },
    [history, store],
  );

  const clearHistory = useCallback(() => {
    if (token) historiesOf(owner).delete(token);
  }, [owner, token]);

  return { draft, latest, changeDraft, undoRedo, clearHistory };
}
