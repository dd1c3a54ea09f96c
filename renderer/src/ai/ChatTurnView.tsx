// One turn of the chat: the question with the context it was sent with, and the answer with its references, the
// definitions it used and its SQL proposal (review, apply, new console, copy).
import { memo, useLayoutEffect, useMemo, useState, useSyncExternalStore } from "react";
import type { TableInfo } from "../sql/catalog";
import { applyProposalChanges, proposalChanges } from "./aiContext";
import { AnswerText, HighlightedSql, StreamedText } from "./AnswerText";
import { referenceLookup, type CatalogReference } from "./answerReferences";
import { HIDDEN_PHASES, phaseLabel, type ChatTurn, type ProposalTarget } from "./chatConversation";
import type { TextStream } from "./textStream";
import { counted } from "../text/plural";

export type ProposalAction = (target: ProposalTarget, sql: string) => string | null | undefined | void | Promise<string | null | undefined | void>;

export interface TurnActions {
  providerLabel: string;
  /** The working turn's streamed text, and what to do when it has grown on the page. */
  stream: TextStream;
  onStreamGrow(): void;
  onApply: ProposalAction;
  onOpenConsole: ProposalAction;
  onCopy(text: string): Promise<string | null>;
  onRevealReference(target: ProposalTarget, reference: CatalogReference): void;
  /** Appends a table name to the draft; a sentence when it does not fit. */
  onMention(name: string): string | null;
}

export const STOPPED = "Stopped. This response was not applied.";

const quoted = (name: string) => `"${name.replaceAll('"', '""')}"`;

function ContextUsed({ turn }: { turn: ChatTurn }) {
  const { context, response } = turn;
  const request = context.request;
  const kind = request.selectedSql ? "Selected SQL" : "Current SQL";
  const pinned = request.pinnedRelations ?? [];
  let schemaLine = "Database schema is read when a data source is selected.";
  if (response) {
    const inspected = response.schemaInspected
      ? `Database schema inspected${response.catalogTableCount !== null ? ` · ${counted(response.catalogTableCount, "table", "tables")} found` : ""}`
      : "Database schema was not inspected";
    schemaLine = `${inspected}. ${counted(response.contextTables.length, "table definition")} supplied for the final answer.`;
  }
  return (
    <details className="assistant-context-used">
      <summary>Context used</summary>
      <p>{[context.projectName, context.sourceName].join(" · ")}</p>
      <p>{[context.documentName, kind, context.schemaTargetLabel ?? "PostgreSQL"].join(" · ")}</p>
      <pre className="assistant-sql">{request.currentSql || "Empty SQL draft"}</pre>
      {pinned.length > 0 && <p>Pinned tables: {pinned.map((r) => `${r.schema}.${r.name}`).join(", ")}</p>}
      <p>{schemaLine}</p>
      {turn.attachedError && context.errorContext && (
        <>
          <p>Database error included</p>
          <pre className="assistant-attachment">{context.errorContext}</pre>
        </>
      )}
      {turn.attachedPlan && context.planContext && (
        <>
          <p>Query plan included</p>
          <pre className="assistant-attachment">{context.planContext}</pre>
        </>
      )}
    </details>
  );
}

