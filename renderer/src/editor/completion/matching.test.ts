import { describe, expect, it } from "vitest";
import type { Candidate } from "./candidate";
import { matchScore, prepared } from "./matching";

const candidate = (label: string): Candidate => ({ completion: { label, type: "class", detail: "" }, priority: 0 });

describe("matchScore", () => {
  // The prefix comes lower-cased from the site at the caret.
  const cases: [label: string, prefix: string, score: number][] = [
    ["users", "", 0],
    ["users", "users", 120],
    ["Users", "users", 120],
    ["users", "us", 100],
    ["t2_items", "t2", 100],
    ["public.users", "us", 80],
    ["order_items", "oi", 60],
    ["OrderItems", "oi", 60],
    ["order items", "oi", 60],
    ["userRoles2fa", "ur", 60],
    ["users", "urs", 10],
    ["table2", "t2", 10],
    ["users", "su", -1],
    ["users", "x", -1],
    ["users", "users_", -1],
    ["café", "caf", 100],
    ["café", "cafe", -1],
  ];
  it.each(cases)("%s with %j scores %d", (label, prefix, score) => {
    expect(matchScore(prepared(candidate(label)), prefix)).toBe(score);
  });

  it("keeps the initials it worked out with the entry", () => {
    const entry = prepared(candidate("OrderItems"));
    expect(entry.initials).toBeNull();
    matchScore(entry, "oi");
    expect(entry.initials).toBe("oi");
  });
});
