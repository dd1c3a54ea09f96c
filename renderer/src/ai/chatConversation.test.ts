import { describe, expect, it } from "vitest";
import { appendTurn, conversationMessages, newConversation, pinnedRelations, stripProposalFence, summarizePlanForChat, surplusConversations, type ChatContext, type ChatTurn } from "./chatConversation";
import type { ChatResponse } from "../records/assistantRecords";

const context = (scopeKey: string) => ({ scopeKey }) as ChatContext;
const response = (text: string, extra: Partial<ChatResponse> = {}): ChatResponse => ({
  text,
  sql: null,
  validated: false,
  validationError: null,
  elapsedMs: 10,
  contextTables: [],
  schemaInspected: false,
  catalogTableCount: null,
  ...extra,
});
const turn = (id: string, scope: string, answer: ChatResponse | undefined, state: ChatTurn["state"] = "complete"): ChatTurn => ({
  id,
  prompt: `question ${id}`,
  context: context(scope),
  attachedError: false,
  attachedPlan: false,
  state,
  text: answer?.text ?? "",
  phase: "generate",
  response: answer,
});

describe("conversation messages", () => {
  it("refuses drafts that cannot be sent", () => {
    expect(() => conversationMessages([], "   ", "s")).toThrow("Write a message before sending.");
    expect(() => conversationMessages([], "x".repeat(6001), "s")).toThrow("Keep your message under 6,000 characters.");
    expect(() => conversationMessages([], "€".repeat(5400), "s")).toThrow("Shorten your message to fit the 16,000-byte text limit.");
  });

  it("sends at most four earlier complete turns of the same scope", () => {
    const turns = [
      turn("1", "a", response("one")),
      turn("2", "a", response("two")),
      turn("x", "b", response("other console")),
      turn("3", "a", response("three")),
      turn("e", "a", undefined, "error"),
      turn("4", "a", response("four")),
      turn("5", "a", response("five", { schemaInspected: true, contextTables: [{ schema: "s", name: "t", kind: "table", columns: [] }] })),
    ];
    const { messages, previousRelations } = conversationMessages(turns, " now ", "a");
    expect(messages.map((m) => m.content)).toEqual([
      "question 2", "two", "question 3", "three", "question 4", "four", "question 5", "five", "now",
    ]);
    expect(previousRelations).toEqual([{ schema: "s", name: "t" }]);
  });

  it("adds the SQL to an answer and replaces a failed proposal with a warning", () => {
    const withSql = conversationMessages([turn("1", "a", response("Use this.", { sql: "select 1" }))], "next", "a");
    expect(withSql.messages[1].content).toBe("Use this.\n\n```sql\nselect 1\n```");
    const failed = conversationMessages(
      [turn("1", "a", response("Try:\n```sql\nselect nope\n```\nDone.", { sql: "select nope", validationError: "42703" }))],
      "next",
      "a",
    );
    expect(failed.messages[1].content).toBe(
      "Try:\n\nDone.\n\nThe previous SQL proposal failed PostgreSQL validation. Do not treat its tables or columns as existing database objects.",
    );
  });

  it("stops when the history would pass 24,000 bytes", () => {
    const big = turn("1", "a", response("y".repeat(13_000)));
    const small = turn("2", "a", response("y".repeat(11_000)));
    expect(conversationMessages([big, small], "q", "a").messages).toHaveLength(3);
  });
});

describe("proposal fence", () => {
  it("removes the one SQL block that is the proposal", () => {
    expect(stripProposalFence("Here:\n```SQL\r\nselect 1;\r\n```\n\nDone.", "select 1;")).toBe("Here:\n\nDone.");
    expect(stripProposalFence("```postgresql\nselect 1\n```", "select 1")).toBe("");
    const two = "```sql\nselect 1\n```\n```sql\nselect 2\n```";
    expect(stripProposalFence(two, "select 1")).toBe(two);
    expect(stripProposalFence("```sql\nselect 2\n```", "select 1")).toBe("```sql\nselect 2\n```");
    expect(stripProposalFence("```text\nselect 1\n```", "select 1")).toBe("```text\nselect 1\n```");
  });
});

describe("turns and conversations", () => {
  it("keeps 16 turns and counts the dropped ones", () => {
    let conversation = newConversation();
    for (let i = 0; i < 18; i += 1) conversation = appendTurn(conversation, turn(String(i), "a", response("r")));
    expect(conversation.turns).toHaveLength(16);
    expect(conversation.turns[0].id).toBe("2");
    expect(conversation.omitted).toBe(2);
  });

  it("drops the first created conversations, never the changed or running one", () => {
    const keys = Array.from({ length: 26 }, (_, i) => `k${i}`);
    expect(surplusConversations(keys, "k0", "k1")).toEqual(["k2", "k3"]);
    expect(surplusConversations(keys.slice(0, 24), "k0", null)).toEqual([]);
  });

  it("reads only well-formed pins", () => {
    const conversation = { ...newConversation(), pinnedTables: ['["public","t"]', "[1,2]", "nope", '["a"]'] };
    expect(pinnedRelations(conversation)).toEqual([{ schema: "public", name: "t" }]);
  });
});

describe("plan summary", () => {
  const plan = (count: number) =>
    JSON.stringify([
      {
        Plan: {
          "Node Type": "Append",
          "Total Cost": 1,
          "Plan Rows": 1,
          Plans: Array.from({ length: count }, (_, i) => ({ "Node Type": "Seq Scan", "Relation Name": `table_${i}`, "Total Cost": 10, "Plan Rows": 5 })),
        },
        "Planning Time": 1.5,
      },
    ]);

  it("sends a small plan as it is and summarizes a large one within 8,000 bytes", () => {
    const small = plan(2);
    expect(summarizePlanForChat(small)).toBe(small);
    const summary = summarizePlanForChat(plan(400)) ?? "";
    expect(summary.startsWith("Query plan summary · 401 operations\nPlanning time: 1.5 ms\n0 Append")).toBe(true);
    expect(summary).toMatch(/\n\d+ additional operations omitted\.$/);
    expect(new TextEncoder().encode(summary).length).toBeLessThanOrEqual(8000);
    expect(summarizePlanForChat("x".repeat(9000))).toBeNull();
  });
});
