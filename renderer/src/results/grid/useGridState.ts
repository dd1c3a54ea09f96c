// The grid's own state: the view state remembered per result, the selection, the overlays and the busy mark.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import type { Extractor, ReadRows } from "../delimitedText";
import type { LocalSortKey, PageSize } from "../localRows";
import type { StatementResult } from "../../records/queryResult";
import { EMPTY_SELECTION, type Selection } from "./gridSelection";
import type { CellEditor, GridViewState } from "./gridTypes";

export interface ImportPreview {
  statement: StatementResult;
  text: string;
  delimiter: string;
  mapping: number[];
  fileName: string | null;
  /** Rows the grid copied itself, used instead of reading the text. */
  copied: ReadRows | null;
  target: { available: number; row(i: number): string } | null;
}

export interface MenuAt {
  x: number;
  y: number;
  column?: number;
}

export interface Overlays {
  cellMenu: MenuAt | null;
  headerMenu: MenuAt | null;
  editor: CellEditor | null;
  dialog: CellEditor | null;
  viewer: { title: string; text: string } | null;
  importPreview: ImportPreview | null;
  filterOpen: boolean;
  exportOpen: boolean;
  pageSizeForm: boolean;
}

export const NO_OVERLAYS: Overlays = {
  cellMenu: null,
  headerMenu: null,
  editor: null,
  dialog: null,
  viewer: null,
  importPreview: null,
  filterOpen: false,
  exportOpen: false,
  pageSizeForm: false,
};

function usable(entry: GridViewState | undefined, statement: StatementResult): entry is GridViewState {
  return entry !== undefined && JSON.stringify(entry.statement.columns) === JSON.stringify(statement.columns);
}

/** State restored from the remembered entry on mount and written back on unmount. */
export function useGridState(statement: StatementResult, sessionId: string, sessions: Map<string, GridViewState>, defaultPageSize: number) {
  const [initial] = useState(() => {
    const entry = sessions.get(sessionId);
    return usable(entry, statement) ? entry : null;
  });
  const sameStatement = initial?.statement === statement;
  const [copyFormat, setCopyFormat] = useState<Extractor>(initial?.copyFormat ?? "tsv");
  const [search, setSearch] = useState(initial?.search ?? "");
  const [resultPage, setResultPage] = useState(initial?.resultPage ?? 0);
  const [pageSize, setPageSize] = useState<PageSize>(initial?.pageSize ?? (defaultPageSize || 100));
  const [sort, setSort] = useState<LocalSortKey[]>(initial?.sort ?? []);
  const [hiddenColumns, setHiddenColumns] = useState<ReadonlySet<number>>(initial?.hiddenColumns ?? new Set());
  const [inspectorOpen, setInspectorOpen] = useState(initial?.inspectorOpen ?? false);
  const [selection, setSelection] = useState<Selection>(sameStatement && initial ? pickSelection(initial) : EMPTY_SELECTION);
  const [error, setErrorState] = useState(sameStatement && initial ? initial.error : "");
  const [overlays, setOverlays] = useState<Overlays>(NO_OVERLAYS);
  const [busy, setBusyState] = useState(false);
  const busyRef = useRef(false);
  const remembered = useRef({ viewportKey: initial?.viewportKey ?? "", scrollTop: initial?.scrollTop ?? 0, scrollLeft: initial?.scrollLeft ?? 0 });
  const scroll = useRef({ top: remembered.current.scrollTop, left: remembered.current.scrollLeft, viewportKey: "" });

  const setBusy = useCallback((value: boolean) => {
    busyRef.current = value;
    setBusyState(value);
  }, []);

  const snapshot = (): GridViewState => ({
    statement,
    copyFormat,
    search,
    resultPage,
    pageSize,
    sort,
    hiddenColumns,
    ...selection,
    error,
    inspectorOpen,
    viewportKey: scroll.current.viewportKey,
    scrollTop: scroll.current.top,
    scrollLeft: scroll.current.left,
  });
  const latest = useRef(snapshot);
  latest.current = snapshot;

  const setError = useCallback(
    (message: string) => {
      setErrorState(message);
      const entry = sessions.get(sessionId);
      if (entry) sessions.set(sessionId, { ...entry, error: message });
    },
    [sessions, sessionId],
  );

  useEffect(() => () => void sessions.set(sessionId, latest.current()), [sessions, sessionId]);

  // A new page or a refreshed result drops the overlays and the selection.
  const shown = useRef(statement);
  useLayoutEffect(() => {
    if (shown.current === statement) return;
    shown.current = statement;
    setOverlays(NO_OVERLAYS);
    setSelection(EMPTY_SELECTION);
    setErrorState("");
  }, [statement]);

  return {
    copyFormat, setCopyFormat, search, setSearch, resultPage, setResultPage, pageSize, setPageSize, sort, setSort,
    hiddenColumns, setHiddenColumns, inspectorOpen, setInspectorOpen, selection, setSelection, error, setError,
    overlays, setOverlays, busy, busyRef, setBusy, remembered, scroll,
  };
}

function pickSelection(entry: GridViewState): Selection {
  const { mode, cell, cellAnchor, columnSelection, selected, selectionAnchor } = entry;
  return { mode, cell, cellAnchor, columnSelection, selected, selectionAnchor };
}

export type GridState = ReturnType<typeof useGridState>;
