// The status bar's texts about the console's connection and its catalog.

import type { SchemaInfo } from "../sql/catalog";
import { counted } from "../text/plural";

export function connectionText(connection: { database: string } | null | undefined): string {
  return connection ? `Connected to ${connection.database}` : "Not connected";
}

/** What completion can draw on: the catalog's size and whether it is loading, stale or partial. */
export function catalogSummary(metadata: SchemaInfo | null | undefined, loadingDetails: boolean): string {
  if (!metadata) return "SQL workspace ready";
  const columns = metadata.tables.reduce((total, table) => total + (table.columns?.length ?? 0), 0);
  const size = `${counted(metadata.tables.length, "table")} / ${counted(columns, "column")}`;
  if (loadingDetails) return `${size} · Loading database details…`;
  if (metadata.catalog?.stale) return `${size} · Metadata needs refresh`;
  if (metadata.catalog && metadata.catalog.complete === false) return `${size} · Details load as needed`;
  return `${size} available for completion`;
}
