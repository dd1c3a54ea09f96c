// Cell value kinds, the check of an edited value against its column, array normalisation and the Format action.
import { applyEdits, format as formatJsonText } from "jsonc-parser";
import { arrayJson, arrayLiteral, hasBoundsPrefix, isArrayTextError, readArrayValue, type ArrayElement } from "./cellArrays";
import { checkDateTime } from "./dateTimeText";
import { checkNumber } from "./numberText";
import type { GridValue, ResultEditColumn } from "../records/queryResult";
import { messageOf } from "../text/errorMessage";

export type CellKind = "array" | "enum" | "json" | "date" | "timestamp" | "time" | "text";

export const MAX_CELL_BYTES = 2_000_000;
export const CELL_LIMIT_MESSAGE = "A cell must be smaller than 2 MB and cannot contain a zero byte.";

/** The column facts the checks read; a `ResultEditColumn` is one. */
export type CellColumn = Pick<ResultEditColumn, "name" | "dataType" | "nullable"> &
  Partial<Pick<ResultEditColumn, "enumValues" | "arrayDelimiter" | "generated" | "hasDefault" | "primaryKey">>;

export function cellKind(column: CellColumn): CellKind {
  const type = column.dataType.toLowerCase();
  if (type.endsWith("[]")) return "array";
  if (column.enumValues && column.enumValues.length > 0) return "enum";
  if (type === "json" || type === "jsonb") return "json";
  if (type === "date") return "date";
  if (type.startsWith("timestamp")) return "timestamp";
  if (type === "time" || type.startsWith("time ") || type.startsWith("time(")) return "time";
  return "text";
}

export function arrayDelimiter(column: CellColumn): string {
  if (column.arrayDelimiter) return column.arrayDelimiter;
  return column.dataType.toLowerCase() === "box[]" ? ";" : ",";
}

const encoder = new TextEncoder();

export function utf8Length(text: string): number {
  return encoder.encode(text).length;
}

/** No zero character and at most 2,000,000 bytes in UTF-8 (a UTF-16 unit takes one to three bytes). */
function withinCellLimit(text: string): boolean {
  if (text.includes("\u0000") || text.length > MAX_CELL_BYTES) return false;
  return text.length * 3 <= MAX_CELL_BYTES || utf8Length(text) <= MAX_CELL_BYTES;
}

const BOOLEAN_WORDS = new Set(["true", "false", "t", "f", "yes", "no", "y", "n", "on", "off", "1", "0"]);
const UUID = /^(?:[0-9a-f]{32}|[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})$/i;

function jsonProblem(text: string, binary: boolean): string | null {
  try {
    JSON.parse(text);
  } catch (error) {
    return messageOf(error, "Enter valid JSON.");
  }
  return binary ? jsonbProblem(text) : null;
}

const JSON_ESCAPE = /\\(?:u([0-9a-fA-F]{4})|.)/g;
const JSON_NUMBER = /"(?:[^"\\]|\\.)*"|(-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?)/g;

/** What jsonb refuses beyond plain JSON: the \u0000 escape, unpaired surrogates and numbers numeric cannot hold. */
function jsonbProblem(text: string): string | null {
  const unpaired = "Unicode escapes for surrogates must come in pairs in jsonb.";
  let highEnd = -1;
  for (const match of text.matchAll(JSON_ESCAPE)) {
    const code = match[1] === undefined ? -1 : parseInt(match[1], 16);
    const start = match.index ?? 0;
    const low = code >= 0xdc00 && code <= 0xdfff;
    if (code === 0) return "jsonb cannot store the escape \\u0000.";
    if (highEnd >= 0 && !(low && start === highEnd)) return unpaired;
    if (highEnd < 0 && low) return unpaired;
    highEnd = code >= 0xd800 && code <= 0xdbff ? start + match[0].length : -1;
  }
  if (highEnd >= 0) return unpaired;
  for (const match of text.matchAll(JSON_NUMBER)) {
    if (match[1] !== undefined && checkNumber("numeric", match[1]) !== null) return "A JSON number is outside the numeric range.";
  }
  return null;
}

