// What an AI request may carry: byte-bounded text, a small slice of the catalog, a redacted error, and the editor
// range a proposal replaces with its line-by-line review.
import type { ForeignKeyInfo, TableInfo } from "../sql/catalog";
import { cutUnits } from "../text/wholeCharacters";

export interface SchemaContext {
  tables: TableInfo[];
  foreignKeys: ForeignKeyInfo[];
  searchPath: string[];
  connectionId: string | null;
}

export interface InlineRequest extends SchemaContext {
  prefix: string;
  suffix: string;
}

export interface ContextBudget {
  columns: number;
  bytes: number;
}

export const CHAT_BUDGET: ContextBudget = { columns: 160, bytes: 16_000 };
export const INLINE_BUDGET: ContextBudget = { columns: 80, bytes: 6_000 };
export const CONTEXT_PARSE_BYTES = 48_000;
export const MAX_CONTEXT_TABLES = 8;
export const MAX_CONTEXT_FOREIGN_KEYS = 64;
export const INLINE_MAX_DOCUMENT = 100_000;
export const INLINE_PREFIX_BYTES = 4_000;
export const INLINE_SUFFIX_BYTES = 1_000;
export const INLINE_STATEMENT_REACH = 2_000;
export const ERROR_CONTEXT_UNITS = 1_600;
export const MAX_DIFF_CELLS = 250_000;

export const SELECTION_CHANGED = "The editor selection changed. Select SQL again.";
export const DOCUMENT_CHANGED = "The original SQL document changed. Open the suggestion in a new console or generate it again.";
export const REVIEW_STALE = "The SQL changed since this review was created. Generate a new suggestion.";

/** The editor range a proposal will replace, with the whole text it was captured from. */
export interface EditorTarget {
  tabId: string;
  document: string;
  from: number;
  to: number;
}

export interface ProposalChange {
  id: string;
  from: number;
  to: number;
  firstLine: number;
  /** The replaced lines as one text (each line keeps its line feed). */
  before: string;
  /** The new lines as one text. */
  after: string;
}

/** The UTF-8 size of one code point. */
function pointBytes(code: number): number {
  return code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
}

/** The UTF-8 size of a text; a lone surrogate counts as the replacement character. */
export function utf8Bytes(text: string): number {
  let bytes = 0;
  for (let index = 0; index < text.length; index += 1) {
    const code = text.codePointAt(index) ?? 0;
    if (code > 0xffff) index += 1;
    bytes += pointBytes(code);
  }
  return bytes;
}

/** The longest run of whole characters from the start (or the end) within `maxBytes` of UTF-8. */
export function cutToBytes(text: string, maxBytes: number, fromEnd = false): string {
  if (text.length * 3 <= maxBytes) return text;
  let bytes = 0;
  if (!fromEnd) {
    let index = 0;
    while (index < text.length) {
      const code = text.codePointAt(index) ?? 0;
      const size = pointBytes(code);
      if (bytes + size > maxBytes) break;
      bytes += size;
      index += code > 0xffff ? 2 : 1;
    }
    return text.slice(0, index);
  }
  let start = text.length;
  while (start > 0) {
    const low = text.charCodeAt(start - 1);
    const pair = start > 1 && low >= 0xdc00 && low <= 0xdfff && text.charCodeAt(start - 2) >= 0xd800 && text.charCodeAt(start - 2) <= 0xdbff;
    const size = pair ? 4 : pointBytes(low);
    if (bytes + size > maxBytes) break;
    bytes += size;
    start -= pair ? 2 : 1;
  }
  return text.slice(start);
}

const KEYED_SECRET =
  /(sslpassword|password|passphrase|token|secret|api_key|api-key|apikey|authorization)(\s*[=:]\s*)('(?:[^']|'')*'|"(?:[^"]|"")*"|[^\s;&]+)/gi;

/** The error as the AI may see it: connection URLs, keyed secrets and quoted values removed. */
export function aiErrorContext(error: { message?: string | null; code?: string | null } | null | undefined): string | null {
  if (!error?.message) return null;
  let text = error.message
    .replace(/postgres(?:ql)?:\/\/\S*/gi, "[connection URL omitted]")
    .replace(KEYED_SECRET, (_match, key: string, separator: string) => `${key}${separator}[omitted]`)
    .replace(/'(?:[^']|'')*'|"(?:[^"]|"")*"/g, "[quoted value omitted]")
    // eslint-disable-next-line no-control-regex
    .replace(/[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f]/g, "");
  text = cutUnits(text, ERROR_CONTEXT_UNITS);
  return error.code && /^[A-Z0-9]{5}$/.test(error.code) ? `SQLSTATE ${error.code}\n${text}` : text;
}

