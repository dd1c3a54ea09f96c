// CSV and TSV text for the grid: the reader of imported and pasted text, the mapper onto columns, and copied text.
import { cellText } from "../records/drafts";
import { normalizeCellValue, utf8Length, validateCell } from "./cellValues";
import type { GridCell, GridValue, ResultEditColumn } from "../records/queryResult";

export interface ReadField {
  text: string;
  quoted: boolean;
  /** Set only for text the grid copied itself: the exact value, NULL and DEFAULT included. */
  value?: GridValue;
}
export type ReadRows = ReadField[][];

export const MAX_IMPORT_BYTES = 33_554_432;
export const MAX_IMPORT_FIELDS = 500_000;
export const MAX_IMPORT_ROWS = 5_000;
export const TOO_LARGE = "Import is limited to 32 MiB. Use PostgreSQL restore for larger files.";

export type ReadOutcome = { rows: ReadRows } | { error: string };

/** Reads delimited text: quoted fields may hold delimiters, quotes (doubled) and line breaks. */
export function readDelimited(input: string, delimiter: string): ReadOutcome {
  if (input.length > MAX_IMPORT_BYTES || utf8Length(input) > MAX_IMPORT_BYTES) return { error: TOO_LARGE };
  const text = input.startsWith("\uFEFF") ? input.slice(1) : input;
  const rows: ReadRows = [];
  let row: ReadField[] = [];
  let field = "";
  let quoted = false; // the field began with a quotation mark
  let inQuotes = false;
  let closed = false; // its closing mark has been read
  let fields = 0;
  const unexpected = () => ({ error: `Unexpected quotation mark or text after a quoted field on row ${rows.length + 1}.` });
  const endField = (): string | null => {
    fields += 1;
    if (fields > MAX_IMPORT_FIELDS) return "Import is limited to 500,000 fields. Split the file or use PostgreSQL restore. No rows were imported.";
    row.push({ text: field, quoted });
    field = "";
    quoted = false;
    closed = false;
    return null;
  };
  const endRow = (): string | null => {
    rows.push(row);
    row = [];
    return rows.length > MAX_IMPORT_ROWS + 1 ? "Import is limited to 5,000 rows. Split the file or use PostgreSQL restore." : null;
  };
  for (let i = 0; i < text.length; i += 1) {
    const c = text[i];
    if (inQuotes) {
      if (c !== '"') field += c;
      else if (text[i + 1] === '"') {
        field += '"';
        i += 1;
      } else {
        inQuotes = false;
        closed = true;
      }
      continue;
    }
    if (c === delimiter) {
      const error = endField();
      if (error) return { error };
    } else if (c === "\n" || c === "\r") {
      if (c === "\r" && text[i + 1] === "\n") i += 1;
      const error = endField() ?? endRow();
      if (error) return { error };
    } else if (c === '"' && field === "" && !quoted) {
      quoted = true;
      inQuotes = true;
    } else if (c === '"' || closed) {
      return unexpected();
    } else {
      field += c;
    }
  }
  if (inQuotes) return { error: "The imported text has an unclosed quoted value." };
  const endsWithBreak = text.endsWith("\n") || text.endsWith("\r");
  if (text !== "" && (field !== "" || quoted || row.length > 0 || !endsWithBreak)) {
    const error = endField() ?? endRow();
    if (error) return { error };
  }
  if (rows.length === 0) return { error: "There are no rows to import." };
  if (rows.some((fieldsOfRow) => fieldsOfRow.length !== rows[0].length)) {
    return { error: "Rows have different numbers of fields. Check the delimiter and quoted values. No rows were imported." };
  }
  return { rows };
}

export interface MapOptions {
  nullMarker: string;
  defaultMarker: string;
  emptyIsNull: boolean;
}

export interface MapOutcome {
  values: GridCell[][];
  errors: string[];
}

/** How a read field is staged: the value the grid copied, a marker, or its text. */
export function fieldValue(field: ReadField, options: MapOptions): GridValue {
  if (field.value) return field.value;
  if (!field.quoted) {
    if ((options.emptyIsNull && field.text === "") || (options.nullMarker !== "" && field.text === options.nullMarker)) return { kind: "null" };
    if (options.defaultMarker !== "" && field.text === options.defaultMarker) return { kind: "default" };
  }
  return { kind: "value", value: field.text };
}

/** Maps read rows onto destination columns (source index → column index, −1 to skip), collecting every problem. */
export function mapImportRows(rows: ReadRows, mapping: number[], columns: ResultEditColumn[], options: MapOptions): MapOutcome {
  const errors: string[] = [];
  const mapped = mapping.filter((destination) => destination >= 0);
  if (mapped.length === 0) errors.push("Map at least one source column.");
  if (new Set(mapped).size !== mapped.length) errors.push("Each destination column can only be mapped once.");
  if (rows.length > MAX_IMPORT_ROWS) errors.push("Import is limited to 5,000 rows. No rows were imported.");
  if (options.nullMarker !== "" && options.nullMarker === options.defaultMarker) errors.push("NULL and DEFAULT markers must be different.");
  const values = rows.map((row, index) => {
    const cells: GridCell[] = [];
    mapping.forEach((destination, source) => {
      if (destination < 0 || source >= row.length) return;
      const column = columns[destination];
      if (!column || column.generated) {
        errors.push(`Row ${index + 1}: destination column is read-only.`);
        return;
      }
      let value: GridValue;
      try {
        value = normalizeCellValue(column, fieldValue(row[source], options));
      } catch (error) {
        errors.push(`Row ${index + 1}, ${column.name}: ${error instanceof Error ? error.message : "Invalid value."}`);
        return;
      }
      const problem = validateCell(column, value);
      if (problem) errors.push(`Row ${index + 1}, ${column.name}: ${problem}`);
      cells.push({ column: destination, value });
    });
    return cells;
  });
  return { values, errors };
}

export type Extractor = "tsv" | "csv";

const TSV_SPECIAL = /[\t\n\r"]/;
const quote = (text: string) => `"${text.replaceAll('"', '""')}"`;

/** The text copied for a block of cells (rows of values) with the chosen extractor. */
export function copiedText(cells: GridValue[][], extractor: Extractor): string {
  if (cells.length === 1 && cells[0].length === 1) {
    const text = cellText(cells[0][0]);
    return extractor === "tsv" && TSV_SPECIAL.test(text) ? quote(text) : text;
  }
  if (extractor === "csv") {
    return cells.map((row) => row.map((cell) => (cell.kind === "null" ? "" : quote(cellText(cell)))).join(",")).join("\r\n");
  }
  return cells
    .map((row) =>
      row
        .map((cell) => {
          const text = cellText(cell);
          return TSV_SPECIAL.test(text) ? quote(text) : text;
        })
        .join("\t"),
    )
    .join("\n");
}

/** The last block the grid copied, so that pasting exactly that text back keeps NULL and DEFAULT apart from text. */
let lastCopy: { text: string; cells: GridValue[][] } | null = null;

export function rememberCopy(text: string, cells: GridValue[][]): void {
  lastCopy = { text, cells: cells.map((row) => row.slice()) };
}

/** Read rows for pasted text: the remembered values when the text is exactly the last copy, else null. */
export function recallCopy(text: string): ReadRows | null {
  if (!lastCopy || lastCopy.text !== text) return null;
  return lastCopy.cells.map((row) => row.map((value) => ({ text: cellText(value), quoted: value.kind === "value", value })));
}

