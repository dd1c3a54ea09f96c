// The grid's local row pipeline: the text filter, the loaded-value comparison and sort, and paging with its labels.
import { displayText, type DisplayRow, type GridDraft } from "../records/drafts";
import type { ResultPage, ResultValue, StatementResult } from "../records/queryResult";
import { counted, pluralWord } from "../text/plural";

export type LocalDirection = "ascending" | "descending";
export interface LocalSortKey {
  column: number;
  direction: LocalDirection;
}
export type PageSize = number | "all";

const NUMERIC_TYPES = new Set([20, 21, 23, 26, 700, 701, 1700]);
const BOOLEAN_TYPE = 16;
const DATE_TIME_TYPES = new Set([1082, 1114, 1184]);
export const TEXT_TYPE = 25;

const collator = new Intl.Collator("en", { sensitivity: "variant" });

/** Rows with local changes always stay; others when some column's text contains the filter, ignoring case. */
export function filterRows(rows: DisplayRow[], statement: StatementResult, draft: GridDraft, search: string): DisplayRow[] {
  if (search === "") return rows;
  const needle = search.toLocaleLowerCase();
  return rows.filter((row) => {
    if (row.inserted || row.deleted || row.sourceIndex === null || draft.updated[row.sourceIndex]) return true;
    const values = statement.rows[row.sourceIndex] ?? [];
    return statement.columns.some((_, i) => displayText(values[i]).toLocaleLowerCase().includes(needle));
  });
}

interface Decimal {
  sign: -1 | 0 | 1;
  significand: string;
  exponent: number;
}

const DECIMAL = /^([+-]?)(\d*)(?:\.(\d*))?(?:[eE]([+-]?\d+))?$/;

function readDecimal(text: string): Decimal | null {
  const match = DECIMAL.exec(text);
  if (!match || (match[2] === "" && (match[3] ?? "") === "")) return null;
  const fraction = match[3] ?? "";
  const exponent = (match[4] === undefined ? 0 : Number(match[4])) - fraction.length;
  if (!Number.isSafeInteger(exponent)) return null;
  const significand = (match[2] + fraction).replace(/^0+/, "");
  if (significand === "") return { sign: 0, significand: "0", exponent: 0 };
  return { sign: match[1] === "-" ? -1 : 1, significand, exponent };
}

function numericClass(text: string): number {
  const lower = text.toLowerCase();
  if (lower === "nan") return 3;
  if (lower === "infinity" || lower === "+infinity") return 2;
  if (lower === "-infinity") return 0;
  return 1;
}

function compareNumeric(a: string, b: string): number | null {
  const classes = numericClass(a) - numericClass(b);
  if (classes !== 0) return Math.sign(classes);
  if (numericClass(a) !== 1) return 0;
  const x = readDecimal(a);
  const y = readDecimal(b);
  if (!x || !y) return null;
  if (x.sign !== y.sign) return Math.sign(x.sign - y.sign);
  if (x.sign === 0) return 0;
  let outcome = Math.sign(x.significand.length + x.exponent - (y.significand.length + y.exponent));
  if (outcome === 0) {
    const width = Math.max(x.significand.length, y.significand.length);
    const left = x.significand.padEnd(width, "0");
    const right = y.significand.padEnd(width, "0");
    outcome = left === right ? 0 : left < right ? -1 : 1;
  }
  return x.sign < 0 ? -outcome : outcome;
}

function booleanValue(text: string): number | null {
  const lower = text.toLowerCase();
  if (lower === "true" || lower === "t" || lower === "1") return 1;
  if (lower === "false" || lower === "f" || lower === "0") return 0;
  return null;
}

const SERVER_DATE_TIME = /^(\d{4,})-(\d{2})-(\d{2})(?:[ T](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d+))?)?)?(?:([+-]\d{2})(?::?(\d{2}))?)?$/;

/** The instant of a date or time stamp in the form the server prints; the platform's parser for anything else. */
function instant(text: string): number {
  const match = SERVER_DATE_TIME.exec(text);
  if (!match) return Date.parse(text);
  const [, year, month, day, hours = "00", minutes = "00", seconds = "00", fraction = "", zoneHours, zoneMinutes = "00"] = match;
  const zone = zoneHours === undefined ? "Z" : `${zoneHours}:${zoneMinutes}`;
  const millis = fraction.slice(0, 3).padEnd(3, "0");
  const yearText = year.length === 4 ? year : `+${year.padStart(6, "0")}`;
  return Date.parse(`${yearText}-${month}-${day}T${hours}:${minutes}:${seconds}.${millis}${zone}`);
}

function fractionDigits(text: string): string {
  return /\d{2}:\d{2}:\d{2}\.(\d+)/.exec(text)?.[1] ?? "";
}

