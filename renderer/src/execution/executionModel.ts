// Pure rules of running SQL in a console: schema changes, the query history, plan tabs and table previews.
import { blockCommentEnd, isWhiteSpace, lineCommentEnd, quotedEnd, dollarTagAt } from "../sql/lexer";
import { qualifiedName } from "../sql/quote";
import { splitStatementsText } from "../sql/split";

/** Entries kept in a project's query history. */
export const HISTORY_LIMIT = 30;

export interface HistoryEntry {
  sql: string;
  time: string;
  duration: number;
}

const SCHEMA_TAG = /^(CREATE|ALTER|DROP|COMMENT|GRANT|REVOKE)\b/i;
const SCHEMA_WORDS = new Set(["CREATE", "ALTER", "DROP", "COMMENT", "GRANT", "REVOKE", "IMPORT"]);

/** The upper-cased words of a statement outside strings, comments, quoted names and parentheses. */
function topLevelWords(sql: string, limit: number): string[] {
  const words: string[] = [];
  let depth = 0;
  let i = 0;
  while (i < sql.length && words.length < limit) {
    const c = sql.charCodeAt(i);
    if (isWhiteSpace(c)) i++;
    else if (sql.startsWith("--", i)) i = lineCommentEnd(sql, i);
    else if (sql.startsWith("/*", i)) {
      const end = blockCommentEnd(sql, i);
      i = end < 0 ? sql.length : end;
    } else if (c === 39 || c === 34) {
      const end = quotedEnd(sql, i);
      i = end < 0 ? sql.length : end;
    } else if (c === 36 && dollarTagAt(sql, i)) {
      const tag = dollarTagAt(sql, i) as string;
      const close = sql.indexOf(tag, i + tag.length);
      i = close < 0 ? sql.length : close + tag.length;
    } else if (c === 40) {
      depth++;
      i++;
    } else if (c === 41) {
      depth = Math.max(0, depth - 1);
      i++;
    } else if (/[A-Za-z_]/.test(sql[i])) {
      const match = /^[A-Za-z_][A-Za-z_0-9$]*/.exec(sql.slice(i, i + 64)) as RegExpExecArray;
      if (depth === 0) words.push(match[0].toUpperCase());
      i += match[0].length;
    } else i++;
  }
  return words;
}

/** A statement that creates, changes or drops objects, whatever tag PostgreSQL answers it with. */
function statementChangesSchema(sql: string): boolean {
  const words = topLevelWords(sql, 4096);
  if (words.length === 0) return false;
  if (SCHEMA_WORDS.has(words[0])) return true;
  // SELECT … INTO new_table (and the same after a WITH clause) creates a table.
  const select = words.indexOf("SELECT");
  return select >= 0 && (words[0] === "SELECT" || words[0] === "WITH") && words.indexOf("INTO", select) > select && !words.includes("INSERT");
}

/**
 * Whether a run may have changed the catalog: a command tag beginning with a schema-changing word, or
 * a statement whose leading keywords change objects while the server reports another tag
 * (CREATE TABLE … AS, SELECT … INTO, CREATE MATERIALIZED VIEW … AS, IMPORT FOREIGN SCHEMA).
 */
export function runChangesSchema(commandTags: readonly string[], sql: string): boolean {
  if (commandTags.some((tag) => SCHEMA_TAG.test(tag))) return true;
  return splitStatementsText(sql).some((range) => statementChangesSchema(sql.slice(range.from, range.to)));
}

/** The local time of day with two-digit hour and minute. */
export function historyTime(at: Date): string {
  return at.toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit" });
}

/** The history with a new entry in front, keeping the 30 newest. */
export function pushHistory(history: readonly HistoryEntry[], sql: string, duration: number, at: Date): HistoryEntry[] {
  return [{ sql, time: historyTime(at), duration }, ...history].slice(0, HISTORY_LIMIT);
}

/** The SQL of a table preview: both names always quoted. */
export function previewTableSql(schema: string, name: string): string {
  return `SELECT *\nFROM ${qualifiedName(schema, name)};\n`;
}

/** The 1-based character position of a statement's first word (after blanks and comments); 1 when there is none. */
export function statementStartPosition(sql: string): number {
  let i = 0;
  while (i < sql.length) {
    if (isWhiteSpace(sql.charCodeAt(i))) i++;
    else if (sql.startsWith("--", i)) i = lineCommentEnd(sql, i);
    else if (sql.startsWith("/*", i)) {
      const end = blockCommentEnd(sql, i);
      i = end < 0 ? sql.length : end;
    } else break;
  }
  return i >= sql.length ? 1 : [...sql.slice(0, i)].length + 1;
}
