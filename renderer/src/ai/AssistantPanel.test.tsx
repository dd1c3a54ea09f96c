// @vitest-environment jsdom
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, settle, type FakeShell } from "../testing/fakeShell";
import { withTestRoot } from "../testing/reactRoot";
import { AssistantPanel, type AssistantPanelProps } from "./AssistantPanel";
import type { ChatContext } from "./chatConversation";
import type { ChatResponse } from "../records/assistantRecords";
import { commands } from "../api/commands";

const page = withTestRoot();
let shell: FakeShell;

beforeEach(() => {
  shell = installFakeShell();
  shell.handle("cancel_assistant", () => null);
  shell.handle("copy_text", () => null);
});
afterEach(() => shell.uninstall());

const table = { schema: "public", name: "orders", kind: "table", columns: [{ name: "id", dataType: "integer", primaryKey: true }] };

function chatContext(scopeKey = "scope-1", sql = "select 1"): ChatContext {
  return {
    scopeKey,
    preview: false,
    hasDataSource: true,
    availableTableCount: 1,
    availableTables: [table],
    projectName: "Default",
    sourceName: "Local",
    schemaTargetLabel: "public",
    documentName: "Query 1",
    target: { target: { tabId: "t1", document: sql, from: 0, to: sql.length }, projectId: "p", sourceId: "s", sourceIdentity: "k", schemaName: null },
    request: { currentSql: sql, selectedSql: false, searchPath: [], tables: [table], foreignKeys: [], connectionId: "7" },
    errorContext: null,
    planContext: null,
  };
}

function props(overrides: Partial<AssistantPanelProps> = {}): AssistantPanelProps {
  const context = chatContext();
  return {
    calls: commands,
    context,
    getContext: () => context,
    provider: { kind: "cloud" },
    providerChoice: "cloud",
    providerLabel: "gpt-test",
    providerOptions: [],
    installedAuth: null,
    authWarning: null,
    recipient: "http://127.0.0.1:9",
    ready: true,
    unavailableReason: "",
    visible: true,
    onSelectProvider: vi.fn(),
    onAllowInstalled: vi.fn(async () => null),
    onRefreshAi: vi.fn(),
    onConfigure: vi.fn(),
    onHide: vi.fn(),
    onApply: vi.fn(() => null),
    onOpenConsole: vi.fn(() => null),
    onRevealReference: vi.fn(),
    onBeforeSend: vi.fn(),
    onBusyChange: vi.fn(),
    ...overrides,
  };
}

const reply = (text: string, extra: Partial<ChatResponse> = {}): ChatResponse => ({
  text,
  sql: null,
  validated: false,
  validationError: null,
  elapsedMs: 1234,
  contextTables: [table],
  schemaInspected: true,
  catalogTableCount: 1,
  ...extra,
});

