// The AI chat tool window: one conversation per console scope, the composer, its attachments and the transcript;
// useChatRequest runs each message. The host owns every database step.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import type { Commands } from "../api/commands";
import type { CatalogReference } from "./answerReferences";
import { ChatTurnView, type ProposalAction, type TurnActions } from "./ChatTurnView";
import {
  conversationMessages,
  MAX_DRAFT_CHARACTERS,
  MAX_PINNED_TABLES,
  newConversation,
  pinnedRelations,
  summarizePlanForChat,
  type ChatContext,
  type Provider,
  type ProposalTarget,
} from "./chatConversation";
import { TablePicker } from "./TablePicker";
import { SIGN_IN_COMMANDS, type DerivedProviderState, type ProviderChoice, type ProviderOption } from "./providerState";
import { useChatRequest, type ChatRequestFacts, type PreparedContext } from "./useChatRequest";
import "./assistant.css";
import { counted } from "../text/plural";
import type { InstalledId } from "../records/assistantRecords";

/** The native calls the view makes; its host passes them. */
export type AssistantPanelCalls = Pick<Commands, "copyText">;

/** The provider facts the pane shows are those the window derives for it. */
export interface AssistantPanelProps
  extends Pick<DerivedProviderState, "providerLabel" | "providerOptions" | "installedAuth" | "authWarning" | "recipient" | "ready" | "unavailableReason"> {
  calls: AssistantPanelCalls;
  context: ChatContext | null;
  getContext(draft: string): ChatContext | null | undefined | Promise<ChatContext | null | undefined>;
  prepareContext?(context: ChatContext, stillWanted: () => boolean): Promise<PreparedContext>;
  requestScopeKey?: string;
  provider: Provider | null;
  providerChoice: ProviderChoice;
  visible: boolean;
  onSelectProvider(id: ProviderChoice): void;
  onAllowInstalled(id: InstalledId): Promise<string | null | undefined>;
  onRefreshAi(): void;
  onConfigure(): void;
  onHide(): void;
  onApply: ProposalAction;
  onOpenConsole: ProposalAction;
  onRevealReference(target: ProposalTarget, reference: CatalogReference): void;
  onBeforeSend?(): void;
  onBusyChange?(busy: boolean): void;
}

const FOLLOW_DISTANCE = 80;

interface Starter {
  label: string;
  text: string;
  attachment?: "error" | "plan";
}

function starters(context: ChatContext | null): Starter[] {
  if (!context) return [];
  const out: Starter[] = [];
  if (context.errorContext) {
    out.push({ label: "Fix current error", text: "Fix this SQL using the attached database error. Explain the correction.", attachment: "error" });
  }
  if (context.planContext) {
    out.push({
      label: "Explain query plan",
      text: "Explain the attached PostgreSQL query plan. Identify the most expensive operations and distinguish estimates from measured execution times.",
      attachment: "plan",
    });
  }
  if (context.hasDataSource) {
    out.push({
      label: "Explore schema",
      text: "Use the database catalog to describe the main tables in this schema and how they relate. Name the actual tables, key columns and declared foreign keys you inspected.",
    });
  }
  if (context.request.currentSql.trim()) {
    out.push({ label: "Explain this SQL", text: "Explain this SQL and point out any important caveats." });
    out.push({ label: "Improve query", text: "Improve this query while preserving its result. Explain the changes." });
  }
  return out;
}

function dotTone(props: AssistantPanelProps): "ready" | "warning" | "off" {
  if (props.ready) return props.authWarning ? "warning" : "ready";
  const auth = props.installedAuth;
  return auth?.installed && (!auth.approved || auth.authenticated === false) ? "warning" : "off";
}

