// The AI chat's conversations and its one running request: sends with `ai_chat`, streams "assistant-chat-delta"
// into the working turn, and cancels the request when the pane's scope or provider changes or the pane goes away.
import { useCallback, useEffect, useRef, useState, type MutableRefObject } from "react";
import { commands } from "../api/commands";
import { subscribeEvent } from "../bridge/events";
import { appendTurn, HIDDEN_PHASES, newConversation, stripProposalFence, surplusConversations, type ChatContext, type ChatConversation, type ChatTurn, type Provider } from "./chatConversation";
import { chatRequestBody, failureSentence, planChatSend, workingTurn } from "./chatRequest";
import { createTextStream } from "./textStream";

export const STREAMING_FAILED = "AI response streaming could not connect. Reopen Sorvel to retry.";
const READY_ANNOUNCEMENT = "Sorvel’s reply is ready in the conversation.";
const CONTEXT_CHANGED = "The query context changed. Try sending again.";

export interface PreparedContext {
  context: ChatContext;
  release(): Promise<void> | void;
}

/** What the pane knows at its latest render; the hook reads it when a request starts and as it runs. */
export interface ChatRequestFacts {
  scope: string;
  requestScope: string;
  providerKey: string;
  provider: Provider | null;
  ready: boolean;
  visible: boolean;
  /** May wait for the SQL parser's chunk, which reads the tables the draft's SQL names. */
  getContext(draft: string): ChatContext | null | undefined | Promise<ChatContext | null | undefined>;
  prepareContext?(context: ChatContext, stillWanted: () => boolean): Promise<PreparedContext>;
  onBeforeSend?(): void;
  onBusyChange?(busy: boolean): void;
  /** A send started: the pane closes its pickers and follows the transcript. */
  onSendStarted(): void;
}

interface ChatDelta {
  requestId: string;
  text: string;
  phase: string;
}

interface RunningRequest {
  id: string;
  scope: string;
  requestScopeKey: string;
  providerKey: string;
  canceled: boolean;
  /** The phase last drawn in the pane; the text itself goes through the text stream. */
  phase: string;
}