async function type(text: string) {
  const input = page.$<HTMLTextAreaElement>(".assistant-input");
  const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")?.set;
  await act(async () => {
    setter?.call(input, text);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

async function sendMessage(text: string) {
  await type(text);
  await act(async () => {
    page.$<HTMLButtonElement>('button[type="submit"]').click();
    await settle();
  });
}

const frame = () => act(() => new Promise<void>((done) => requestAnimationFrame(() => done())));

describe("the AI chat pane", () => {
  it("streams an answer, renders hostile markup as text and applies the proposal", async () => {
    let answer: (value: ChatResponse) => void = () => undefined;
    shell.handle("ai_chat", () => new Promise((resolve) => (answer = resolve)));
    const given = props();
    page.render(<AssistantPanel {...given} />);
    await sendMessage("  show orders  ");
    const [call] = shell.callsOf("ai_chat");
    const requestId = call.args.requestId as string;
    expect(Object.keys(call.args.request as object)).toEqual([
      "messages", "currentSql", "selectedSql", "errorContext", "planContext", "tables", "foreignKeys", "searchPath", "connectionId",
    ]);
    expect((call.args.request as { messages: unknown }).messages).toEqual([{ role: "user", content: "show orders" }]);
    expect(given.onBeforeSend).toHaveBeenCalled();
    expect(given.onBusyChange).toHaveBeenLastCalledWith(true);

    act(() => shell.emit("assistant-chat-delta", { requestId: "other", text: "not mine", phase: "generate" }));
    act(() => shell.emit("assistant-chat-delta", { requestId, text: "Part", phase: "generate" }));
    act(() => shell.emit("assistant-chat-delta", { requestId, text: "Partial answer", phase: "generate" }));
    await frame();
    expect(page.$(".assistant-streamed").textContent).toBe("Partial answer");
    expect(page.$(".assistant-phase").textContent).toBe("Writing…");
    act(() => shell.emit("assistant-chat-delta", { requestId, text: "hidden reasoning", phase: "review" }));
    await frame();
    expect(page.$(".assistant-streamed")).toBeNull();
    expect(page.$(".assistant-phase").textContent).toBe("Reviewing query logic…");

    const hostile = '<img src=x onerror="window.__owned=1"> see `public.orders` and **bold**\n```sql\nselect id from orders\n```';
    await act(async () => {
      answer(reply(hostile, { sql: "select id from orders", validated: true }));
      await settle();
    });
    const answerText = page.$(".assistant-answer-text");
    expect(answerText.querySelector("img")).toBeNull();
    expect(answerText.textContent).toContain('<img src=x onerror="window.__owned=1">');
    expect(answerText.querySelector("pre")).toBeNull();
    expect(page.$<HTMLButtonElement>(".assistant-reference").getAttribute("aria-label")).toBe("Go to public.orders");
    expect(page.$(".assistant-check").textContent).toBe(
      "Syntax and references checked by PostgreSQL. Query logic is not verified. SQL was not executed.",
    );
    expect(given.onBusyChange).toHaveBeenLastCalledWith(false);

    const apply = [...page.container.querySelectorAll("button")].find((b) => b.textContent === "Apply changes") as HTMLButtonElement;
    await act(async () => {
      apply.click();
      await settle();
    });
    expect(given.onApply).toHaveBeenCalledWith(chatContext().target, "select id from orders");
    expect(apply.textContent).toBe("Applied");

    act(() => shell.emit("assistant-chat-delta", { requestId, text: "late", phase: "generate" }));
    await frame();
    expect(page.$(".assistant-streamed")).toBeNull();
  });

  it("sends earlier turns of the same scope and restores the draft on a refusal", async () => {
    shell.handle("ai_chat", () => reply("First answer."));
    page.render(<AssistantPanel {...props()} />);
    await sendMessage("first");
    shell.handle("ai_chat", () => {
      throw { message: "The assistant is busy." };
    });
    await sendMessage("second");
    const second = shell.callsOf("ai_chat")[1].args.request as { messages: unknown; previousRelations: unknown };
    expect(second.messages).toEqual([
      { role: "user", content: "first" },
      { role: "assistant", content: "First answer." },
      { role: "user", content: "second" },
    ]);
    expect(second.previousRelations).toEqual([{ schema: "public", name: "orders" }]);
    expect(page.$('.assistant-turn[data-state="error"] [role="alert"]').textContent).toBe("The assistant is busy.");
    expect(page.$<HTMLTextAreaElement>(".assistant-input").value).toBe("second");
  });

  it("stops a running request and cancels it when the scope changes", async () => {
    shell.handle("ai_chat", () => new Promise(() => undefined));
    const given = props();
    page.render(<AssistantPanel {...given} />);
    await sendMessage("slow");
    const stop = [...page.container.querySelectorAll("button")].find((b) => b.textContent === "Stop") as HTMLButtonElement;
    await act(async () => {
      stop.click();
      await settle();
    });
    const requestId = shell.callsOf("ai_chat")[0].args.requestId;
    expect(shell.callsOf("cancel_assistant").map((c) => c.args.requestId)).toEqual([requestId]);
    expect(page.$(".assistant-turn").textContent).toContain("Stopped. This response was not applied.");

    expect([...page.container.querySelectorAll("button")].some((b) => b.textContent === "Stopping…")).toBe(true);
  });

  it("drops a running request at once when the console scope changes", async () => {
    shell.handle("ai_chat", () => new Promise(() => undefined));
    const given = props();
    page.render(<AssistantPanel {...given} />);
    await sendMessage("slow");
    const other = chatContext("scope-2");
    await act(async () => {
      page.render(<AssistantPanel {...given} context={other} getContext={() => other} />);
      await settle();
    });
    expect(shell.callsOf("cancel_assistant")).toHaveLength(1);
    expect(given.onBusyChange).toHaveBeenLastCalledWith(false);
    expect(page.$(".assistant-turn")).toBeNull();
    expect(page.$("h3").textContent).toBe("Ask about your SQL");
    page.render(<AssistantPanel {...given} />);
    expect(page.$(".assistant-turn").textContent).toContain("Stopped. This response was not applied.");
  });

  it("offers starters that fill the draft without sending", async () => {
    const context = { ...chatContext(), errorContext: "SQLSTATE 42P01\nrelation [quoted value omitted] does not exist" };
    page.render(<AssistantPanel {...props({ context, getContext: () => context })} />);
    const labels = [...page.container.querySelectorAll(".assistant-starter")].map((b) => b.textContent);
    expect(labels).toEqual(["Fix current error", "Explore schema", "Explain this SQL", "Improve query"]);
    act(() => (page.container.querySelector(".assistant-starter") as HTMLButtonElement).click());
    expect(page.$<HTMLTextAreaElement>(".assistant-input").value).toBe("Fix this SQL using the attached database error. Explain the correction.");
    expect(page.$('.assistant-chip[aria-pressed="true"]').textContent).toBe("Error");
    expect(shell.callsOf("ai_chat")).toHaveLength(0);
  });
});
