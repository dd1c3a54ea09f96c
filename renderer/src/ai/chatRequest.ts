// The AI chat's request builder: from a conversation, its draft and the console's context, what one `ai_chat` call sends.
import {
  conversationMessages,
  pinnedRelations,
  summarizePlanForChat,
  type ChatContext,
  type ChatConversation,
  type ChatTurn,
} from "./chatConversation";

/** What a send carries from the moment it starts: the turn drawn at once and the parts of the later call. */
export interface ChatSend {
  prompt: string;
  /** The console's context as sent: pins applied, unattached error and plan cleared, copied so later edits do not reach it. */
  context: ChatContext;
  messages: ReturnType<typeof conversationMessages>["messages"];
  previousRelations: ReturnType<typeof conversationMessages>["previousRelations"];
  pinnedRelations: ReturnType<typeof pinnedRelations>;
  attachedError: boolean;
  attachedPlan: boolean;
  planSummary: string | null;
  /** The starter's attachment, given back to the draft when the request fails. */
  starterAttachment: ChatConversation["starterAttachment"];
}

export type ChatSendPlan = { ok: true; send: ChatSend } | { ok: false; error: string };

export const PLAN_TOO_LARGE = "This plan is too large to summarize. Clear the Plan attachment to send this message.";

export const failureSentence = (failure: unknown, fallback: string) =>
  failure instanceof Error && failure.message ? failure.message : typeof failure === "string" && failure ? failure : fallback;

/** The send for a conversation's draft (or `draft`, the pane's, when the conversation has none) in the console `chat`. */
export function planChatSend(owned: ChatConversation, draft: string, chat: ChatContext): ChatSendPlan {
  const text = owned.draft || draft;
  let built: ReturnType<typeof conversationMessages>;
  try {
    built = conversationMessages(owned.turns, text, chat.scopeKey);
  } catch (failure) {
    return { ok: false, error: failureSentence(failure, "The message could not be prepared.") };
  }
  const wantsError = owned.includeError || owned.starterAttachment === "error";
  const wantsPlan = owned.includePlan || owned.starterAttachment === "plan";
  const attachedError = wantsError && Boolean(chat.errorContext);
  const planSummary = wantsPlan && chat.planContext ? summarizePlanForChat(chat.planContext) : null;
  if (wantsPlan && chat.planContext && !planSummary) return { ok: false, error: PLAN_TOO_LARGE };
  const pins = pinnedRelations(owned);
  const context: ChatContext = structuredClone({
    ...chat,
    request: { ...chat.request, ...(pins.length > 0 ? { pinnedRelations: pins } : {}) },
    errorContext: attachedError ? chat.errorContext : null,
    planContext: planSummary,
  });
  return {
    ok: true,
    send: {
      prompt: text.trim(),
      context,
      messages: built.messages,
      previousRelations: built.previousRelations,
      pinnedRelations: pins,
      attachedError,
      attachedPlan: Boolean(planSummary),
      planSummary,
      starterAttachment: owned.starterAttachment,
    },
  };
}

/** The turn a send draws while it runs; `prepares` when the host first prepares the context (a temporary connection). */
export function workingTurn(id: string, send: ChatSend, prepares: boolean): ChatTurn {
  return {
    id,
    prompt: send.prompt,
    context: send.context,
    attachedError: send.attachedError,
    attachedPlan: send.attachedPlan,
    state: "working",
    text: "",
    phase: prepares ? "prepare" : "generate",
  };
}

/** The `ai_chat` request for a send, with the context the host prepared (`sent`: its tables and connection). */
export function chatRequestBody(send: ChatSend, sent: ChatContext) {
  const { tables, foreignKeys, searchPath, connectionId, currentSql, selectedSql } = sent.request;
  return {
    messages: send.messages,
    ...(send.previousRelations ? { previousRelations: send.previousRelations } : {}),
    ...(send.pinnedRelations.length > 0 ? { pinnedRelations: send.pinnedRelations } : {}),
    currentSql,
    selectedSql,
    errorContext: send.attachedError ? sent.errorContext : null,
    planContext: send.attachedPlan ? send.planSummary : null,
    tables,
    foreignKeys,
    searchPath,
    connectionId,
  };
}
