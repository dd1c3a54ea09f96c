// Paging, sorting and page sizes of the grid, on the server for a server page and locally otherwise.
import type { LocalDirection, LocalSortKey, PageSize } from "../localRows";
import type { GridFilter, GridSort } from "../../records/queryResult";
import type { GridModel } from "./gridModel";
import { EMPTY_SELECTION } from "./gridSelection";
import { LOCAL_PAGE_LIMIT, SERVER_PAGE_LIMIT, type PageRequest } from "./gridTypes";

const toServer = (keys: LocalSortKey[]): GridSort[] =>
  keys.map((key) => ({ column: key.column, direction: key.direction === "ascending" ? "asc" : "desc" }));

export function useGridPaging(model: GridModel) {
  const { state, props, serverPage } = model;

  const clearLocalSelection = () => state.setSelection(EMPTY_SELECTION);

  const loadServerPage = async (request: Omit<PageRequest, "filters"> & { filters?: GridFilter[] }) => {
    if (!props.onPageRequest || model.serverBlocked || !serverPage) return;
    state.setBusy(true);
    state.setError("");
    state.setOverlays((current) => ({ ...current, editor: null }));
    try {
      await props.onPageRequest({ ...request, filters: request.filters ?? serverPage.filters ?? [] });
      state.setSelection(EMPTY_SELECTION);
    } catch (error) {
      state.setError(error instanceof Error ? error.message : String(error));
    } finally {
      state.setBusy(false);
    }
  };

  const applySort = (column: number, direction: LocalDirection | null, add: boolean) => {
    const current = model.activeSort;
    let keys: LocalSortKey[];
    if (direction === null) keys = current.filter((key) => key.column !== column);
    else if (!add) keys = [{ column, direction }];
    else if (current.some((key) => key.column === column)) keys = current.map((key) => (key.column === column ? { column, direction } : key));
    else keys = [...current, { column, direction }];
    if (serverPage) {
      void loadServerPage({ offset: 0, limit: serverPage.limit, sort: toServer(keys) });
      return;
    }
    clearLocalSelection();
    state.setSort(keys);
    state.setResultPage(0);
  };

  /** A header click cycles none → ascending → descending → none; Shift adds instead of replacing. */
  const headerSort = (column: number, add: boolean) => {
    const key = model.activeSort.find((entry) => entry.column === column);
    const next: LocalDirection | null = !key ? "ascending" : key.direction === "ascending" ? "descending" : null;
    applySort(column, next, add);
  };

  const goToPage = (page: number) => {
    if (serverPage) {
      void loadServerPage({ offset: page * serverPage.limit, limit: serverPage.limit, sort: serverPage.sort });
      return;
    }
    clearLocalSelection();
    state.setResultPage(page);
  };

  const reload = () => {
    if (serverPage) void loadServerPage({ offset: serverPage.offset, limit: serverPage.limit, sort: serverPage.sort });
  };

  const applyPageSize = (size: PageSize) => {
    if (serverPage) {
      if (typeof size === "number") void loadServerPage({ offset: 0, limit: size, sort: serverPage.sort });
      return;
    }
    clearLocalSelection();
    state.setPageSize(size);
    state.setResultPage(0);
    state.setOverlays((current) => ({ ...current, editor: null }));
  };

  const changePageSize = (choice: string) => {
    if (choice === "custom") {
      state.setOverlays((current) => ({ ...current, pageSizeForm: true }));
      return;
    }
    applyPageSize(choice === "all" ? "all" : Number(choice));
  };

  /** The custom size form: only a safe integer within the range applies. */
  const applyCustomPageSize = (text: string): boolean => {
    const size = Number(text);
    const max = serverPage ? SERVER_PAGE_LIMIT : LOCAL_PAGE_LIMIT;
    if (text.trim() === "" || !Number.isSafeInteger(size) || size < 1 || size > max) return false;
    state.setOverlays((current) => ({ ...current, pageSizeForm: false }));
    applyPageSize(size);
    return true;
  };

  const clearSort = () => {
    if (serverPage) {
      void loadServerPage({ offset: 0, limit: serverPage.limit, sort: [] });
      return;
    }
    clearLocalSelection();
    state.setSort([]);
    state.setResultPage(0);
  };

  /** The filter dialog sends its conditions straight to the host; the dialog shows a failure itself. */
  const applyFilters = async (filters: GridFilter[]) => {
    if (!props.onPageRequest || !serverPage) return;
    await props.onPageRequest({ offset: 0, limit: serverPage.limit, sort: serverPage.sort, filters });
    state.setSelection(EMPTY_SELECTION);
  };

  const clearFilters = () => {
    if (serverPage) void loadServerPage({ offset: 0, limit: serverPage.limit, sort: serverPage.sort, filters: [] });
  };

  return { loadServerPage, applySort, headerSort, goToPage, reload, changePageSize, applyCustomPageSize, clearSort, applyFilters, clearFilters };
}

export type GridPaging = ReturnType<typeof useGridPaging>;
