// The transaction status badge the result grid shows.
import type { TransactionStatus } from "../../records/queryResult";
import { transactionBadge } from "./transactionBadge";

export function TransactionBadge({ transaction, staged, elsewhere }: {
  transaction: Pick<TransactionStatus, "state" | "gridPending" | "connectionLost"> | null;
  /** Locally staged rows of this result. */
  staged: number;
  /** Locally staged rows of other results on the same session. */
  elsewhere: number;
}) {
  const badge = transactionBadge(transaction, staged, elsewhere);
  return (
    <span
      className={badge.failed ? "transaction-badge failed" : "transaction-badge"}
      role="status"
      aria-label="Transaction status"
      aria-atomic="true"
      data-failed={badge.failed ? "true" : undefined}
    >
      {badge.count && (
        <span className="transaction-badge-count" title={badge.countTitle ?? undefined}>
          {badge.count}
        </span>
      )}
      <span className="transaction-badge-text">{badge.text}</span>
    </span>
  );
}