export function useChatRequest(latest: MutableRefObject<ChatRequestFacts>) {
  const { scope, requestScope, providerKey } = latest.current;
  const conversations = useRef(new Map<string, ChatConversation>());
  const [, setVersion] = useState(0);
  const running = useRef<RunningRequest | null>(null);
  /** A send is reading its context (which may wait for the parser's chunk): a second send waits for nothing. */
  const gathering = useRef(false);
  const [busy, setBusyState] = useState(false);
  const [error, setError] = useState("");
  const [announcement, setAnnouncement] = useState("");
  const mounted = useRef(true);
  const listening = useRef<Promise<boolean> | null>(null);
  const pendingDelta = useRef<ChatDelta | null>(null);
  const stream = useRef(createTextStream());
  const frame = useRef(0);

  const setBusy = useCallback(
    (next: boolean) => {
      setBusyState(next);
      latest.current.onBusyChange?.(next);
    },
    [latest],
  );

  const change = useCallback((key: string, update: (current: ChatConversation) => ChatConversation) => {
    const map = conversations.current;
    map.set(key, update(map.get(key) ?? newConversation()));
    for (const surplus of surplusConversations([...map.keys()], key, running.current?.scope ?? null)) map.delete(surplus);
    setVersion((v) => v + 1);
  }, []);

  const changeTurn = useCallback(
    (key: string, id: string, update: (turn: ChatTurn) => ChatTurn) =>
      change(key, (current) => ({
        ...current,
        turns: current.turns.map((turn) => (turn.id === id && turn.state === "working" ? update(turn) : turn)),
      })),
    [change],
  );

  const isCurrent = useCallback(
    (request: RunningRequest) => {
      const now = latest.current;
      return (
        mounted.current &&
        running.current === request &&
        !request.canceled &&
        now.scope === request.scope &&
        now.requestScope === request.requestScopeKey &&
        now.providerKey === request.providerKey
      );
    },
    [latest],
  );

  const applyDelta = useCallback(() => {
    frame.current = 0;
    const delta = pendingDelta.current;
    pendingDelta.current = null;
    const request = running.current;
    if (!delta || !request || delta.requestId !== request.id || !isCurrent(request)) return;
    stream.current.set(request.id, HIDDEN_PHASES.has(delta.phase) ? "" : delta.text);
    if (delta.phase !== request.phase) {
      request.phase = delta.phase;
      changeTurn(request.scope, request.id, (turn) => ({ ...turn, phase: delta.phase }));
    }
  }, [changeTurn, isCurrent]);

  // One listener per mounted pane; each send waits for it.
  useEffect(() => {
    mounted.current = true;
    let stop: () => void = () => undefined;
    listening.current = new Promise<boolean>((resolve) => {
      const remove = subscribeEvent<ChatDelta>(
        "assistant-chat-delta",
        (delta) => {
          const request = running.current;
          if (!delta || typeof delta !== "object" || !request || delta.requestId !== request.id || typeof delta.text !== "string") return;
          pendingDelta.current = delta;
          // Deltas repeat the whole answer; only the newest of a frame is drawn.
          if (!frame.current) frame.current = requestAnimationFrame(applyDelta);
        },
        () => resolve(false),
        () => resolve(true),
      );
      stop = remove;
    });
    return () => {
      mounted.current = false;
      stop();
      if (frame.current) cancelAnimationFrame(frame.current);
      const request = running.current;
      if (request && !request.canceled) {
        request.canceled = true;
        void commands.cancelAssistant(request.id);
      }
    };
  }, [applyDelta]);

  const cancelRunning = useCallback(
    (request: RunningRequest, showRefusal: boolean) => {
      request.canceled = true;
      changeTurn(request.scope, request.id, (turn) => ({ ...turn, state: "canceled" }));
      void commands.cancelAssistant(request.id).then((reply) => {
        if (!reply.ok && showRefusal && latest.current.scope === request.scope) setError(reply.error.message);
      });
    },
    [changeTurn, latest],
  );

  // A change of scope, request scope or provider drops the running request at once.
  useEffect(() => {
    const request = running.current;
    if (request && !request.canceled && (request.scope !== scope || request.requestScopeKey !== requestScope || request.providerKey !== providerKey)) {
      cancelRunning(request, false);
      running.current = null;
      setBusy(false);
    }
  }, [scope, requestScope, providerKey, cancelRunning, setBusy]);

  useEffect(() => setError(""), [scope]);

  const send = useCallback(async () => {
    const current = latest.current;
    if (running.current || gathering.current || !current.ready || !current.provider) return;
    const provider = current.provider;
    const draft = (conversations.current.get(current.scope) ?? newConversation()).draft;
    let chat: ChatContext | null | undefined;
    gathering.current = true;
    try {
      chat = await current.getContext(draft);
    } catch (failure) {
      setError(failure instanceof Error || typeof failure === "string" ? failureSentence(failure, CONTEXT_CHANGED) : CONTEXT_CHANGED);
      return;
    } finally {
      gathering.current = false;
    }
    if (latest.current.scope !== current.scope) {
      setError(CONTEXT_CHANGED);
      return;
    }
    if (!chat) {
      setError("Open a SQL console to start a conversation.");
      return;
    }
    const key = chat.scopeKey;
    const plan = planChatSend(conversations.current.get(key) ?? newConversation(), draft, chat);
    if (!plan.ok) {
      setError(plan.error);
      return;
    }
    const { send: planned } = plan;
    const request: RunningRequest = {
      id: crypto.randomUUID(),
      scope: key,
      requestScopeKey: current.requestScope,
      providerKey: JSON.stringify(provider),
      canceled: false,
      phase: "",
    };
    running.current = request;
    setBusy(true);
    setError("");
    current.onSendStarted();
    change(key, (c) => ({ ...appendTurn(c, workingTurn(request.id, planned, Boolean(current.prepareContext))), draft: "", starterAttachment: undefined }));

    let release: (() => Promise<void> | void) | null = null;
    const restore = (message: string) => {
      changeTurn(key, request.id, (t) => ({ ...t, state: "error", error: message }));
      change(key, (c) => ({ ...c, draft: c.draft.trim() ? c.draft : planned.prompt, starterAttachment: planned.starterAttachment }));
    };
    try {
      const registered = await listening.current;
      if (!registered) {
        restore(STREAMING_FAILED);
        return;
      }
      if (!isCurrent(request)) return;
      latest.current.onBeforeSend?.();
      if (!isCurrent(request)) return;
      let sent = planned.context;
      if (current.prepareContext) {
        const prepared = await current.prepareContext(sent, () => isCurrent(request));
        release = prepared.release;
        if (!isCurrent(request)) return;
        sent = prepared.context;
        const phase = sent.request.connectionId ? "schema" : "generate";
        changeTurn(key, request.id, (t) => ({ ...t, context: sent, phase }));
      }
      const reply = await commands.aiChat(request.id, provider, chatRequestBody(planned, sent));
      if (!isCurrent(request)) return;
      if (frame.current) {
        cancelAnimationFrame(frame.current);
        frame.current = 0;
        pendingDelta.current = null;
      }
      if (!reply.ok) {
        restore(reply.error.message);
        return;
      }
      const response = reply.value;
      changeTurn(key, request.id, (t) => ({ ...t, state: "complete", response, text: stripProposalFence(response.text, response.sql) }));
      if (latest.current.visible) {
        const last = conversations.current.get(key)?.turns.at(-1);
        if (last?.id === request.id) setAnnouncement(READY_ANNOUNCEMENT);
      }
    } catch (failure) {
      if (isCurrent(request)) restore(failureSentence(failure, "The AI request could not be completed."));
    } finally {
      if (request.canceled || !isCurrent(request)) changeTurn(key, request.id, (t) => ({ ...t, state: "canceled" }));
      if (release) {
        try {
          await release();
        } catch (failure) {
          if (latest.current.scope === key) setError(failureSentence(failure, "The temporary AI database connection could not close."));
        }
      }
      if (running.current === request) {
        running.current = null;
        setBusy(false);
      }
    }
  }, [change, changeTurn, isCurrent, latest, setBusy]);

  const stop = useCallback(() => {
    const request = running.current;
    if (!request || request.canceled) return;
    cancelRunning(request, true);
  }, [cancelRunning]);

  /** The conversation of a console scope (a fresh one until the first change). */
  const conversation = useCallback((key: string) => conversations.current.get(key) ?? newConversation(), []);
  const draftOf = useCallback((key: string) => conversations.current.get(key)?.draft ?? "", []);

  return {
    conversation,
    draftOf,
    change,
    busy,
    stopping: Boolean(running.current?.canceled),
    error,
    announcement,
    stream: stream.current,
    send,
    stop,
  };
}