function ProviderMenu({ props, busy }: { props: AssistantPanelProps; busy: boolean }) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const outside = (event: PointerEvent) => {
      if (!root.current?.contains(event.target as Node)) setOpen(false);
    };
    const escape = (event: KeyboardEvent) => {
      if (event.key === "Escape") setOpen(false);
    };
    document.addEventListener("pointerdown", outside, true);
    document.addEventListener("keydown", escape, true);
    return () => {
      document.removeEventListener("pointerdown", outside, true);
      document.removeEventListener("keydown", escape, true);
    };
  }, [open]);
  const groups: [string, ProviderOption["category"]][] = [
    ["Local", "local"],
    ["Installed CLIs", "installed"],
    ["Cloud API", "cloud"],
  ];
  return (
    <div className="assistant-provider-menu" ref={root}>
      <button type="button" className="assistant-provider-trigger" aria-haspopup="menu" aria-expanded={open} disabled={busy} onClick={() => setOpen(!open)}>
        <span className={`assistant-dot assistant-dot-${dotTone(props)}`} aria-hidden />
        {props.providerLabel}
      </button>
      {open && (
        <div className="assistant-provider-popover" role="menu" aria-label="AI provider">
          {groups.map(([title, category]) => {
            const options = props.providerOptions.filter((option) => option.category === category);
            if (options.length === 0) return null;
            return (
              <div key={category} role="group" aria-label={title}>
                <div className="assistant-menu-group">{title}</div>
                {options.map((option) => (
                  <button
                    key={option.id}
                    type="button"
                    role="menuitemradio"
                    aria-checked={option.id === props.providerChoice}
                    className="assistant-provider-option"
                    onClick={() => {
                      setOpen(false);
                      props.onSelectProvider(option.id);
                    }}
                  >
                    <span className={`assistant-dot assistant-dot-${option.statusTone}`} aria-hidden />
                    <span className="assistant-option-label">{option.label}</span>
                    <span className="assistant-muted">{option.detail}</span>
                    <span className={`assistant-tag assistant-tag-${option.statusTone}`}>{option.statusTag}</span>
                  </button>
                ))}
              </div>
            );
          })}
          <button
            type="button"
            role="menuitem"
            className="assistant-provider-option"
            onClick={() => {
              setOpen(false);
              props.onConfigure();
            }}
          >
            AI settings…
          </button>
        </div>
      )}
    </div>
  );
}

