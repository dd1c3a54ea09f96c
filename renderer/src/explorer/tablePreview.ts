// Opening a table from the explorer: the connected-session source previews on the session's own connection.
import type { ExplorerActions } from "./DatabaseExplorer";
import { SESSION_SOURCE_ID } from "./sources";

/**
 * Double-click, Enter, F4, "Edit Data" and a table row's button all open the table's data through the execution
 * controller's one preview flow; the connected-session source has no data source of its own, so it previews on the
 * session's.
 */
export function tablePreview(
  previewTable: (table: { schema: string; name: string }, sourceId?: string | null) => void,
): ExplorerActions["openTable"] {
  return (sourceId, schema, table) => previewTable({ schema, name: table }, sourceId === SESSION_SOURCE_ID ? null : sourceId);
}
