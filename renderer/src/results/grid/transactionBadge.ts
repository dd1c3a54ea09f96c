// The grid's transaction status badge: its text, the staged-row count before it and whether it shows a failure.
import type { TransactionStatus } from "../../records/queryResult";
import { counted } from "../../text/plural";

export interface BadgeText {
  text: string;
  count: string | null;
  countTitle: string | null;
  failed: boolean;
}

export function transactionBadge(transaction: Pick<TransactionStatus, "state" | "gridPending" | "connectionLost"> | null, staged: number, elsewhere: number): BadgeText {
  const lost = Boolean(transaction?.connectionLost);
  const failed = transaction?.state === "failed";
  const pending = Boolean(transaction?.gridPending);
  let text: string;
  if (lost) text = "Connection lost";
  else if (failed) text = "Transaction failed";
  else if (pending) text = "Uncommitted transaction";
  else if (transaction?.state === "transaction") text = "Transaction open";
  else if (staged > 0 || elsewhere > 0) text = "Staged locally";
  else text = "No pending changes";
  let count: string | null = null;
  let countTitle: string | null = null;
  if (staged > 0 || elsewhere > 0) {
    const parts: string[] = [];
    if (staged > 0) parts.push(counted(staged, "pending row"));
    if (elsewhere > 0) {
      parts.push(staged > 0 ? `${elsewhere} elsewhere` : elsewhere === 1 ? "1 row in another result" : `${elsewhere} rows in other results`);
      countTitle = "Locally staged rows in other results sharing this session";
    }
    count = parts.join(" · ");
  } else if (pending && !lost && !failed) {
    text = `${text} · Changes submitted`;
  }
  return { text, count, countTitle, failed: failed || lost };
}