/** The chat pane; mounted once and kept while hidden so that a running request and the conversations survive. */
export function AssistantPanel(props: AssistantPanelProps) {
  const { context, provider, visible, calls } = props;
  const scope = context?.scopeKey ?? "";
  const requestScope = props.requestScopeKey ?? scope;
  const providerKey = provider ? JSON.stringify(provider) : "";
  const isLocal = provider?.kind === "local";

  const [pickerOpen, setPickerOpen] = useState(false);
  const [previewOpen, setPreviewOpen] = useState(false);
  const [allowing, setAllowing] = useState(false);
  const [allowError, setAllowError] = useState("");
  const [copiedCommand, setCopiedCommand] = useState(false);
  const transcript = useRef<HTMLDivElement>(null);
  const following = useRef(true);
  const composer = useRef<HTMLTextAreaElement>(null);
  const facts: ChatRequestFacts = {
    scope,
    requestScope,
    providerKey,
    provider,
    ready: props.ready,
    visible,
    getContext: props.getContext,
    prepareContext: props.prepareContext,
    onBeforeSend: props.onBeforeSend,
    onBusyChange: props.onBusyChange,
    onSendStarted: () => {
      setPickerOpen(false);
      following.current = true;
    },
  };
  const latest = useRef(facts);
  latest.current = facts;
  const latestProps = useRef(props);
  latestProps.current = props;
  const chat = useChatRequest(latest);
  const { busy, change, send, stop, stream, draftOf } = chat;
  const conversation = chat.conversation(scope);

  useEffect(() => {
    setPickerOpen(false);
    setPreviewOpen(false);
    following.current = true;
  }, [scope]);

  useLayoutEffect(() => {
    const element = transcript.current;
    if (element && following.current) element.scrollTop = element.scrollHeight;
  });

  const setDraft = (draft: string) => change(scope, (c) => ({ ...c, draft }));

  const actions: TurnActions = useMemo(
    () => ({
      providerLabel: props.providerLabel,
      stream,
      onStreamGrow: () => {
        const element = transcript.current;
        if (element && following.current) element.scrollTop = element.scrollHeight;
      },
      onApply: (target, sql) => latestProps.current.onApply(target, sql),
      onOpenConsole: (target, sql) => latestProps.current.onOpenConsole(target, sql),
      onCopy: async (text) => {
        const reply = await calls.copyText(text);
        return reply.ok ? null : reply.error.message;
      },
      onRevealReference: (target, reference) => latestProps.current.onRevealReference(target, reference),
      onMention: (name) => {
        const key = latest.current.scope;
        const draft = draftOf(key);
        const next = draft && !/\s$/.test(draft) ? `${draft} ${name}` : `${draft}${name}`;
        if (next.length > MAX_DRAFT_CHARACTERS) return "Shorten your message to make room for the table name.";
        change(key, (c) => ({ ...c, draft: next }));
        return null;
      },
    }),
    [props.providerLabel, change, stream, draftOf, calls],
  );

  if (!provider) return null;

  const startersList = starters(context);
  const selection = context?.request.selectedSql ?? false;
  const pins = pinnedRelations(conversation);
  const showTables = !isLocal && Boolean(context?.hasDataSource);
  const auth = props.installedAuth;
  const installedId = provider.kind === "installed" ? provider.provider : null;
  const planSummary = context?.planContext ? summarizePlanForChat(context.planContext) : null;
  const errorOn = conversation.includeError || conversation.starterAttachment === "error";
  const planOn = conversation.includePlan || conversation.starterAttachment === "plan";
  let earlier: number | null = null;
  if (!isLocal && previewOpen && conversation.draft.trim()) {
    try {
      earlier = (conversationMessages(conversation.turns, conversation.draft, scope).messages.length - 1) / 2;
    } catch {
      earlier = null;
    }
  }
  const canSend = props.ready && Boolean(context) && conversation.draft.trim() !== "";
  const destination = isLocal
    ? "On this computer"
    : `${provider.kind === "cloud" ? "Cloud" : props.providerLabel} · ${context?.hasDataSource ? "SQL & schema" : "SQL & chat"}`;

  const onKeyDown = (event: ReactKeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      if (canSend) void send();
    }
  };

  return (
    <section className="assistant-chat" hidden={!visible} aria-label="AI chat">
      <div className="tool-window-heading assistant-heading">
        <ProviderMenu props={props} busy={busy} />
        <div className="assistant-heading-actions">
          <button
            type="button"
            className="icon-button"
            title="New chat for this console"
            aria-label="New AI chat"
            disabled={busy || !context}
            onClick={() => {
              change(scope, () => newConversation());
              composer.current?.focus();
            }}
          >
            +
          </button>
          <button type="button" className="icon-button" aria-label="Configure AI" title="Configure AI" onClick={props.onConfigure}>
            ⚙
          </button>
          <button type="button" className="icon-button" aria-label="Hide AI chat" title="Hide AI chat" onClick={props.onHide}>
            ×
          </button>
        </div>
      </div>

      <div
        className="assistant-transcript"
        ref={transcript}
        onScroll={(event) => {
          const element = event.currentTarget;
          following.current = element.scrollHeight - element.scrollTop - element.clientHeight <= FOLLOW_DISTANCE;
        }}
      >
        {conversation.turns.length === 0 ? (
          <div className="assistant-empty">
            {context ? (
              <>
                <h3>{selection ? "Ask about your selection" : "Ask about your SQL"}</h3>
                {startersList.length > 0 ? (
                  <div className="assistant-starters">
                    {startersList.map((starter) => (
                      <button
                        key={starter.label}
                        type="button"
                        className="assistant-starter"
                        onClick={() => {
                          change(scope, (c) => ({ ...c, draft: starter.text, starterAttachment: starter.attachment }));
                          composer.current?.focus();
                        }}
                      >
                        {starter.label}
                      </button>
                    ))}
                  </div>
                ) : (
                  <p className="assistant-muted">Describe the query you want to write.</p>
                )}
              </>
            ) : (
              <p className="assistant-muted">Open a SQL console to begin.</p>
            )}
          </div>
        ) : (
          <>
            {conversation.omitted > 0 && <p className="assistant-muted">Earlier messages were cleared from this conversation.</p>}
            {conversation.turns.map((turn) => (
              <ChatTurnView key={turn.id} turn={turn} actions={actions} />
            ))}
          </>
        )}
      </div>

      <div className="assistant-visually-hidden" aria-live="polite">
        {chat.announcement}
      </div>
      {chat.error && (
        <p role="alert" className="assistant-error assistant-pane-error">
          {chat.error}
        </p>
      )}

      <div className="assistant-composer">
        {auth?.installed && !auth.approved && installedId ? (
          <div className="assistant-card">
            <strong>Allow {props.providerLabel}</strong>
            <p>Sends your SQL draft, table structures, and attached diagnostics. Result rows and passwords are never sent.</p>
            {allowError && <p role="alert" className="assistant-error">{allowError}</p>}
            <div className="assistant-card-actions">
              <button
                type="button"
                className="primary-button"
                disabled={allowing}
                onClick={() => {
                  setAllowing(true);
                  setAllowError("");
                  void props.onAllowInstalled(installedId).then((refusal) => {
                    setAllowing(false);
                    if (refusal) setAllowError(refusal);
                  });
                }}
              >
                {allowing ? "Allowing…" : `Allow ${props.providerLabel}`}
              </button>
              <button type="button" onClick={props.onConfigure}>
                AI settings
              </button>
            </div>
          </div>
        ) : props.authWarning && installedId ? (
          <div className="assistant-card assistant-card-warning">
            <strong>Sign in required</strong>
            <p>{props.authWarning}</p>
            <div className="assistant-card-actions">
              <button
                type="button"
                title={`Copy ${SIGN_IN_COMMANDS[installedId]}`}
                onClick={() => void calls.copyText(SIGN_IN_COMMANDS[installedId]).then((reply) => setCopiedCommand(reply.ok))}
              >
                {copiedCommand ? "Copied" : SIGN_IN_COMMANDS[installedId]}
              </button>
              <button type="button" onClick={props.onRefreshAi}>
                Refresh AI status
              </button>
            </div>
          </div>
        ) : (
          !props.ready && (
            <div className="assistant-card">
              <p>{props.unavailableReason || "Choose a ready model to start chatting."}</p>
              <button type="button" onClick={props.onConfigure}>
                Set up AI
              </button>
            </div>
          )
        )}

        {context && (
          <div className="assistant-chips">
            {showTables && (
              <span className="assistant-chip-group">
                <button type="button" className="assistant-chip assistant-tables-chip" aria-expanded={pickerOpen} onClick={() => setPickerOpen(!pickerOpen)}>
                  {pins.length > 0
                    ? counted(pins.length, "table", "tables")
                    : context.availableTableCount > 0
                      ? `All tables (${context.availableTableCount})`
                      : "Auto schema"}
                </button>
                {pins.length > 0 && (
                  <button type="button" className="assistant-chip-clear" aria-label="Reset table context to Auto" onClick={() => change(scope, (c) => ({ ...c, pinnedTables: [] }))}>
                    ×
                  </button>
                )}
              </span>
            )}
            <span className="assistant-chip">{selection ? "Selection" : context.documentName}</span>
            {context.errorContext && (
              <button
                type="button"
                className="assistant-chip"
                aria-pressed={errorOn}
                onClick={() => change(scope, (c) => ({ ...c, includeError: !errorOn, starterAttachment: c.starterAttachment === "error" ? undefined : c.starterAttachment }))}
              >
                Error
              </button>
            )}
            {context.planContext && (
              <button
                type="button"
                className="assistant-chip"
                aria-pressed={planOn}
                onClick={() => change(scope, (c) => ({ ...c, includePlan: !planOn, starterAttachment: c.starterAttachment === "plan" ? undefined : c.starterAttachment }))}
              >
                {planSummary !== null && planSummary !== context.planContext ? "Plan summary" : "Plan"}
              </button>
            )}
            <button type="button" className="assistant-chip" title="Preview prompt context" aria-pressed={previewOpen} onClick={() => setPreviewOpen(!previewOpen)}>
              Inspect
            </button>
          </div>
        )}

        {pickerOpen && context && showTables && (
          <TablePicker
            tables={context.availableTables}
            sourceName={context.sourceName}
            pinned={conversation.pinnedTables}
            onChange={(pinnedTables) => change(scope, (c) => ({ ...c, pinnedTables: pinnedTables.slice(0, MAX_PINNED_TABLES) }))}
            onClose={() => setPickerOpen(false)}
          />
        )}

        {previewOpen && context && (
          <div className="assistant-preview" aria-label={isLocal ? "Context preview" : "What will be sent"}>
            <h4>{isLocal ? "Context preview" : "What will be sent"}</h4>
            <p>{[context.sourceName, context.schemaTargetLabel].filter(Boolean).join(" · ")}</p>
            {!isLocal && <p>To {props.recipient || props.providerLabel}</p>}
            <p>{[context.documentName, selection ? "Selected SQL" : "Current SQL"].join(" · ")}</p>
            <pre className="assistant-sql">{context.request.currentSql || "Empty SQL draft"}</pre>
            {context.hasDataSource && (
              <p>
                {pins.length > 0
                  ? `Pinned table structures (${pins.length}): ${pins.map((p) => `${p.schema}.${p.name}`).join(", ")}.`
                  : isLocal
                    ? "Sorvel searches the selected database’s catalog on this computer. The final answer uses selected table definitions. Result rows are excluded."
                    : "Auto includes full table structures (columns, types, keys, foreign keys, comments, enums) from the connected catalog that fit the budget. Result rows and passwords are excluded."}
              </p>
            )}
            {errorOn && context.errorContext && <pre className="assistant-attachment">{context.errorContext}</pre>}
            {planOn && context.planContext && <pre className="assistant-attachment">{planSummary ?? "This plan is too large to summarize."}</pre>}
            <p>
              {isLocal ? "Processed on this computer. " : ""}Up to four recent completed turns with this provider in this console are included.
            </p>
            {installedId === "codex" && (
              <p>
                Codex may also send your global CLI instructions, such as <code>~/.codex/AGENTS.md</code>, to its configured service.
              </p>
            )}
            {!isLocal && earlier !== null && <p>Earlier messages included ({earlier})</p>}
            {!isLocal && (
              <p>SQL literals, comments and attached errors or plans may contain sensitive values. Sorvel adds no connection credentials or result rows.</p>
            )}
          </div>
        )}

        <form
          className="assistant-form"
          onSubmit={(event) => {
            event.preventDefault();
            if (canSend) void send();
          }}
        >
          <textarea
            ref={composer}
            className="assistant-input"
            rows={3}
            maxLength={MAX_DRAFT_CHARACTERS}
            aria-label="Message"
            placeholder={selection ? "Ask about the selection…" : "Ask about this query…"}
            disabled={!context}
            value={conversation.draft}
            onChange={(event) => setDraft(event.target.value)}
            onKeyDown={onKeyDown}
          />
          <div className="assistant-send-row">
            <span className="assistant-muted">{destination}</span>
            {busy ? (
              <button type="button" onClick={stop}>
                {chat.stopping ? "Stopping…" : "Stop"}
              </button>
            ) : (
              <button type="submit" className="primary-button" disabled={!canSend}>
                Send
              </button>
            )}
          </div>
        </form>
      </div>
    </section>
  );
}
