// Loading and caching each data source's catalog: summaries, single tables, missing details and the console's own refresh.

import type { AppErrorRecord } from "../bridge/callCommand";
import { commands } from "../api/commands";
import type { SessionController } from "../sessions/sessionController";
import type { SchemaInfo, TableInfo } from "../sql/catalog";
import { catalogDetailRequest, mergeCatalogDetails, type CatalogRelation, type DetailRequest } from "../sql/partialCatalog";
import { connectionIdentityKey, connectionTargetKey, storedTargetMatches } from "../records/connectionTarget";
import { connectionErrorText, isBlockingImportedSource } from "../records/connectionSettings";
import type { ConnectionConfig, ImportedSource } from "../records/sourceRecords";
import type { PendingSourceRequest, SourceRequestKind } from "./sourcesGroup";
import type { SourcesWindow } from "./sourcesWindow";

export const SERVICE_TRY_RECONNECTING = "Could not reach the database service. Try reconnecting.";
export const DETAILS_FAILED = "Database details could not be loaded. Refresh this data source to retry.";

export interface FailureRoutes {
  navigationFailure(error: AppErrorRecord, source: ImportedSource, kind: SourceRequestKind, table?: CatalogRelation | null): void;
  reviewSourceSettings(source: ImportedSource, pending?: PendingSourceRequest | null): void;
}

const sameIdentity = (session: SessionController, config: ConnectionConfig) => {
  const connected = session.targetConfig();
  return connected !== null && connectionIdentityKey(connected) === connectionIdentityKey(config);
};

/** Sessions connected to this source's server, database, user and tunnel. */
export function consolesOn(win: SourcesWindow, source: ImportedSource): SessionController[] {
  return win.sessions().filter((session) => session.connection && session.profileIdRef.current === source.id && sameIdentity(session, source.config));
}

function replaceTable(schema: SchemaInfo, relation: CatalogRelation, table: TableInfo | null): SchemaInfo {
  const others = schema.tables.filter((item) => item.schema !== relation.schema || item.name !== relation.name);
  return { ...schema, tables: table ? [...others, table] : others };
}

