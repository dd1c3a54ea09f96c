// Foreign-key relationships of an editable result's row: the links to browse, their page filters and a standalone SELECT.
import type { ForeignKeyInfo, SchemaInfo } from "../sql/catalog";
import { escapeStringLiteral, qualifiedName, quoteIdentifier } from "../sql/quote";
import type { DisplayRow, GridDraft } from "../records/drafts";
import type { GridFilter, StatementResult } from "../records/queryResult";

export type RelationshipDirection = "referenced" | "referencing";

export interface RelatedRowsRequest {
  originSessionId: string;
  origin: { schema: string; table: string; row: number };
  direction: RelationshipDirection;
  target: { schema: string; table: string };
  filters: Array<{ column: string; value: string }>;
  title: string;
}

export interface RelationshipLink {
  id: string;
  label: string;
  detail: string;
  direction: RelationshipDirection;
  sourceColumns: number[];
  unavailable: string | null;
  request: RelatedRowsRequest | null;
}

interface Candidate {
  direction: RelationshipDirection;
  source: string[];
  target: { schema: string; table: string };
  targetColumns: string[];
}

function wellFormed(source: string[], target: string[]): boolean {
  return (
    source.length > 0 &&
    source.length === target.length &&
    new Set(source).size === source.length &&
    new Set(target).size === target.length
  );
}

function candidates(keys: ForeignKeyInfo[], schema: string, table: string): Candidate[] {
  const found: Candidate[] = [];
  const seen = new Set<string>();
  const add = (candidate: Candidate) => {
    if (!wellFormed(candidate.source, candidate.targetColumns)) return;
    const key = JSON.stringify([candidate.direction, candidate.target, candidate.source, candidate.targetColumns]);
    if (seen.has(key)) return;
    seen.add(key);
    found.push(candidate);
  };
  for (const key of keys) {
    if (key.schema === schema && key.table === table) {
      add({
        direction: "referenced",
        source: key.columns,
        target: { schema: key.referencedSchema, table: key.referencedTable },
        targetColumns: key.referencedColumns,
      });
    }
    if (key.referencedSchema === schema && key.referencedTable === table) {
      add({
        direction: "referencing",
        source: key.referencedColumns,
        target: { schema: key.schema, table: key.table },
        targetColumns: key.columns,
      });
    }
  }
  return found;
}

function keyValueProblem(value: unknown): string | null {
  if (value === null || value === undefined) return "This relationship has a NULL key and does not identify related rows.";
  if (typeof value === "string" || typeof value === "boolean") return null;
  if (typeof value === "number" && Number.isFinite(value)) {
    return Number.isInteger(value) && !Number.isSafeInteger(value) ? "This numeric key cannot be represented precisely." : null;
  }
  return "This key type cannot be used for related-row navigation.";
}

function unavailableReason(positions: number[], source: string[], row: DisplayRow, draft: GridDraft, values: unknown[] | undefined): string | null {
  if (row.deleted) return "Revert this row deletion before browsing its relationships.";
  if (row.inserted || row.sourceIndex === null || !values) return "Submit this new row before browsing its relationships.";
  if (positions.some((position) => position < 0)) return `Include ${source.join(", ")} in the result to browse this relationship.`;
  const changed = draft.updated[row.sourceIndex] ?? {};
  for (const position of positions) {
    if (changed[position]) return "Submit or revert changes to the relationship columns first.";
    const problem = keyValueProblem(values[position]);
    if (problem) return problem;
  }
  return null;
}

export function relationshipLinks(
  statement: StatementResult,
  row: DisplayRow,
  draft: GridDraft,
  schema: SchemaInfo | null | undefined,
  originSessionId: string,
): RelationshipLink[] {
  const edit = statement.edit;
  const keys = schema?.foreignKeys ?? [];
  if (!edit || edit.columns.length !== statement.columns.length || keys.length === 0) return [];
  const names = statement.columns.map((column) => column.name);
  const positionOf = (name: string) => {
    const first = names.indexOf(name);
    return first >= 0 && names.indexOf(name, first + 1) < 0 ? first : -1;
  };
  const values = row.sourceIndex === null ? undefined : statement.rows[row.sourceIndex];
  return candidates(keys, edit.schema, edit.table).map((candidate, index) => {
    const positions = candidate.source.map(positionOf);
    const label = `${candidate.target.schema}.${candidate.target.table}`;
    const unavailable = unavailableReason(positions, candidate.source, row, draft, values);
    const request: RelatedRowsRequest | null =
      unavailable || row.sourceIndex === null || !values
        ? null
        : {
            originSessionId,
            origin: { schema: edit.schema, table: edit.table, row: row.sourceIndex },
            direction: candidate.direction,
            target: candidate.target,
            filters: candidate.targetColumns.map((column, i) => ({ column, value: String(values[positions[i]]) })),
            title: `${label} · ${candidate.direction} rows`,
          };
    return {
      id: `${candidate.direction}-${index}`,
      label,
      detail: `${candidate.source.join(", ")} → ${candidate.targetColumns.join(", ")}`,
      direction: candidate.direction,
      sourceColumns: positions,
      unavailable,
      request,
    };
  });
}

/** The page filters that open the related rows on the target table's first page; throws its sentence. */
export function relatedRowFilters(request: RelatedRowsRequest, first: StatementResult | null | undefined): GridFilter[] {
  const edit = first?.edit;
  if (
    !first ||
    !first.page ||
    !edit ||
    edit.schema !== request.target.schema ||
    edit.table !== request.target.table ||
    edit.columns.length !== first.columns.length
  ) {
    throw new Error("The related table does not expose a safe database filter. Open it directly to inspect its rows.");
  }
  const columns = request.filters.map((filter) => filter.column);
  if (columns.length === 0 || new Set(columns).size !== columns.length) {
    throw new Error("The relationship has no unambiguous key mapping. Refresh the schema and try again.");
  }
  return request.filters.map((filter) => {
    const matches = edit.columns.flatMap((column, position) => (column.name === filter.column ? [position] : []));
    if (matches.length !== 1) throw new Error(`The related column ${filter.column} is unavailable. Refresh the schema and try again.`);
    return { column: matches[0], operator: "eq", value: filter.value };
  });
}

function validIdentifier(name: string): boolean {
  return name.length > 0 && !name.includes("\u0000");
}

/** A standalone SELECT of the related rows with every key value as an escape-string literal; throws its sentence. */
export function relatedRowsSql(request: RelatedRowsRequest): string {
  const columns = request.filters.map((filter) => filter.column);
  if (columns.length === 0 || new Set(columns).size !== columns.length) throw new Error("The relationship has no unambiguous key mapping.");
  if (![request.target.schema, request.target.table, ...columns].every(validIdentifier)) {
    throw new Error("The relationship contains an invalid PostgreSQL identifier.");
  }
  if (request.filters.some((filter) => filter.value.includes("\u0000"))) throw new Error("PostgreSQL key values cannot contain a zero byte.");
  const conditions = request.filters.map((filter) => `${quoteIdentifier(filter.column)} = ${escapeStringLiteral(filter.value)}`);
  return `SELECT *\nFROM ${qualifiedName(request.target.schema, request.target.table)}\nWHERE ${conditions.join("\n  AND ")};`;
}