function Definitions({ tables, onMention }: { tables: TableInfo[]; onMention: TurnActions["onMention"] }) {
  const [search, setSearch] = useState("");
  const [open, setOpen] = useState<Record<string, boolean>>({});
  const [error, setError] = useState("");
  const needle = search.toLowerCase();
  const shown = tables
    .map((table) => {
      const name = `${table.schema}.${table.name}`;
      if (!needle || name.toLowerCase().includes(needle)) return { table, columns: table.columns, byColumn: false };
      const columns = table.columns.filter((c) => c.name.toLowerCase().includes(needle));
      return columns.length > 0 ? { table, columns, byColumn: true } : null;
    })
    .filter((entry) => entry !== null);
  return (
    <details className="assistant-definitions">
      <summary>
        Definitions for this answer <span className="assistant-muted">{counted(tables.length, "table", "tables")}</span>
      </summary>
      <input
        type="search"
        className="assistant-definitions-search"
        placeholder="Find table or column…"
        aria-label="Find table or column"
        value={search}
        onChange={(event) => setSearch(event.target.value)}
      />
      {error && <p role="alert" className="assistant-error">{error}</p>}
      {shown.length === 0 && <p className="assistant-muted">No matching tables or columns.</p>}
      {shown.map(({ table, columns, byColumn }) => {
        const key = JSON.stringify([table.schema, table.name]);
        const expanded = open[key] ?? byColumn;
        return (
          <div key={key} className="assistant-definition">
            <button type="button" className="assistant-definition-name" aria-expanded={expanded} onClick={() => setOpen({ ...open, [key]: !expanded })}>
              {table.schema}.{table.name}
            </button>
            <button
              type="button"
              className="assistant-link-button"
              onClick={() => setError(onMention(`${quoted(table.schema)}.${quoted(table.name)}`) ?? "")}
            >
              Mention in chat
            </button>
            {expanded && (
              <ul className="assistant-definition-columns">
                {columns.map((column) => (
                  <li key={column.name}>
                    {column.name}
                    {column.primaryKey ? " PK" : ""} <span className="assistant-muted">{column.dataType}</span>
                  </li>
                ))}
              </ul>
            )}
          </div>
        );
      })}
    </details>
  );
}

const ALL_CHECKED = "Syntax and references checked by PostgreSQL. Query logic is not verified. SQL was not executed.";
const NOT_CHECKED = "Not checked against PostgreSQL. Review before running. SQL was not executed.";
const PARTLY_CHECKED = "Selected changes have not been checked against PostgreSQL. SQL was not executed.";
const CHECK_UNFINISHED = "The database check did not finish. Send the request again.";

function Proposal({ turn, actions }: { turn: ChatTurn; actions: TurnActions }) {
  const response = turn.response;
  const captured = turn.context.request.currentSql;
  const proposed = response?.sql ?? "";
  const changes = useMemo(() => proposalChanges(captured, proposed), [captured, proposed]);
  const [selected, setSelected] = useState<Set<string>>(() => new Set(changes.map((c) => c.id)));
  const [applied, setApplied] = useState(false);
  const [copied, setCopied] = useState(false);
  const [error, setError] = useState("");
  if (!response) return null;
  let shown = proposed;
  let shownError = "";
  try {
    shown = changes.length > 0 ? applyProposalChanges(captured, changes, selected) : proposed;
  } catch (failure) {
    shownError = failure instanceof Error ? failure.message : String(failure);
  }
  const allSelected = changes.every((c) => selected.has(c.id));
  const unfinished = turn.context.request.connectionId !== null && !response.validationError && !(response.schemaInspected && response.validated);
  const status = response.validationError
    ? `Database check failed: ${response.validationError}`
    : unfinished
      ? CHECK_UNFINISHED
      : !allSelected
        ? PARTLY_CHECKED
        : response.validated
          ? ALL_CHECKED
          : NOT_CHECKED;
  const invalid = Boolean(response.validationError) || unfinished;
  const reset = () => {
    setApplied(false);
    setCopied(false);
    setError("");
  };
  const toggle = (id: string) => {
    const next = new Set(selected);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    setSelected(next);
    reset();
  };
  const run = async (action: ProposalAction, done?: () => void) => {
    setError("");
    try {
      const refusal = await action(turn.context.target, shown);
      if (refusal) setError(refusal);
      else done?.();
    } catch (failure) {
      setError(failure instanceof Error ? failure.message : String(failure));
    }
  };
  return (
    <section className="assistant-proposal" aria-label="SQL proposal">
      <HighlightedSql sql={shown} />
      {captured.trim() && changes.length > 0 && (
        <details className="assistant-review">
          <summary>Review {counted(changes.length, "change")}</summary>
          {changes.map((change) => (
            <label key={change.id} className="assistant-change">
              <input type="checkbox" checked={selected.has(change.id)} onChange={() => toggle(change.id)} />
              <span className="assistant-muted">Line {change.firstLine}</span>
              {change.before && <pre className="assistant-change-before">{change.before}</pre>}
              {change.after && <pre className="assistant-change-after">{change.after}</pre>}
            </label>
          ))}
        </details>
      )}
      <p className={response.validationError || unfinished ? "assistant-check assistant-check-failed" : "assistant-check"}>{status}</p>
      {(shownError || error) && <p role="alert" className="assistant-error">{shownError || error}</p>}
      <div className="assistant-proposal-actions">
        <button
          type="button"
          className="primary-button"
          disabled={invalid || applied || selected.size === 0 || shown === captured || Boolean(shownError)}
          onClick={() => void run(actions.onApply, () => setApplied(true))}
        >
          {applied ? "Applied" : "Apply changes"}
        </button>
        <button type="button" disabled={invalid || !shown.trim() || Boolean(shownError)} onClick={() => void run(actions.onOpenConsole)}>
          New console
        </button>
        <button
          type="button"
          aria-label="Copy proposed SQL"
          title="Copy SQL"
          onClick={() =>
            void actions.onCopy(shown).then((refusal) => {
              if (refusal) setError(refusal);
              else setCopied(true);
            })
          }
        >
          {copied ? "Copied" : "Copy"}
        </button>
      </div>
    </section>
  );
}

