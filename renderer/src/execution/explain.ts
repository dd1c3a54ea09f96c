// The EXPLAIN statement built around the SQL of an explain or analyze.
import { blockCommentEnd, isWhiteSpace, lineCommentEnd } from "../sql/lexer";
import { splitStatementsText } from "../sql/split";

export const ONE_STATEMENT = "Explain requires one SQL statement. Select one statement or place the cursor inside it.";
export const ALREADY_EXPLAIN =
  "Select the underlying SQL statement to explain. Existing EXPLAIN statements are not executed by this action.";
export const NOT_EXPLAINABLE = "Choose a query or data modification statement to explain.";

/** The first keyword of the text, after blanks, comments and opening parentheses, upper-cased. */
function firstKeyword(sql: string): string {
  let i = 0;
  while (i < sql.length) {
    const c = sql.charCodeAt(i);
    if (isWhiteSpace(c) || c === 40) i++;
    else if (sql.startsWith("--", i)) i = lineCommentEnd(sql, i);
    else if (sql.startsWith("/*", i)) {
      const end = blockCommentEnd(sql, i);
      i = end < 0 ? sql.length : end;
    } else break;
  }
  return /^[A-Za-z_]+/.exec(sql.slice(i))?.[0].toUpperCase() ?? "";
}

const EXPLAINABLE = new Set(["SELECT", "WITH", "VALUES", "TABLE", "INSERT", "UPDATE", "DELETE", "MERGE", "EXECUTE"]);

/** "EXPLAIN (…) " followed by the SQL, or the sentence that refuses it. */
export function buildExplain(sql: string, analyze: boolean): { ok: true; sql: string } | { ok: false; message: string } {
  const statements = splitStatementsText(sql);
  if (statements.length !== 1) return { ok: false, message: ONE_STATEMENT };
  const keyword = firstKeyword(sql);
  if (keyword === "EXPLAIN") return { ok: false, message: ALREADY_EXPLAIN };
  if (!EXPLAINABLE.has(keyword)) return { ok: false, message: NOT_EXPLAINABLE };
  const prefix = analyze ? "EXPLAIN (ANALYZE, BUFFERS, FORMAT JSON) " : "EXPLAIN (FORMAT JSON) ";
  return { ok: true, sql: prefix + sql };
}
