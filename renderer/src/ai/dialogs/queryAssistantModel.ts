// What the local query assistant dialog derives from its inputs: the request record for `generate_query`, the
// first table selection, the sentence that blocks a run, the texts of the status and the model choice.
import type { AppErrorRecord } from "../../bridge/callCommand";
import type { ForeignKeyInfo, SchemaInfo, TableInfo } from "../../sql/catalog";
import type { AssistantStatus, QueryMode } from "../../records/assistantRecords";

export const MAX_SELECTED_TABLES = 24;
export const MAX_SELECTED_COLUMNS = 400;
export const LOCAL_MODEL_KEY = "sorvel-local-model";
export const LARGE_MODEL = "qwen-coder-7b";
export const COMPACT_MODEL = "qwen-coder-compact";

export interface QueryRequest {
  automatic: boolean;
  prompt: string;
  tables: TableInfo[];
  foreignKeys: ForeignKeyInfo[];
  currentSql?: string;
  connectionId?: string;
  searchPath: string[];
  mode?: QueryMode;
  errorContext?: string;
}

/** The JSON text of [schema, name]: one table's key in the selection. */
export function tableKey(table: { schema: string; name: string }): string {
  return JSON.stringify([table.schema, table.name]);
}

/** Every table when the schema has 1 to 24 of them with at most 400 columns together, else none. */
export function initialSelection(schema: SchemaInfo | null): Set<string> {
  const tables = schema?.tables ?? [];
  const columns = tables.reduce((sum, table) => sum + table.columns.length, 0);
  if (tables.length < 1 || tables.length > MAX_SELECTED_TABLES || columns > MAX_SELECTED_COLUMNS) return new Set();
  return new Set(tables.map(tableKey));
}

export function assistantRequest(
  prompt: string,
  schema: SchemaInfo | null,
  selected: ReadonlySet<string>,
  currentSql: string | null,
  connectionId: string | null = null,
  automatic = true,
  mode: QueryMode = "generate",
  error: string | null = null,
): QueryRequest {
  const tables = automatic ? [] : (schema?.tables ?? []).filter((table) => selected.has(tableKey(table)));
  const names = new Set(tables.map(tableKey));
  const foreignKeys = (schema?.foreignKeys ?? []).filter(
    (key) => names.has(tableKey({ schema: key.schema, name: key.table })) &&
      names.has(tableKey({ schema: key.referencedSchema, name: key.referencedTable })),
  );
  const request: QueryRequest = { automatic, prompt, tables, foreignKeys, searchPath: schema?.searchPath ?? [] };
  if (currentSql !== null) request.currentSql = currentSql;
  if (connectionId !== null) request.connectionId = connectionId;
  if (mode !== "generate") request.mode = mode;
  if (mode === "fix" && error) request.errorContext = error;
  return request;
}

export interface ContextInput {
  mode: QueryMode;
  currentSql: string;
  errorContext: string | null | undefined;
  needsConnection: boolean;
  sourceName: string;
  automatic: boolean;
  tablesAvailable: boolean;
  selectedCount: number;
}

/** The sentence that keeps the run button off, or null. */
export function contextError(input: ContextInput): string | null {
  if (input.mode !== "generate" && !input.currentSql.trim()) return "Select SQL or open a SQL draft before using this action.";
  if (input.mode === "fix" && !input.errorContext) {
    return "Fix SQL requires a captured database error. Execute the query and choose Fix error from that console.";
  }
  if (input.needsConnection) {
    return `Connect to this data source (${input.sourceName}) to discover and check its tables and columns. Your request stays here.`;
  }
  if (!input.automatic && input.tablesAvailable && input.selectedCount === 0) {
    return "Select the tables this query needs before generating SQL.";
  }
  return null;
}

export function effectiveRequest(text: string, mode: QueryMode): string {
  const trimmed = text.trim();
  if (trimmed) return trimmed;
  if (mode === "explain") return "Explain this SQL and any important caveats.";
  if (mode === "fix") return "Fix the SQL using the included database diagnostic.";
  return "";
}

/** The stored choice when the catalogue has it, else the first ready model, else by the machine's memory. */
export function chooseModel(status: AssistantStatus, stored: string | null): string {
  if (stored && status.models.some((model) => model.id === stored)) return stored;
  const ready = status.models.find((model) => model.ready);
  if (ready) return ready.id;
  const suited = (status.memoryGB ?? 0) >= 16 ? LARGE_MODEL : COMPACT_MODEL;
  // A catalogue without the suited model still offers a choice that exists.
  return status.models.some((model) => model.id === suited) ? suited : (status.models[0]?.id ?? suited);
}

export function isAssistantStatus(value: unknown): value is AssistantStatus {
  return value !== null && typeof value === "object" && Array.isArray((value as AssistantStatus).models);
}

/** A refusal as the dialog shows it: its message, "({code})", detail and hint, each only when present. */
export function refusalText(error: AppErrorRecord): string {
  return [error.message, error.code ? `(${error.code})` : "", error.detail ?? "", error.hint ?? ""]
    .filter((part) => part)
    .join(" ");
}

export function gigabytes(bytes: number, digits: number): string {
  return (bytes / 1_000_000_000).toFixed(digits);
}

export const RUN_LABELS: Record<QueryMode, string> = {
  generate: "Generate SQL",
  explain: "Explain SQL",
  fix: "Suggest Fix",
  modify: "Suggest Changes",
};

export const REQUEST_LABELS: Record<QueryMode, string> = {
  generate: "What should the query do?",
  explain: "What would you like explained? (optional)",
  fix: "How should this error be fixed? (optional)",
  modify: "What should change in this SQL?",
};

export const GENERATING_TEXT: Record<QueryMode, string> = {
  generate: "Generating SQL on this computer…",
  explain: "Explaining SQL on this computer…",
  fix: "Generating SQL on this computer…",
  modify: "Generating SQL on this computer…",
};
