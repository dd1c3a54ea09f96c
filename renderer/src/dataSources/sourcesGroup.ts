// The window's sources state group: its data sources, their cached catalogs and loads, and what the Data Sources dialog
// edits (the dialog and its password prompt open in the window's modal slot).

import { useCallback, useMemo, useRef, useState } from "react";
import type { SchemaInfo } from "../sql/catalog";
import { TaskLanes } from "../sql/lanes";
import type { CatalogRelation, DetailRequest } from "../sql/partialCatalog";
import type { HostKeyOffer, ManagerTab } from "./connectionForm";
import { newSourceConfig } from "../records/connectionSettings";
import type { ConnectionConfig, ImportedSource } from "../records/sourceRecords";

export interface ProjectSchemaCache {
  target: string;
  schema: SchemaInfo;
}

export type SourceRequestKind = "introspect" | "object" | "connect" | "assistant" | "definition" | "usages";

/** A request that waits for the user to fix credentials or settings. */
export interface PendingSourceRequest {
  sourceId: string;
  kind: SourceRequestKind;
  table?: CatalogRelation | null;
}

export interface SourceCredentialsPrompt extends PendingSourceRequest {
  error: string;
}

export interface SourcesState {
  profiles: ImportedSource[];
  schemaCache: Record<string, ProjectSchemaCache>;
  catalogVersions: Record<string, number>;
  catalogLoading: Record<string, { sourceId: string; request: DetailRequest }>;
  catalogErrors: Record<string, { sourceId: string; message: string }>;
  loadingSources: string[];
  sourceErrors: Record<string, string>;
  pendingSourceRequest: PendingSourceRequest | null;
  sourceSaving: boolean;
  managerInitialTab: ManagerTab;
  managerId: string | null;
  config: ConnectionConfig;
  connectError: string;
  sshHostKey: HostKeyOffer | null;
}

export function initialSourcesState(): SourcesState {
  return {
    profiles: [],
    schemaCache: {},
    catalogVersions: {},
    catalogLoading: {},
    catalogErrors: {},
    loadingSources: [],
    sourceErrors: {},
    pendingSourceRequest: null,
    sourceSaving: false,
    managerInitialTab: "general",
    managerId: null,
    config: newSourceConfig(),
    connectError: "",
    sshHostKey: null,
  };
}

/** What says whether a catalog load runs: a source's summary or single object, or missing details. */
export type CatalogLoadMarks = Pick<SourcesState, "loadingSources" | "catalogLoading">;

/** A catalog load runs: the window is busy with it (menus, the tools, project operations, close and quit). */
export function catalogLoadRunning(sources: CatalogLoadMarks): boolean {
  return sources.loadingSources.length > 0 || Object.keys(sources.catalogLoading).length > 0;
}

export type SourcesPatch = Partial<SourcesState> | ((state: SourcesState) => Partial<SourcesState>);

/** Applies a patch to the latest state; asynchronous code reads `latest` at once. */
export function patchSources(latest: { current: SourcesState }, patch: SourcesPatch): SourcesState {
  const change = typeof patch === "function" ? patch(latest.current) : patch;
  latest.current = { ...latest.current, ...change };
  return latest.current;
}

export function useSourcesGroup() {
  const latest = useRef<SourcesState>(initialSourcesState());
  const [state, setState] = useState<SourcesState>(latest.current);
  const update = useCallback((patch: SourcesPatch) => setState(patchSources(latest, patch)), []);
  const catalogRequests = useRef(new TaskLanes()).current;
  const sourceLoads = useRef(new Set<string>()).current;
  const sourceMutation = useRef(false);
  const managerRequest = useRef(0);
  const replaceProfiles = useCallback((profiles: ImportedSource[]) => update({ profiles }), [update]);
  const setConnectError = useCallback((connectError: string) => update({ connectError }), [update]);
  const setSchemaCache = useCallback(
    (schemaCache: Record<string, ProjectSchemaCache>) => update({ schemaCache }),
    [update],
  );
  // Reference views of the latest list and cache, for code that runs after an await.
  const refs = useMemo(
    () => ({
      profilesRef: { get current() { return latest.current.profiles; } },
      schemaCacheRef: { get current() { return latest.current.schemaCache; } },
    }),
    [],
  );
  return {
    ...state,
    profilesRef: refs.profilesRef,
    schemaCacheRef: refs.schemaCacheRef,
    latest,
    update,
    replaceProfiles,
    setSchemaCache,
    setConnectError,
    catalogRequests,
    sourceLoads,
    sourceMutation,
    managerRequest,
  };
}

export type SourcesGroup = ReturnType<typeof useSourcesGroup>;
