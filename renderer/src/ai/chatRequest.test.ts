import { describe, expect, it } from "vitest";
import { EMPTY_DRAFT, newConversation, type ChatContext, type ChatConversation } from "./chatConversation";
import { chatRequestBody, planChatSend, PLAN_TOO_LARGE, workingTurn } from "./chatRequest";

const orders = { schema: "public", name: "orders", kind: "table", columns: [{ name: "id", dataType: "integer", primaryKey: true }] };
const customers = { schema: "public", name: "customers", kind: "table", columns: [{ name: "id", dataType: "integer", primaryKey: true }] };
const ERROR = "ERROR: column \"nme\" does not exist";
const PLAN = "Seq Scan on orders  (cost=0.00..35.50 rows=2550 width=4)";
const HUGE_PLAN = "not a plan ".repeat(2_000);

function chatContext(overrides: Partial<ChatContext> = {}): ChatContext {
  return {
    scopeKey: "scope-1",
    preview: false,
    hasDataSource: true,
    availableTableCount: 1,
    availableTables: [orders],
    projectName: "Default",
    sourceName: "Local",
    schemaTargetLabel: "public",
    documentName: "Query 1",
    target: { target: { tabId: "t1", document: "select 1", from: 0, to: 8 }, projectId: "p", sourceId: "s", sourceIdentity: "k", schemaName: null },
    request: { currentSql: "select 1", selectedSql: false, searchPath: ["public"], tables: [orders], foreignKeys: [], connectionId: null },
    errorContext: ERROR,
    planContext: PLAN,
    ...overrides,
  };
}

const conversation = (overrides: Partial<ChatConversation> = {}): ChatConversation => ({ ...newConversation(), ...overrides });

describe("planning a chat send", () => {
  const cases: {
    name: string;
    owned: ChatConversation;
    draft: string;
    chat?: Partial<ChatContext>;
    expected: { prompt: string; errorContext: string | null; planContext: string | null; pins?: { schema: string; name: string }[] } | { error: string };
  }[] = [
    { name: "sends the pane's draft, trimmed, with nothing attached", owned: conversation(), draft: "  why?  ", expected: { prompt: "why?", errorContext: null, planContext: null } },
    {
      name: "prefers the conversation's own draft",
      owned: conversation({ draft: "from the console" }),
      draft: "from the pane",
      expected: { prompt: "from the console", errorContext: null, planContext: null },
    },
    { name: "attaches the error when asked", owned: conversation({ draft: "fix", includeError: true }), draft: "", expected: { prompt: "fix", errorContext: ERROR, planContext: null } },
    {
      name: "attaches the error a starter asked for",
      owned: conversation({ draft: "fix", starterAttachment: "error" }),
      draft: "",
      expected: { prompt: "fix", errorContext: ERROR, planContext: null },
    },
    {
      name: "attaches no error when the console has none",
      owned: conversation({ draft: "fix", includeError: true }),
      draft: "",
      chat: { errorContext: null },
      expected: { prompt: "fix", errorContext: null, planContext: null },
    },
    { name: "attaches a plan that fits as it is", owned: conversation({ draft: "explain", includePlan: true }), draft: "", expected: { prompt: "explain", errorContext: null, planContext: PLAN } },
    { name: "refuses a plan too large to summarize", owned: conversation({ draft: "explain", includePlan: true }), draft: "", chat: { planContext: HUGE_PLAN }, expected: { error: PLAN_TOO_LARGE } },
    { name: "sends a large plan nobody attached", owned: conversation({ draft: "hi" }), draft: "", chat: { planContext: HUGE_PLAN }, expected: { prompt: "hi", errorContext: null, planContext: null } },
    {
      name: "sends the pinned tables",
      owned: conversation({ draft: "join them", pinnedTables: [JSON.stringify(["public", "orders"]), JSON.stringify(["public", "customers"])] }),
      draft: "",
      expected: { prompt: "join them", errorContext: null, planContext: null, pins: [{ schema: "public", name: "orders" }, { schema: "public", name: "customers" }] },
    },
    { name: "refuses an empty draft", owned: conversation(), draft: "   ", expected: { error: EMPTY_DRAFT } },
  ];

  it.each(cases)("$name", ({ owned, draft, chat, expected }) => {
    const plan = planChatSend(owned, draft, chatContext(chat));
    if ("error" in expected) {
      expect(plan).toEqual({ ok: false, error: expected.error });
      return;
    }
    if (!plan.ok) throw new Error(plan.error);
    const { send } = plan;
    expect(send.prompt).toBe(expected.prompt);
    expect(send.messages.at(-1)).toEqual({ role: "user", content: expected.prompt });
    expect(send.context.errorContext).toBe(expected.errorContext);
    expect(send.context.planContext).toBe(expected.planContext);
    expect(send.context.request.pinnedRelations).toEqual(expected.pins);
    const body = chatRequestBody(send, send.context);
    expect(body.errorContext).toBe(expected.errorContext);
    expect(body.planContext).toBe(expected.planContext);
    expect(body.pinnedRelations).toEqual(expected.pins);
  });
});

describe("the chat request", () => {
  it("keeps the context as it was when the send started", () => {
    const chat = chatContext();
    const plan = planChatSend(conversation({ draft: "count" }), "", chat);
    if (!plan.ok) throw new Error(plan.error);
    chat.request.tables.push(customers);
    chat.request.currentSql = "select 2";
    expect(plan.send.context.request.tables).toEqual([orders]);
    expect(plan.send.context.request.currentSql).toBe("select 1");
  });

  it("reads the tables and connection from the context the host prepared", () => {
    const plan = planChatSend(conversation({ draft: "count", includeError: true }), "", chatContext());
    if (!plan.ok) throw new Error(plan.error);
    const prepared = chatContext({ request: { ...plan.send.context.request, tables: [orders, customers], connectionId: "7" }, errorContext: "prepared error" });
    const body = chatRequestBody(plan.send, prepared);
    expect(body).toMatchObject({ tables: [orders, customers], connectionId: "7", currentSql: "select 1", searchPath: ["public"], errorContext: "prepared error" });
    expect(body.messages).toEqual([{ role: "user", content: "count" }]);
  });

  it.each([
    [true, "prepare"],
    [false, "generate"],
  ])("draws a working turn that starts in its first phase (host prepares: %s)", (prepares, phase) => {
    const plan = planChatSend(conversation({ draft: "why", includeError: true }), "", chatContext());
    if (!plan.ok) throw new Error(plan.error);
    expect(workingTurn("r1", plan.send, prepares)).toEqual({
      id: "r1",
      prompt: "why",
      context: plan.send.context,
      attachedError: true,
      attachedPlan: false,
      state: "working",
      text: "",
      phase,
    });
  });
});
