// Mounts the open schema tool (table designer or schema comparison) of the window, each dialog loaded on first use.
import { lazy } from "react";
import type { ImportedSource } from "../records/sourceRecords";
import { DialogShell } from "../ui/DialogShell";
import type { Answer } from "../api/commandMap";

const SchemaDesigner = lazy(() => import("./SchemaDesigner").then((module) => ({ default: module.SchemaDesigner })));
const SchemaCompare = lazy(() => import("./SchemaCompare").then((module) => ({ default: module.SchemaCompare })));

export interface SchemaToolRequestView {
  kind: "design" | "compare";
  sources: ImportedSource[];
  sourceId: string;
  schema: string;
  table?: string;
}

export interface SchemaToolsHostProps {
  request: SchemaToolRequestView | null;
  /** The cached schema names of a data source, for suggestions. */
  schemaNames(sourceId: string): string[];
  load(sourceId: string, schema: string): Answer<"schema_structure">;
  openSql(sql: string, sourceId: string, schema: string): void;
  close(): void;
}

export function SchemaToolsHost({ request, schemaNames, load, openSql, close }: SchemaToolsHostProps) {
  if (!request) return null;
  const source = request.sources.find((entry) => entry.id === request.sourceId);
  const loadSnapshot = (sourceId: string, schema: string) => load(sourceId, schema);
  return (
    <DialogShell onClose={close}>
      {request.kind === "design" ? (
        <SchemaDesigner
          sourceName={source?.config.name ?? ""}
          schema={request.schema}
          table={request.table ?? null}
          readOnly={source?.config.readOnly === true}
          onLoad={(schema) => loadSnapshot(request.sourceId, schema)}
          onOpenSql={(sql) => openSql(sql, request.sourceId, request.schema)}
          onClose={close}
        />
      ) : (
        <SchemaCompare
          sources={request.sources.map((entry) => ({
            id: entry.id,
            name: entry.config.name,
            readOnly: entry.config.readOnly === true,
            schemas: schemaNames(entry.id),
          }))}
          initialSourceId={request.sourceId}
          onLoad={loadSnapshot}
          onOpenSql={openSql}
          onClose={close}
        />
      )}
    </DialogShell>
  );
}