/** The selection, or the whole text when nothing is selected; throws a sentence for a range outside the text. */
export function captureEditorTarget(tabId: string, document: string, selection: { from: number; to: number } | null | undefined): EditorTarget {
  const range = selection && selection.from !== selection.to ? selection : { from: 0, to: document.length };
  const { from, to } = range;
  if (!Number.isInteger(from) || !Number.isInteger(to) || from < 0 || to < from || to > document.length) {
    throw new Error(SELECTION_CHANGED);
  }
  return { tabId, document, from, to };
}

/** The document with the captured range replaced, while the tab and its text are still the captured ones. */
export function applyToCapturedTarget(target: EditorTarget, tabId: string, document: string, replacement: string): string {
  if (target.tabId !== tabId || target.document !== document) throw new Error(DOCUMENT_CHANGED);
  return document.slice(0, target.from) + replacement + document.slice(target.to);
}

function splitLines(text: string): string[] {
  if (!text) return [];
  const lines = text.split("\n").map((line) => `${line}\n`);
  const last = lines.length - 1;
  lines[last] = lines[last].slice(0, -1);
  if (!lines[last]) lines.pop();
  return lines;
}

/** The line-by-line changes that turn `before` into `after`. */
export function proposalChanges(before: string, after: string): ProposalChange[] {
  if (before === after) return [];
  const oldLines = splitLines(before);
  const newLines = splitLines(after);
  let lead = 0;
  while (lead < oldLines.length && lead < newLines.length && oldLines[lead] === newLines[lead]) lead += 1;
  let trail = 0;
  while (
    trail < oldLines.length - lead &&
    trail < newLines.length - lead &&
    oldLines[oldLines.length - 1 - trail] === newLines[newLines.length - 1 - trail]
  ) {
    trail += 1;
  }
  const oldMiddle = oldLines.slice(lead, oldLines.length - trail);
  const newMiddle = newLines.slice(lead, newLines.length - trail);
  const start = oldLines.slice(0, lead).reduce((sum, line) => sum + line.length, 0);
  const m = oldMiddle.length;
  const n = newMiddle.length;
  if ((m + 1) * (n + 1) > MAX_DIFF_CELLS) {
    const replaced = oldMiddle.join("");
    return [{ id: "change-0", from: start, to: start + replaced.length, firstLine: lead + 1, before: replaced, after: newMiddle.join("") }];
  }
  // common[i * (n + 1) + j]: the longest common subsequence of oldMiddle[i..] and newMiddle[j..].
  const width = n + 1;
  const common = new Int32Array((m + 1) * width);
  for (let i = m - 1; i >= 0; i -= 1) {
    for (let j = n - 1; j >= 0; j -= 1) {
      common[i * width + j] =
        oldMiddle[i] === newMiddle[j] ? common[(i + 1) * width + j + 1] + 1 : Math.max(common[(i + 1) * width + j], common[i * width + j + 1]);
    }
  }
  const changes: ProposalChange[] = [];
  let open: ProposalChange | null = null;
  const close = () => {
    if (open) changes.push(open);
    open = null;
  };
  let offset = start;
  let i = 0;
  let j = 0;
  while (i < m || j < n) {
    if (i < m && j < n && oldMiddle[i] === newMiddle[j]) {
      close();
      offset += oldMiddle[i].length;
      i += 1;
      j += 1;
      continue;
    }
    const change: ProposalChange = open ?? { id: `change-${changes.length}`, from: offset, to: offset, firstLine: lead + i + 1, before: "", after: "" };
    open = change;
    if (j < n && (i >= m || common[i * width + j + 1] > common[(i + 1) * width + j])) {
      change.after += newMiddle[j];
      j += 1;
    } else {
      change.before += oldMiddle[i];
      change.to += oldMiddle[i].length;
      offset += oldMiddle[i].length;
      i += 1;
    }
  }
  close();
  return changes;
}

/** The text with the accepted changes applied and the others left as they were. */
export function applyProposalChanges(text: string, changes: readonly ProposalChange[], accepted: Iterable<string>): string {
  const chosen = new Set(accepted);
  let out = "";
  let position = 0;
  for (const change of changes) {
    const { from, to } = change;
    if (!Number.isInteger(from) || !Number.isInteger(to) || from < position || to < from || to > text.length) throw new Error(REVIEW_STALE);
    if (text.slice(from, to) !== change.before) throw new Error(REVIEW_STALE);
    out += text.slice(position, from) + (chosen.has(change.id) ? change.after : change.before);
    position = to;
  }
  return out + text.slice(position);
}

export type AssistantMode = "generate" | "modify" | "fix" | "explain";

/** The query assistant's frozen input. */
export interface AssistantContext {
  mode: AssistantMode;
  target: EditorTarget | null;
  errorContext: string | null;
  generation: number;
  projectId: string;
  sourceId: string | null;
  sourceIdentity: string | null;
  schemaName: string | null;
  schema: unknown;
  sql: string;
  sourceName: string;
  connectionId: string | null;
}
