// The requests through which the database tools are opened: each keeps the project generation and the data source's
// connection identity of its opening, so that a later call can tell whether its data source is still the same.

import type { ImportedSource } from "../records/sourceRecords";

export type DdlScope = { kind: "database" } | { kind: "schema"; schema: string } | { kind: "table"; schema: string; table: string };

export const DATABASE_SCOPE: DdlScope = Object.freeze({ kind: "database" });

export interface SchemaToolRequest {
  kind: "design" | "compare";
  generation: number;
  /** A deep copy of every data source at opening. */
  sources: ImportedSource[];
  sourceId: string;
  schema: string;
  table?: string;
}

export interface ServerMonitorRequest {
  opensDock: boolean;
  sourceId: string;
  name: string;
  readOnly: boolean;
  generation: number;
  identity: string;
}

export interface DdlExportRequest {
  sourceId: string;
  scope: DdlScope;
  generation: number;
  target: string;
}

export type PgToolMode = "backup" | "restore";

export interface PgToolRequest {
  mode: PgToolMode;
  sourceId: string;
  scope: DdlScope;
  generation: number;
  target: string;
}

/** What a check against the window needs of a request: the generation and identity it was opened with. */
export interface ToolSnapshot {
  generation: number;
  identity: string;
}

export function snapshotOf(request: { generation: number; target?: string; identity?: string }): ToolSnapshot {
  return { generation: request.generation, identity: request.target ?? request.identity ?? "" };
}
