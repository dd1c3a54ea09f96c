import { describe, expect, it } from "vitest";
import { transactionBadge } from "./transactionBadge";

describe("transaction badge", () => {
  const idle = { state: "idle" as const, gridPending: false, connectionLost: false };
  it.each([
    { tx: { ...idle, connectionLost: true, state: "transaction" as const }, staged: 0, other: 0, text: "Connection lost", failed: true },
    { tx: { ...idle, state: "failed" as const }, staged: 0, other: 0, text: "Transaction failed", failed: true },
    { tx: { ...idle, state: "transaction" as const, gridPending: true }, staged: 0, other: 0, text: "Uncommitted transaction · Changes submitted", failed: false },
    { tx: { ...idle, state: "transaction" as const }, staged: 0, other: 0, text: "Transaction open", failed: false },
    { tx: idle, staged: 2, other: 0, text: "Staged locally", failed: false },
    { tx: null, staged: 0, other: 0, text: "No pending changes", failed: false },
  ])("$text", ({ tx, staged, other, text, failed }) => {
    const badge = transactionBadge(tx, staged, other);
    expect(badge.text).toBe(text);
    expect(badge.failed).toBe(failed);
  });

  it("counts staged rows here and elsewhere", () => {
    expect(transactionBadge(null, 1, 0).count).toBe("1 pending row");
    expect(transactionBadge(null, 2, 3).count).toBe("2 pending rows · 3 elsewhere");
    expect(transactionBadge(null, 0, 1).count).toBe("1 row in another result");
    expect(transactionBadge(null, 0, 4)).toMatchObject({ count: "4 rows in other results", countTitle: "Locally staged rows in other results sharing this session" });
  });
});