/** One turn; only the working turn changes while an answer streams, so the others are not rendered again. */
/** The text of a turn while it streams: redrawn on each delta without the rest of the turn or the pane. */
function WorkingText({ turnId, phase, stream, onGrow }: { turnId: string; phase: string; stream: TextStream; onGrow(): void }) {
  const streamed = useSyncExternalStore(stream.subscribe, () => stream.textOf(turnId));
  const text = HIDDEN_PHASES.has(phase) ? "" : streamed;
  useLayoutEffect(() => {
    if (text) onGrow();
  }, [text, onGrow]);
  return (
    <>
      {text && <StreamedText className="assistant-streamed" text={text} />}
      <p className="assistant-phase" aria-live="off">
        {phaseLabel(phase, Boolean(text))}
      </p>
    </>
  );
}

export const ChatTurnView = memo(function ChatTurnView({ turn, actions }: { turn: ChatTurn; actions: TurnActions }) {
  const { context, response } = turn;
  const complete = turn.state === "complete" && response;
  const lookup = useMemo(
    () => (complete && response.schemaInspected ? referenceLookup(response.contextTables, response.catalogTableCount) : new Map()),
    [complete, response],
  );
  const reveal = (reference: CatalogReference) => actions.onRevealReference(context.target, reference);
  const kinds = [context.documentName, context.request.selectedSql ? "Selected SQL" : "Current SQL"];
  if (turn.attachedError) kinds.push("Error");
  if (turn.attachedPlan) kinds.push("Plan");
  const seconds = response ? `${(response.elapsedMs / 1000).toFixed(1)}s` : "";
  const tableCount = response?.contextTables.length ?? 0;
  return (
    <article className="assistant-turn" data-state={turn.state} data-turn-id={turn.id}>
      <div className="assistant-question">
        <div className="assistant-speaker">You</div>
        <div className="assistant-prompt">{turn.prompt}</div>
        <div className="assistant-muted">{kinds.join(" · ")}</div>
        <ContextUsed turn={turn} />
      </div>
      <div className="assistant-reply">
        <div className="assistant-speaker">
          {actions.providerLabel}
          {complete && (
            <span className="assistant-muted">
              {" "}
              {seconds}
              {tableCount > 0 ? ` · ${counted(tableCount, "table", "tables")}` : ""}
            </span>
          )}
        </div>
        {turn.state === "working" && <WorkingText turnId={turn.id} phase={turn.phase} stream={actions.stream} onGrow={actions.onStreamGrow} />}
        {turn.state === "canceled" && <p className="assistant-muted">{STOPPED}</p>}
        {turn.state === "error" && <p role="alert" className="assistant-error">{turn.error}</p>}
        {complete && (
          <>
            <AnswerText text={turn.text} lookup={lookup} onReveal={reveal} />
            {response.contextTables.length > 0 && <Definitions tables={response.contextTables} onMention={actions.onMention} />}
            {response.validationError && !response.sql && <p className="assistant-check assistant-check-failed">Database check failed: {response.validationError}</p>}
            {response.sql && <Proposal turn={turn} actions={actions} />}
          </>
        )}
      </div>
    </article>
  );
});

