// A query error as the results panel and the output log show it.
import type { AppErrorRecord } from "../bridge/callCommand";

export const CANCELED_SQLSTATE = "57014";
export const FAILED_TRANSACTION_SQLSTATE = "25P02";

/** "Query canceled / 57014", "Query error / 22012", or the tag alone without a code. */
export function errorTag(error: AppErrorRecord): string {
  const tag = error.code === CANCELED_SQLSTATE ? "Query canceled" : "Query error";
  return error.code ? `${tag} / ${error.code}` : tag;
}

export function ErrorBox({ error, form }: { error: AppErrorRecord; form: "panel" | "output" }) {
  return (
    <div role="alert" className={form === "output" ? "query-error output-error" : "query-error"}>
      <span className="query-error-tag">{errorTag(error)}</span>
      {form === "panel" ? <h3 className="query-error-message">{error.message}</h3> : <strong className="query-error-message">{error.message}</strong>}
      {error.detail && <p className="query-error-detail">{error.detail}</p>}
      {error.hint && <p className="query-error-hint">{error.hint}</p>}
      {error.code === FAILED_TRANSACTION_SQLSTATE && <p>Run ROLLBACK; to end the failed transaction.</p>}
    </div>
  );
}
