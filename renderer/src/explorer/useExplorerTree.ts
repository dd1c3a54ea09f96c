// The Database Explorer's controller: its tree state, search, loading on demand, reveal and persistence.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { defaultStorage, type KeyValueStorage } from "../preferences/storage";
import type { SchemaInfo } from "../sql/catalog";
import type { DetailRequest } from "../sql/partialCatalog";
import { collapseAll, expandAll, initializeSource, openConnectedGroup, reveal, toggleRow, type RevealRequest } from "./expansion";
import { detailLoads, pendingCatalogWork, type CatalogLoad } from "./loads";
import { buildExplorerTree, lazyRowIndex, prepareSearch, rehearseSearch, type BuiltTree, selectedRowPosition, selectionChain, type ExplorerRow } from "./rows";
import { explorerCatalogs, explorerSources, SESSION_SOURCE_ID, type ExplorerConnection, type ExplorerDataSource, type ExplorerSource } from "./sources";
import {
  loadTreeState,
  loadViewOptions,
  saveTreeState,
  saveViewOptions,
  type ExpansionState,
  type ViewOptions,
} from "./treeState";

/** How long scrolling must rest before the position is stored. */
export const SCROLL_SAVE_DELAY_MS = 150;

export interface ExplorerTreeInput {
  projectId: string;
  dataSources: readonly ExplorerDataSource[];
  /** The data source the console is connected to, with its live connection. */
  connection: ExplorerConnection | null;
  connectedProfileId: string | null;
  consoleCatalog: SchemaInfo | null;
  catalogs: Readonly<Record<string, SchemaInfo | undefined>>;
  catalogLoading: Readonly<Record<string, CatalogLoad>>;
  loadingSources: readonly string[];
  reveal: RevealRequest | null;
  storage?: KeyValueStorage;
  loadCatalogDetails(sourceId: string, request: DetailRequest, force?: boolean): void;
  /** Loads a source's summary catalog; forced reloads a cached one. */
  loadSource(sourceId: string, force: boolean): void;
}

export interface SearchState {
  shown: boolean;
  text: string;
  /** Asks the field to select its text once it has focus. */
  selectText: boolean;
}

const HIDDEN_SEARCH: SearchState = { shown: false, text: "", selectText: false };

