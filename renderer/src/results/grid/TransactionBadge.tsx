// The grid's transaction status badge: locally staged rows and the console's transaction state.
import type { TransactionStatus } from "../queryResult";

export interface BadgePart {
  text: string;
  title?: string;
}

const rows = (n: number) => (n === 1 ? "row" : "rows");

export function transactionBadge(transaction: TransactionStatus | null, pending: number, elsewhere: number): { parts: BadgePart[]; failed: boolean } {
  const state = transaction?.state ?? "idle";
  const lost = transaction?.connectionLost ?? false;
  const gridPending = transaction?.gridPending ?? false;
  const staged = pending + elsewhere > 0;
  const parts: BadgePart[] = [];
  if (pending > 0) parts.push({ text: `${pending.toLocaleString()} pending ${rows(pending)}` });
  if (elsewhere > 0) {
    const text = pending > 0 ? `${elsewhere.toLocaleString()} elsewhere` : elsewhere === 1 ? "1 row in another result" : `${elsewhere.toLocaleString()} rows in other results`;
    parts.push({ text, title: "Locally staged rows in other results sharing this session" });
  }
  const label = lost
    ? "Connection lost"
    : state === "failed"
      ? "Transaction failed"
      : gridPending
        ? "Uncommitted transaction"
        : state === "transaction"
          ? "Transaction open"
          : staged
            ? "Staged locally"
            : "No pending changes";
  parts.push({ text: label });
  if (!staged && gridPending && !lost && state !== "failed") parts.push({ text: "Changes submitted" });
  return { parts, failed: lost || state === "failed" };
}

export function TransactionBadge({ transaction, pending, elsewhere }: { transaction: TransactionStatus | null; pending: number; elsewhere: number }) {
  const badge = transactionBadge(transaction, pending, elsewhere);
  return (
    <span role="status" aria-label="Transaction status" aria-atomic="true" className={badge.failed ? "transaction-badge failed" : "transaction-badge"}>
      {badge.parts.map((part, i) => (
        <span key={i} title={part.title}>
          {i > 0 ? " · " : ""}
          {part.text}
        </span>
      ))}
    </span>
  );
}