function elementColumn(column: CellColumn): CellColumn {
  return { ...column, nullable: true, dataType: column.dataType.replace(/\[\]$/, ""), enumValues: null, arrayDelimiter: null };
}

function checkElements(items: ArrayElement[], column: CellColumn): string | null {
  for (const item of items) {
    const problem =
      item.kind === "array"
        ? checkElements(item.items, column)
        : validateCell(column, item.kind === "null" ? { kind: "null" } : { kind: "value", value: item.text });
    if (problem) return problem;
  }
  return null;
}

function checkText(column: CellColumn, text: string): string | null {
  const kind = cellKind(column);
  const type = column.dataType.toLowerCase();
  switch (kind) {
    case "json":
      return jsonProblem(text, type === "jsonb");
    case "array": {
      let read;
      try {
        read = readArrayValue(text, arrayDelimiter(column));
      } catch (error) {
        if (isArrayTextError(error)) return error.message;
        throw error;
      }
      const problem = checkElements(read.items, elementColumn(column));
      return problem ? `Array element: ${problem}` : null;
    }
    case "enum":
      return column.enumValues!.includes(text) ? null : "Choose a value from the enum list.";
    case "date":
    case "time":
    case "timestamp":
      return checkDateTime(kind, text.trim());
    case "text":
      break;
  }
  const number = checkNumber(type, text);
  if (number !== undefined) return number;
  if (type === "boolean" || type === "bool") return BOOLEAN_WORDS.has(text.toLowerCase()) ? null : "Enter true or false.";
  if (type === "uuid") return UUID.test(text) ? null : "Enter a UUID.";
  return null;
}

/** The sentence that refuses a value for its column, or null when the value is acceptable. */
export function validateCell(column: CellColumn, value: GridValue): string | null {
  try {
    if (value.kind === "default") return null;
    if (value.kind === "null") return column.nullable ? null : "This column does not allow NULL.";
    if (!withinCellLimit(value.value)) return CELL_LIMIT_MESSAGE;
    return checkText(column, value.value);
  } catch (error) {
    return error instanceof Error && error.message ? error.message : "Invalid value.";
  }
}

/** A JSON array typed into an array column becomes a PostgreSQL literal; every other text is kept. */
export function normalizeCellText(column: CellColumn, text: string): string {
  if (cellKind(column) !== "array") return text;
  const trimmed = text.trimStart();
  if (!trimmed.startsWith("[") || hasBoundsPrefix(trimmed)) return text;
  const delimiter = arrayDelimiter(column);
  return arrayLiteral(readArrayValue(text, delimiter).items, delimiter);
}

export function normalizeCellValue(column: CellColumn, value: GridValue): GridValue {
  return value.kind === "value" ? { kind: "value", value: normalizeCellText(column, value.value) } : value;
}

export type FormatOutcome = { text: string } | { error: string };

function formatJson(text: string): FormatOutcome {
  try {
    JSON.parse(text);
  } catch (error) {
    return { error: error instanceof Error && error.message ? error.message : "Enter valid JSON." };
  }
  return { text: applyEdits(text, formatJsonText(text, undefined, { tabSize: 2, insertSpaces: true, eol: "\n" })) };
}

/** The dialog's Format button: JSON re-indented, an array literal shown as a JSON array. */
export function formatCellText(text: string, kind: CellKind, delimiter: string): FormatOutcome {
  if (kind !== "array") return formatJson(text);
  if (hasBoundsPrefix(text)) {
    return {
      error:
        "Formatting would discard the explicit array bounds. Edit this PostgreSQL array literal directly to preserve its bounds.",
    };
  }
  try {
    const read = readArrayValue(text, delimiter);
    if (read.form === "json") return formatJson(text.trim());
    return { text: JSON.stringify(arrayJson(read.items), null, 2) };
  } catch (error) {
    return { error: error instanceof Error ? error.message : "Invalid value." };
  }
}
