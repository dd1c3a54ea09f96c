// The window's data-source controller: one set of flows per window, always acting on the latest render's state.

import { useEffect, useMemo, useRef } from "react";
import type { SchemaInfo } from "../sql/catalog";
import { lazyModule } from "../common/lazyModule";
import { createDataSources, type DataSources } from "./dataSourcesController";
import type { SourcesWindow } from "./sourcesWindow";

/** Quiet time after the last change of the tab's text, source or catalog before missing details are asked for. */
export const DETAIL_DELAY_MS = 180;

// Reading the tables a text names takes the SQL parser, which the first render does without.
const detailsForSql = lazyModule(() => import("../sql/detailsForSql"));

export function useDataSources(window: SourcesWindow): DataSources {
  const latest = useRef(window);
  latest.current = window;
  return useMemo(() => createDataSources(() => latest.current), []);
}

/** Loads the details a partial catalog lacks for the tables and schemas the active tab's text names. */
export function useAutomaticDetails(
  dataSources: DataSources,
  tab: { sql: string; sourceId: string | null; catalog: SchemaInfo | null; enabled: boolean },
) {
  const { sql, sourceId, catalog, enabled } = tab;
  useEffect(() => {
    if (!enabled || !sourceId || !catalog || catalog.catalog?.complete !== false) return;
    let live = true;
    const timer = setTimeout(() => {
      void detailsForSql.load().then(({ detailRequestForSql }) => {
        const request = live ? detailRequestForSql(sql, catalog) : null;
        if (request) void dataSources.loadCatalogDetails(sourceId, request);
      }, () => undefined); // a chunk that failed to load is asked for again on the next change
    }, DETAIL_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [dataSources, sql, sourceId, catalog, enabled]);
}