function compareDateTime(a: string, b: string): number | null {
  const x = instant(a);
  const y = instant(b);
  if (Number.isNaN(x) || Number.isNaN(y)) return null;
  if (x !== y) return x < y ? -1 : 1;
  const width = Math.max(fractionDigits(a).length, fractionDigits(b).length);
  const left = fractionDigits(a).padEnd(width, "0");
  const right = fractionDigits(b).padEnd(width, "0");
  return left === right ? 0 : left < right ? -1 : 1;
}

/** Orders two loaded values of a column type; NULL sorts after every value. */
export function compareLoadedValues(a: ResultValue, b: ResultValue, typeId: number): number {
  const aNull = a === null || a === undefined;
  const bNull = b === null || b === undefined;
  if (aNull || bNull) return aNull === bNull ? 0 : aNull ? 1 : -1;
  const x = displayText(a);
  const y = displayText(b);
  let outcome: number | null = null;
  if (NUMERIC_TYPES.has(typeId)) outcome = compareNumeric(x, y);
  else if (typeId === BOOLEAN_TYPE) {
    const left = booleanValue(x);
    const right = booleanValue(y);
    outcome = left !== null && right !== null ? Math.sign(left - right) : null;
  } else if (DATE_TIME_TYPES.has(typeId)) outcome = compareDateTime(x, y);
  return outcome ?? collator.compare(x, y);
}

/** Result rows by their loaded values, keys in order; inserted rows last in their own order; stable. */
export function sortRows(rows: DisplayRow[], statement: StatementResult, keys: LocalSortKey[]): DisplayRow[] {
  if (keys.length === 0) return rows;
  const loaded = rows.filter((row) => row.sourceIndex !== null);
  const inserted = rows.filter((row) => row.sourceIndex === null);
  const ordered = loaded
    .map((row, position) => ({ row, position }))
    .sort((left, right) => {
      const a = statement.rows[left.row.sourceIndex!] ?? [];
      const b = statement.rows[right.row.sourceIndex!] ?? [];
      for (const key of keys) {
        const typeId = statement.columns[key.column]?.dataTypeId || TEXT_TYPE;
        const outcome = compareLoadedValues(a[key.column], b[key.column], typeId);
        if (outcome === 0) continue;
        const withNull = a[key.column] == null || b[key.column] == null;
        return withNull || key.direction === "ascending" ? outcome : -outcome;
      }
      return left.position - right.position;
    })
    .map((entry) => entry.row);
  return [...ordered, ...inserted];
}

export interface PageWindow {
  size: number;
  pageCount: number;
  page: number;
  total: number;
  /** The rows of the current page. */
  rows: DisplayRow[];
}

/** Paging of the filtered rows: a server page shows all its rows, a local result one slice. */
export function pageWindow(filtered: DisplayRow[], serverPage: ResultPage | null, pageSize: PageSize, resultPage: number): PageWindow {
  const size = serverPage ? serverPage.limit : pageSize === "all" ? Math.max(1, filtered.length) : pageSize;
  const total = serverPage ? serverPage.totalRows : filtered.length;
  const pageCount = Math.max(1, Math.ceil(total / Math.max(1, size)));
  if (serverPage) return { size, pageCount, page: Math.floor(serverPage.offset / Math.max(1, serverPage.limit)), total, rows: filtered };
  const page = Math.max(0, Math.min(resultPage, pageCount - 1));
  return { size, pageCount, page, total, rows: filtered.slice(page * size, (page + 1) * size) };
}

const count = (n: number) => n.toLocaleString();

/** The page range of the page bar, then "page / count". */
export function pageRangeText(window: PageWindow, serverPage: ResultPage | null, loadedRows: number, searching: boolean): string {
  let range: string;
  if (serverPage) {
    range =
      loadedRows === 0
        ? `0 of ${counted(serverPage.totalRows, "row", "rows", count)}`
        : `${count(serverPage.offset + 1)}–${count(serverPage.offset + loadedRows)} of ${count(serverPage.totalRows)}`;
    if (searching) range += ` · ${count(window.rows.length)} shown on this page`;
  } else {
    const filtered = window.total;
    range =
      filtered === 0
        ? "0 rows"
        : `${count(window.page * window.size + 1)}–${count(Math.min((window.page + 1) * window.size, filtered))} of ${count(filtered)}`;
    if (searching && filtered > 0) range += ` matching ${pluralWord(filtered, "row")}`;
  }
  return range;
}

/** The result status of the page bar for a local result (a server page says its total instead). */
export function localStatusText(statement: StatementResult, sorted: boolean): string {
  const loaded = statement.rows.length;
  const rows = statement.truncated
    ? `Showing first ${count(loaded)} of ${counted(statement.rowCount, "row", "rows", count)} · Filter/sort loaded rows only`
    : counted(statement.rowCount, "row", "rows", count);
  return `${sorted ? "Sorted locally · " : ""}${rows}`;
}