export function createCatalogLoads(get: () => SourcesWindow, routes: FailureRoutes) {
  const profile = (id: string) => get().sources.latest.current.profiles.find((source) => source.id === id) ?? null;
  const targetOf = (id: string) => {
    const source = profile(id);
    return source ? connectionTargetKey(source.config) : null;
  };

  /** Caches a schema for a source; with the key its load started with, only while the source still has it. */
  const cacheSchema = (sourceId: string, schema: SchemaInfo, startedWith?: string) => {
    const target = targetOf(sourceId);
    if (target === null || (startedWith !== undefined && startedWith !== target)) return;
    get().sources.update((state) => ({
      catalogVersions: { ...state.catalogVersions, [sourceId]: (state.catalogVersions[sourceId] ?? 0) + 1 },
      catalogErrors: Object.fromEntries(Object.entries(state.catalogErrors).filter(([key]) => !key.startsWith(`${sourceId}:`))),
      schemaCache: { ...state.schemaCache, [sourceId]: { target, schema } },
    }));
  };

  const refreshSchema = async (sourceId: string | null, full = false) => {
    const win = get();
    const session = win.activeSession();
    const generation = win.generation();
    const target = session.target.current;
    const source = sourceId ? profile(sourceId) : null;
    const key = source && sameIdentity(session, source.config) ? connectionTargetKey(source.config) : undefined;
    session.set("refreshing", true);
    win.setStatusError("");
    session.lastSchemaFailure.current = null;
    try {
      const reply = await session.api.schema({ mode: full ? "full" : "summary" });
      if (get().generation() !== generation || session.target.current !== target) return;
      if (reply.ok) {
        session.set("metadata", reply.value);
        if (source && key) cacheSchema(source.id, reply.value, key);
      } else {
        session.lastSchemaFailure.current = reply.error;
        get().setStatusError(connectionErrorText(reply.error, source?.config ?? session.targetConfig()));
      }
    } catch {
      if (get().generation() !== generation) return;
      session.lastSchemaFailure.current = { message: SERVICE_TRY_RECONNECTING };
      get().setStatusError(SERVICE_TRY_RECONNECTING);
    } finally {
      session.set("refreshing", false);
    }
  };

  // The refusals shared by a summary load and a single-table load; false when the load may not start.
  const mayLoad = (source: ImportedSource | null): source is ImportedSource => {
    const win = get();
    if (!source || win.sources.sourceLoads.has(source.id) || win.projectOperation() || win.closing() || !win.ready()) return false;
    return !win.sessions().some((session) => session.profileIdRef.current === source.id && session.catalogDirty);
  };

  // Marks the source as loading for the run of `load`. A project restore drops every mark: a load that outlives it
  // leaves the new project's marks (perhaps a load of a source with the same id) alone.
  const loading = async <T>(source: ImportedSource, load: () => Promise<T>): Promise<T> => {
    const { sources } = get();
    const generation = get().generation();
    sources.sourceLoads.add(source.id);
    sources.update((state) => {
      const sourceErrors = { ...state.sourceErrors };
      delete sourceErrors[source.id];
      return { loadingSources: [...state.loadingSources, source.id], sourceErrors };
    });
    get().setStatusError("");
    try {
      return await load();
    } finally {
      if (get().generation() === generation) {
        sources.sourceLoads.delete(source.id);
        sources.update((state) => ({ loadingSources: state.loadingSources.filter((id) => id !== source.id) }));
      }
    }
  };

  const configFor = async (source: ImportedSource, config?: ConnectionConfig): Promise<ConnectionConfig | null> => {
    if (config) return config;
    const { credentials } = get();
    return (await credentials.ensureCredentials(source)) ? credentials.sourceConfig(source) : null;
  };

  const introspectSource = async (sourceId: string, force = false, config?: ConnectionConfig): Promise<boolean> => {
    const source = profile(sourceId);
    if (!mayLoad(source)) return false;
    const cached = get().sources.latest.current.schemaCache[sourceId];
    if (!force && cached && !cached.schema.catalog?.stale && storedTargetMatches(cached.target, source.config)) return true;
    if (isBlockingImportedSource(source)) {
      routes.reviewSourceSettings(source, { sourceId, kind: "introspect" });
      return false;
    }
    const generation = get().generation();
    const key = connectionTargetKey(source.config);
    return loading(source, async () => {
      const settings = await configFor(source, config);
      if (!settings) return false;
      const reply = await commands.introspectSource(settings, { mode: "summary" });
      if (get().generation() !== generation || targetOf(sourceId) !== key) return false;
      if (!reply.ok) {
        routes.navigationFailure(reply.error, source, "introspect");
        return false;
      }
      const schema = reply.value;
      cacheSchema(sourceId, schema, key);
      const active = get().activeSession();
      if (active.connection && active.profileIdRef.current === sourceId && sameIdentity(active, source.config)) {
        const own = active.metadata?.searchPath;
        active.set("metadata", own ? { ...schema, searchPath: own } : schema);
      }
      return true;
    });
  };

  const loadCatalogDetails = async (sourceId: string, request: DetailRequest, force = false): Promise<void> => {
    if (request.mode !== "details") return;
    const win = get();
    const { sources } = win;
    const source = profile(sourceId);
    const cachedOk = (state = sources.latest.current) => {
      const cached = state.schemaCache[sourceId];
      const current = profile(sourceId);
      return current && !isBlockingImportedSource(current) && cached && !cached.schema.catalog?.stale && storedTargetMatches(cached.target, current.config)
        ? cached
        : null;
    };
    if (!win.ready() || win.projectOperation() || win.closing() || !source || isBlockingImportedSource(source) || !cachedOk()) return;
    const version = (sources.latest.current.catalogVersions[sourceId] ?? 0) + (force ? 1 : 0);
    if (force) sources.update((state) => ({ catalogVersions: { ...state.catalogVersions, [sourceId]: version } }));
    const key = `${sourceId}:${version}:${JSON.stringify(request)}`;
    if (sources.latest.current.catalogErrors[key] && !force) return;
    if (force) {
      sources.update((state) => {
        const catalogErrors = { ...state.catalogErrors };
        delete catalogErrors[key];
        return { catalogErrors };
      });
    }
    const generation = win.generation();
    const target = connectionTargetKey(source.config);
    const valid = () =>
      get().generation() === generation &&
      (sources.latest.current.catalogVersions[sourceId] ?? 0) === version &&
      targetOf(sourceId) === target &&
      cachedOk() !== null;
    const recordError = (message: string) =>
      sources.update((state) => ({ catalogErrors: { ...state.catalogErrors, [key]: { sourceId, message } } }));
    await sources.catalogRequests
      .enqueue(target, String(version), JSON.stringify(request), async () => {
        const cached = cachedOk();
        if (!valid() || !cached) return;
        const wanted = force ? request : catalogDetailRequest(cached.schema, request.tables, request.schemas);
        if (!wanted) return;
        sources.update((state) => ({ catalogLoading: { ...state.catalogLoading, [key]: { sourceId, request: wanted } } }));
        try {
          const current = profile(sourceId);
          const settings = current && (await configFor(current));
          if (!settings || get().generation() !== generation) return;
          const reply = await commands.introspectSource(settings, wanted);
          if (get().generation() !== generation) return;
          if (!reply.ok) {
            recordError(connectionErrorText(reply.error, settings));
            return;
          }
          const details = reply.value;
          const latest = cachedOk();
          if (valid() && latest) {
            sources.update((state) => ({
              schemaCache: { ...state.schemaCache, [sourceId]: { ...latest, schema: mergeCatalogDetails(latest.schema, details) } },
            }));
          }
          for (const session of consolesOn(get(), current)) {
            if (session.metadata) session.set("metadata", mergeCatalogDetails(session.metadata, details));
          }
        } catch {
          if (get().generation() === generation) recordError(DETAILS_FAILED);
        } finally {
          // After a project restore the key may name the new project's load of the same source and version.
          if (get().generation() === generation) {
            sources.update((state) => {
              const catalogLoading = { ...state.catalogLoading };
              delete catalogLoading[key];
              return { catalogLoading };
            });
          }
        }
      })
      .catch(() => undefined);
  };

  const refreshObject = async (table: CatalogRelation, sourceId: string, config?: ConnectionConfig): Promise<boolean> => {
    const cached = get().sources.latest.current.schemaCache[sourceId];
    if (cached?.schema.catalog) {
      await loadCatalogDetails(sourceId, { mode: "details", tables: [table], schemas: [] }, true);
      return true;
    }
    const source = profile(sourceId);
    if (!mayLoad(source)) return false;
    if (isBlockingImportedSource(source)) {
      routes.reviewSourceSettings(source, { sourceId, kind: "object", table });
      return false;
    }
    const generation = get().generation();
    const key = connectionTargetKey(source.config);
    return loading(source, async () => {
      const settings = await configFor(source, config);
      if (!settings) return false;
      const reply = await commands.introspectTable(settings, table.schema, table.name);
      if (get().generation() !== generation || targetOf(sourceId) !== key) return false;
      if (!reply.ok) {
        routes.navigationFailure(reply.error, source, "object", table);
        return false;
      }
      const info = (reply.value) ?? null;
      const { sources } = get();
      const current = sources.latest.current.schemaCache[sourceId];
      if (current && storedTargetMatches(current.target, source.config)) {
        sources.update((state) => ({ schemaCache: { ...state.schemaCache, [sourceId]: { ...current, schema: replaceTable(current.schema, table, info) } } }));
      }
      const active = get().activeSession();
      if (active.connection && active.metadata && active.profileIdRef.current === sourceId && sameIdentity(active, source.config)) {
        active.set("metadata", replaceTable(active.metadata, table, info));
      }
      sources.update((state) => {
        const sourceErrors = { ...state.sourceErrors };
        delete sourceErrors[sourceId];
        return { sourceErrors };
      });
      get().setStatusError("");
      return true;
    });
  };

  return { cacheSchema, refreshSchema, introspectSource, refreshObject, loadCatalogDetails };
}

export type CatalogLoads = ReturnType<typeof createCatalogLoads>;