export function useExplorerTree(input: ExplorerTreeInput) {
  const storage = input.storage ?? defaultStorage();
  const { projectId } = input;
  const [stored] = useState(() => loadTreeState(storage, projectId));
  const [expansion, setExpansionState] = useState<ExpansionState>(stored);
  const expansionRef = useRef(expansion);
  const scrollTop = useRef(stored.scrollTop);
  const [options, setOptions] = useState<ViewOptions>(() => loadViewOptions(storage, projectId));
  const [search, setSearch] = useState<SearchState>(HIDDEN_SEARCH);
  const rememberedSelection = useRef<string | null>(null);
  const expandAllMarks = useRef(new Set<string>());
  const reloadedStale = useRef(new WeakSet<SchemaInfo>());
  const handledReveals = useRef(new Set<string>());
  const [focusRequest, setFocusRequest] = useState<{ key: string; id: number } | null>(null);
  const latest = useRef(input);
  latest.current = input;

  const setExpansion = useCallback((change: (state: ExpansionState) => ExpansionState) => {
    const next = change(expansionRef.current);
    if (next === expansionRef.current) return;
    expansionRef.current = next;
    setExpansionState(next);
  }, []);

  const sources = useMemo(
    () => explorerSources(input.dataSources, input.connection, input.connectedProfileId),
    [input.dataSources, input.connection, input.connectedProfileId],
  );
  const catalogs = useMemo(
    () => explorerCatalogs(input.catalogs, input.consoleCatalog, input.connectedProfileId),
    [input.catalogs, input.consoleCatalog, input.connectedProfileId],
  );
  const loads = useMemo(() => detailLoads(input.catalogLoading), [input.catalogLoading]);
  const loadingSources = useMemo(() => new Set(input.loadingSources), [input.loadingSources]);

  // Each build starts from the last one, which a key that finds the same objects answers as it is.
  const lastTree = useRef<BuiltTree | null>(null);
  const { rows } = useMemo(() => {
    const tree = buildExplorerTree(
      {
        sources,
        catalogs,
        expansion,
        options,
        search: search.shown ? search.text : "",
        loadingSources,
        loadingTables: loads.tables,
        loadingSchemas: loads.schemas,
      },
      lastTree.current,
    );
    lastTree.current = tree;
    return tree;
  }, [sources, catalogs, expansion, options, search.shown, search.text, loadingSources, loads]);
  // The names are lowered just after the field is drawn, and a build for a one-letter text is made and dropped, so
  // that the first key neither waits for the names nor runs the search's code for the first time over every table.
  useEffect(() => {
    if (!search.shown) return;
    const timer = setTimeout(() => {
      for (const catalog of Object.values(catalogs)) if (catalog) prepareSearch(catalog);
      const last = lastTree.current;
      if (last && last.input.search === "") rehearseSearch(last.input);
    }, 0);
    return () => clearTimeout(timer);
  }, [search.shown, catalogs]);
  const rowIndex = useMemo(() => lazyRowIndex(rows), [rows]);
  const selectedIndex = useMemo(() => selectedRowPosition(rows, expansion.selection), [rows, expansion.selection]);
  const selectedRow = selectedIndex >= 0 ? rows.at(selectedIndex) ?? null : null;
  const selectedKey = selectedRow?.key ?? null;

  // First sight of each catalog, and the connected source's server group.
  useEffect(() => {
    setExpansion((state) => {
      let next = state;
      for (const source of sources) {
        const catalog = catalogs[source.id];
        if (!catalog || next.initialized.has(source.id)) continue;
        next = initializeSource(next, source.id, catalog, { expandAll: expandAllMarks.current.has(source.id), connected: source.active });
      }
      return openConnectedGroup(next, sources, options.servers);
    });
  }, [sources, catalogs, options.servers, setExpansion]);

  // Stale catalogs and missing details of what is open.
  useEffect(() => {
    for (const work of pendingCatalogWork(sources, catalogs, expansion, options.servers)) {
      if (work.kind === "details") {
        latest.current.loadCatalogDetails(work.sourceId, work.request);
        continue;
      }
      const catalog = catalogs[work.sourceId];
      if (!catalog || reloadedStale.current.has(catalog) || loadingSources.has(work.sourceId)) continue;
      reloadedStale.current.add(catalog);
      latest.current.loadSource(work.sourceId, true);
    }
  }, [sources, catalogs, expansion, options.servers, loadingSources]);

  // The tree state follows every change of the sets, the selection and the catalogs.
  const persist = useCallback(() => {
    saveTreeState(storage, projectId, { ...expansionRef.current, scrollTop: scrollTop.current });
  }, [storage, projectId]);
  useEffect(persist, [expansion, catalogs, persist]);
  useEffect(() => {
    const hidden = () => {
      if (document.visibilityState === "hidden") persist();
    };
    document.addEventListener("visibilitychange", hidden);
    return () => {
      document.removeEventListener("visibilitychange", hidden);
      persist();
    };
  }, [persist]);
  const scrollTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const scrolled = useCallback(
    (top: number) => {
      scrollTop.current = top;
      if (scrollTimer.current) clearTimeout(scrollTimer.current);
      scrollTimer.current = setTimeout(persist, SCROLL_SAVE_DELAY_MS);
    },
    [persist],
  );
  useEffect(() => () => {
    if (scrollTimer.current) clearTimeout(scrollTimer.current);
  }, []);

  const select = useCallback(
    (key: string) => setExpansion((state) => (state.selection[0] === key ? state : { ...state, selection: selectionChain(rows, key, rowIndex) })),
    [rows, rowIndex, setExpansion],
  );

  const sourceNeedsLoad = useCallback(
    (sourceId: string) => {
      if (sourceId === SESSION_SOURCE_ID) return false;
      const catalog = catalogs[sourceId];
      return !catalog || catalog.catalog?.stale === true;
    },
    [catalogs],
  );

  const toggle = useCallback(
    (row: ExplorerRow, open = !row.expanded) => {
      if (!row.expandable) return;
      setExpansion((state) => toggleRow(state, row, open));
      if (!open) return;
      if ((row.kind === "source" || row.kind === "database") && sourceNeedsLoad(row.sourceId)) {
        latest.current.loadSource(row.sourceId, catalogs[row.sourceId] !== undefined);
      }
    },
    [catalogs, setExpansion, sourceNeedsLoad],
  );

  const expandEverything = useCallback(() => {
    for (const source of sources) {
      expandAllMarks.current.add(source.id);
      if (!catalogs[source.id] && source.id !== SESSION_SOURCE_ID) latest.current.loadSource(source.id, false);
    }
    setExpansion((state) => expandAll(state, sources, catalogs));
  }, [sources, catalogs, setExpansion]);

  const collapseEverything = useCallback(() => {
    expandAllMarks.current.clear();
    setExpansion((state) => collapseAll(state, sources));
  }, [sources, setExpansion]);

  const beginSearch = useCallback(
    (text: string, selectText = false) => {
      if (rememberedSelection.current === null) rememberedSelection.current = selectedKey ?? "";
      setSearch({ shown: true, text, selectText });
    },
    [selectedKey],
  );

  /** Ends the search: the selected (or remembered) row shows in the full tree, with focus. */
  const endSearch = useCallback(() => {
    const key = selectedKey ?? rememberedSelection.current ?? "";
    rememberedSelection.current = null;
    if (key) {
      const chain = selectionChain(rows, key, rowIndex);
      setExpansion((state) => {
        let next: ExpansionState = { ...state, selection: chain };
        for (const ancestor of chain.slice(1)) {
          const row = rows.at(rowIndex.get(ancestor) ?? -1);
          if (row) next = toggleRow(next, row, true);
        }
        return next;
      });
      setFocusRequest({ key, id: Date.now() });
    }
    setSearch(HIDDEN_SEARCH);
  }, [rows, rowIndex, selectedKey, setExpansion]);

  const setOption = useCallback(
    (option: keyof ViewOptions, value: boolean) => {
      setOptions((current) => {
        const next = { ...current, [option]: value };
        saveViewOptions(storage, projectId, next);
        return next;
      });
    },
    [storage, projectId],
  );

  // A reveal request from navigation, once per project and request id.
  useEffect(() => {
    const request = input.reveal;
    if (!request) return;
    const id = `${projectId}\u0000${String(request.requestId)}`;
    if (handledReveals.current.has(id)) return;
    handledReveals.current.add(id);
    const result = reveal(expansionRef.current, request, sources, catalogs, options.servers);
    if (!result) return;
    rememberedSelection.current = null;
    setSearch(HIDDEN_SEARCH);
    setExpansion(() => result.expansion);
    setFocusRequest({ key: result.key, id: Date.now() });
  }, [input.reveal, projectId, sources, catalogs, options.servers, setExpansion]);

  return {
    sources,
    catalogs,
    rows,
    selectedKey,
    selectedIndex,
    selectedRow,
    rowIndex,
    expansion,
    options,
    setOption,
    search,
    setSearchText: (text: string) => setSearch((current) => ({ ...current, text, selectText: false })),
    beginSearch,
    endSearch,
    select,
    toggle,
    expandEverything,
    collapseEverything,
    storedScrollTop: stored.scrollTop,
    scrolled,
    focusRequest,
    sourceOf: (id: string): ExplorerSource | undefined => sources.find((source) => source.id === id),
  };
}

export type ExplorerTree = ReturnType<typeof useExplorerTree>;
