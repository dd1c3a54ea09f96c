// The dialog "Build Query with Local AI": one SQL statement generated, explained, fixed or modified by a local
// model through `generate_query`, the local models downloaded and removed, and the suggestion reviewed before it
// replaces the captured SQL or opens in a new console. Nothing here runs SQL.
import { useEffect, useMemo, useRef, useState } from "react";
import type { CommandResult } from "../../bridge/callCommand";
import type { Commands } from "../../api/commands";
import { subscribeEvent } from "../../bridge/events";
import { useModalFocus } from "../../ui/modalFocus";
import type { ActivityOrigin, ActivityRegistry } from "../../jobs/activityRegistry";
import type { SchemaInfo } from "../../sql/catalog";
import { applyProposalChanges, proposalChanges } from "../aiContext";
import { AssistantDiff } from "./AssistantDiff";
import { assistantRequest, chooseModel, contextError, effectiveRequest, GENERATING_TEXT, gigabytes, initialSelection, isAssistantStatus, LOCAL_MODEL_KEY, MAX_SELECTED_TABLES, refusalText, REQUEST_LABELS, RUN_LABELS, tableKey } from "./queryAssistantModel";
import "./QueryAssistant.css";
import { counted } from "../../text/plural";
import type { AssistantModel, GeneratedQuery, QueryMode } from "../../records/assistantRecords";
import type { AssistantStatus } from "../../records/assistantRecords";

/** The native calls the view makes; its host passes them. */
export type QueryAssistantCalls = Pick<Commands, "assistantStatus" | "cancelAssistant" | "downloadAssistantModel" | "generateQuery" | "removeAssistantModel">;

export { assistantRequest } from "./queryAssistantModel";

type Refusal = string | null | undefined;

export interface QueryAssistantProps {
  calls: QueryAssistantCalls;
  schema: SchemaInfo | null;
  currentSql: string;
  sourceName: string;
  sourceSelected: boolean;
  connectionId: string | null;
  initialMode?: QueryMode;
  selectionLabel?: string;
  errorContext?: string | null;
  activity?: ActivityRegistry | null;
  activityOrigin?: ActivityOrigin | null;
  onConnect(): Promise<CommandResult<null>>;
  onBackground?(): void;
  onClose(): void;
  onApply(sql: string): Refusal | Promise<Refusal>;
  onReplace?(sql: string): Refusal | Promise<Refusal>;
}

type Operation = "generate" | "download" | "remove";

const MODES: { mode: QueryMode; label: string }[] = [
  { mode: "generate", label: "Generate" },
  { mode: "explain", label: "Explain" },
  { mode: "fix", label: "Fix error" },
  { mode: "modify", label: "Modify" },
];

function storedModel(): string | null {
  try {
    return localStorage.getItem(LOCAL_MODEL_KEY);
  } catch {
    return null;
  }
}

function storeModel(id: string): void {
  try {
    localStorage.setItem(LOCAL_MODEL_KEY, id);
  } catch {
    // The choice still applies to this dialog.
  }
}

export default function QueryAssistant(props: QueryAssistantProps) {
  const { schema, currentSql, sourceName, sourceSelected, connectionId, errorContext, calls } = props;
  const selectionLabel = props.selectionLabel ?? "Current SQL draft";
  const [status, setStatus] = useState<AssistantStatus | null>(null);
  const [modelId, setModelId] = useState<string>("");
  const [request, setRequest] = useState("");
  const [mode, setMode] = useState<QueryMode>(props.initialMode ?? "generate");
  const [automatic, setAutomatic] = useState(true);
  const [selected, setSelected] = useState<Set<string>>(() => initialSelection(schema));
  const [listOpen, setListOpen] = useState(() => initialSelection(schema).size === 0);
  const [search, setSearch] = useState("");
  const [includeSql, setIncludeSql] = useState((props.initialMode ?? "generate") !== "generate");
  const [suggestion, setSuggestion] = useState<GeneratedQuery | null>(null);
  const [accepted, setAccepted] = useState<Set<string>>(new Set());
  const [error, setError] = useState<string | null>(null);
  const [operation, setOperation] = useState<{ kind: Operation; requestId: string } | null>(null);
  const [canceling, setCanceling] = useState(false);
  const [connecting, setConnecting] = useState(false);
  const running = useRef<string | null>(null);
  const runningKind = useRef<Operation | null>(null);
  const open = useRef(true);
  const backgrounded = useRef(false);
  const canceledRef = useRef<string | null>(null);

  const busy = operation !== null || connecting;
  const model: AssistantModel | undefined = status?.models.find((m) => m.id === modelId);
  const tables = schema?.tables ?? [];
  const needsConnection = mode !== "explain" && sourceSelected && !connectionId;
  const blocked = contextError({
    mode, currentSql, errorContext, needsConnection, sourceName, automatic,
    tablesAvailable: tables.length > 0, selectedCount: selected.size,
  });
  const effective = effectiveRequest(request, mode);
  const reviewing = mode === "fix" || mode === "modify";
  const changes = useMemo(
    () => (reviewing && suggestion ? proposalChanges(currentSql, suggestion.sql) : []),
    [reviewing, suggestion, currentSql],
  );
  const preview = reviewing && suggestion ? applyProposalChanges(currentSql, changes, accepted) : suggestion?.sql ?? "";
  const partial = reviewing && changes.some((change) => !accepted.has(change.id));

  const refreshStatus = async () => {
    const result = await calls.assistantStatus();
    if (!open.current) return;
    if (!result.ok) {
      setError(result.error.message);
      return;
    }
    if (isAssistantStatus(result.value)) setStatus(result.value);
  };

  useEffect(() => {
    const stop = subscribeEvent<unknown>(
      "assistant-status",
      (payload) => {
        if (isAssistantStatus(payload)) setStatus(payload);
      },
      () => setError("Local model progress could not be connected. Reopen the assistant to retry."),
    );
    void calls.assistantStatus().then((result) => {
      if (!open.current) return;
      if (!result.ok) {
        setError(result.error.message);
        return;
      }
      if (!isAssistantStatus(result.value)) return;
      setStatus(result.value);
      setModelId((current) => current || chooseModel(result.value, storedModel()));
    });
    return () => {
      open.current = false;
      stop();
      // Closing cancels what runs, unless the user sent it to the background; a removal cannot be canceled.
      const current = running.current;
      if (current && !backgrounded.current && runningKind.current !== "remove") void calls.cancelAssistant(current);
    };
  }, [calls]);

  // A changed connection makes an older suggestion meaningless.
  const lastConnection = useRef(connectionId);
  useEffect(() => {
    if (lastConnection.current === connectionId) return;
    lastConnection.current = connectionId;
    setSuggestion(null);
    if (connectionId) setError(null);
  }, [connectionId]);

  const close = () => props.onClose();
  const ref = useModalFocus<HTMLDivElement>(true, { initialFocus: "textarea", onEscape: () => (busy ? undefined : close()) });

  const clearSuggestion = () => setSuggestion(null);

  const run = async (kind: Operation) => {
    if (!modelId || busy || (kind === "generate" && blocked)) return;
    const requestId = crypto.randomUUID();
    running.current = requestId;
    runningKind.current = kind;
    setOperation({ kind, requestId });
    setCanceling(false);
    setError(null);
    if (kind === "generate") setSuggestion(null);
    const registry = kind === "download" ? props.activity ?? null : null;
    const label = model?.label ?? modelId;
    let stopProgress = () => {};
    if (registry && props.activityOrigin) {
      registry.begin({
        id: requestId, kind: "model", label: `Download ${label}`, origin: props.activityOrigin,
        cancel: async () => {
          const result = await calls.cancelAssistant(requestId);
          if (!result.ok) throw new Error(result.error.message);
        },
      });
      registry.update(requestId, { phase: "Downloading model", bytes: model?.downloaded ?? 0, total: model?.bytes });
      stopProgress = subscribeEvent<unknown>(
        "assistant-status",
        (payload) => {
          if (!isAssistantStatus(payload)) return;
          const entry = payload.models.find((m) => m.id === modelId);
          if (!entry) return;
          registry.update(requestId, {
            bytes: entry.downloaded, total: entry.bytes,
            phase: entry.phase === "verifying" ? "Verifying model" : "Downloading model",
          });
        },
        () => registry.update(requestId, { phase: "Downloading model; progress unavailable" }),
      );
    }
    try {
      const result: CommandResult<GeneratedQuery | null> =
        kind === "download" ? await calls.downloadAssistantModel(requestId, modelId)
          : kind === "remove" ? await calls.removeAssistantModel(requestId, modelId)
            : await calls.generateQuery(requestId, modelId, assistantRequest(
              effective, mode === "explain" && !connectionId ? null : schema, selected,
              includeSql || mode !== "generate" ? currentSql : null, connectionId, automatic, mode, errorContext ?? null,
            ));
      const wasCanceled = canceledRef.current === requestId;
      if (registry) {
        if (result.ok) registry.finish(requestId, { detail: "Model downloaded and verified. Available offline." });
        else if (wasCanceled) registry.canceled(requestId);
        else registry.fail(requestId, result.error.message);
      }
      if (running.current !== requestId || !open.current) return;
      if (!result.ok) {
        setError(kind === "generate" && wasCanceled ? "Generation canceled." : refusalText(result.error));
      } else if (kind === "generate" && result.value) {
        const answer = result.value;
        if (answer.mode === "explain" && !answer.explanation) {
          setError("The model did not return an explanation. Try a shorter SQL selection.");
        } else {
          setSuggestion(answer);
          if (mode === "fix" || mode === "modify") {
            setAccepted(new Set(proposalChanges(currentSql, answer.sql).map((change) => change.id)));
          }
        }
      }
      await refreshStatus();
    } catch (thrown) {
      const message = thrown instanceof Error && thrown.message ? thrown.message : "The assistant request could not finish.";
      if (registry) registry.fail(requestId, message);
      if (open.current && running.current === requestId) setError(message);
    } finally {
      stopProgress();
      if (running.current === requestId) {
        running.current = null;
        if (open.current) {
          setOperation(null);
          setCanceling(false);
        }
      }
    }
  };
  const cancel = async () => {
    const current = operation;
    if (!current || current.kind === "remove") return;
    canceledRef.current = current.requestId;
    setCanceling(true);
    const result = await calls.cancelAssistant(current.requestId);
    if (!result.ok && open.current) {
      setError(result.error.message);
      setCanceling(false);
    }
  };

  const connect = async () => {
    setError(null);
    setSuggestion(null);
    setConnecting(true);
    try {
      const result = await props.onConnect();
      if (!result.ok && open.current) setError(`${result.error.message}${result.error.code ? ` (${result.error.code})` : ""}`);
    } catch {
      if (open.current) setError("The connection could not be completed. Your request is unchanged; try connecting again.");
    } finally {
      if (open.current) setConnecting(false);
    }
  };

  const hand = async (action: (sql: string) => Refusal | Promise<Refusal>) => {
    const refusal = await action(preview);
    if (refusal) setError(refusal);
  };

  const changeMode = (next: QueryMode) => {
    setMode(next);
    setIncludeSql(next !== "generate");
    setSuggestion(null);
    setError(null);
  };

  const changeModel = (id: string) => {
    setModelId(id);
    storeModel(id);
    setSuggestion(null);
    setError(null);
  };

  const toggleTable = (key: string, on: boolean) => {
    const next = new Set(selected);
    if (on) next.add(key);
    else next.delete(key);
    setSelected(next);
    clearSuggestion();
  };

  const blank = !currentSql.trim();
  const sqlSent = includeSql || mode !== "generate";
  const filtered = tables.filter((table) => `${table.schema}.${table.name}`.toLowerCase().includes(search.trim().toLowerCase()));
  const downloading = model && (model.phase === "downloading" || model.phase === "verifying");
  const contextColumns = suggestion?.contextTables.reduce((sum, table) => sum + table.columns.length, 0) ?? 0;
  const runLabel = suggestion ? (mode === "explain" ? "Explain Again" : "Generate Again") : RUN_LABELS[mode];
  const canRun = Boolean(model?.ready) && effective !== "" && !blocked && !busy;

  return (
    <div className="modal-backdrop">
      <div ref={ref} className="dialog query-assistant-dialog" role="dialog" aria-modal="true" aria-label="Build Query with Local AI">
        <h2>Build Query with Local AI</h2>
        <p className="dialog-note">
          Describe the query you need. Prompts and selected schema stay on this computer. Generated SQL is never run automatically.
        </p>

        <div className="assistant-actions" role="group" aria-label="Assistant action">
          {MODES.map(({ mode: option, label }) => (
            <button
              key={option}
              type="button"
              aria-pressed={mode === option}
              disabled={busy || (option !== "generate" && blank) || (option === "fix" && !errorContext)}
              title={option === "fix" && !errorContext ? "Run a query first to capture its database error." : undefined}
              onClick={() => changeMode(option)}
            >
              {label}
            </button>
          ))}
        </div>

        <label className="field">
          <span>{REQUEST_LABELS[mode]}</span>
          <textarea
            rows={3}
            value={request}
            placeholder="For example: Show the ten customers with the highest total order value this month."
            onChange={(event) => {
              setRequest(event.target.value);
              clearSuggestion();
            }}
          />
        </label>

        <section className="assistant-model-panel">
          <label className="field">
            <span>Local model</span>
            <select value={modelId} disabled={!status || busy} onChange={(event) => changeModel(event.target.value)}>
              {!status && <option value="">Loading models…</option>}
              {status?.models.map((m) => (
                <option key={m.id} value={m.id}>
                  {m.label}
                </option>
              ))}
            </select>
          </label>
          {model && (
            <p className="dialog-note">
              {model.ready ? "Available offline" : "Not downloaded"} · {gigabytes(model.bytes ?? 0, 1)} GB download ·{" "}
              {model.memoryGB ?? 0} GB memory recommended
            </p>
          )}
          {model && !model.ready && !busy && (
            <button type="button" className="subtle-button" onClick={() => void run("download")}>
              Download Model
            </button>
          )}
          {model?.present && !busy && (
            <button type="button" className="subtle-button" onClick={() => void run("remove")}>
              Remove Model
            </button>
          )}
          {model && !model.ready && (
            <p className="dialog-note">
              One-time download from Hugging Face. Qwen2.5-Coder by Qwen, Apache 2.0. Sorvel verifies the model before using it.
            </p>
          )}
          {downloading && model && (
            <>
              <progress aria-label="Model download progress" value={model.downloaded ?? 0} max={model.bytes ?? 0} />
              <p className="dialog-note">
                {model.phase === "verifying"
                  ? "Verifying model…"
                  : `Downloading model… ${gigabytes(model.downloaded ?? 0, 2)} of ${gigabytes(model.bytes ?? 0, 2)} GB`}
              </p>
            </>
          )}
        </section>

        <section className="assistant-context-panel" aria-label="Query context">
          <h3>Query context</h3>
          <p className="dialog-note">{sourceName}</p>
          {blocked && <p className="dialog-warning">{blocked}</p>}
          <label className="check-row">
            <input
              type="checkbox"
              checked={automatic}
              disabled={busy}
              onChange={(event) => {
                setAutomatic(event.target.checked);
                if (!event.target.checked) setListOpen(true);
                clearSuggestion();
              }}
            />
            <span>Find relevant tables automatically</span>
          </label>
          {automatic ? (
            <p className="dialog-note">
              {connectionId
                ? `Finds matching tables and columns in ${sourceName}, including relationships for joins. Only schema metadata is read; row values stay out of the model.`
                : sourceSelected
                  ? "Connect data source uses its saved database and SSH settings. Connecting does not generate or execute SQL."
                  : "Choose and connect a data source for automatic schema discovery. You can still draft general PostgreSQL SQL without a connection."}
            </p>
          ) : tables.length === 0 ? (
            <p className="dialog-note">
              No cached schema available. Select a data source and refresh its structure for queries using your tables. You can still request general PostgreSQL SQL.
            </p>
          ) : (
            <details open={listOpen} onToggle={(event) => setListOpen(event.currentTarget.open)}>
              <summary>
                Table context · {selected.size} selected · {sourceName}
              </summary>
              <input
                type="search"
                aria-label="Search tables"
                placeholder="Search tables…"
                value={search}
                onChange={(event) => setSearch(event.target.value)}
              />
              {filtered.length === 0 && <p className="dialog-note">No tables match “{search}”.</p>}
              <ul className="assistant-table-list">
                {filtered.map((table) => {
                  const key = tableKey(table);
                  const checked = selected.has(key);
                  return (
                    <li key={key} title={table.columns.map((column) => `${column.name}: ${column.dataType}`).join("\n")}>
                      <label className="check-row">
                        <input
                          type="checkbox"
                          checked={checked}
                          disabled={busy || (!checked && selected.size >= MAX_SELECTED_TABLES)}
                          onChange={(event) => toggleTable(key, event.target.checked)}
                        />
                        <span>
                          {table.schema}.{table.name}
                        </span>
                        <span className="dialog-note">{counted(table.columns.length, "column")}</span>
                      </label>
                    </li>
                  );
                })}
              </ul>
              <p className="dialog-note">
                Select up to 24 tables. Only selected table/column names, types, keys and relationships are included. Row values, credentials and query history are excluded.
              </p>
            </details>
          )}
        </section>

        <label className="check-row">
          <input
            type="checkbox"
            checked={sqlSent}
            disabled={busy || mode !== "generate" || blank}
            onChange={(event) => {
              setIncludeSql(event.target.checked);
              clearSuggestion();
            }}
          />
          <span>Include the current SQL draft</span>
        </label>
        {sqlSent && !blank && (
          <details>
            <summary>{mode === "generate" ? "SQL draft included with this request" : `${selectionLabel} included with this request`}</summary>
            <pre className="assistant-sql">{currentSql}</pre>
          </details>
        )}
        {mode === "fix" && errorContext && (
          <details open>
            <summary>Database diagnostic included</summary>
            <pre className="assistant-sql">{errorContext}</pre>
            <p className="dialog-note">
              Quoted values, credentials, detail and hint fields are omitted. Review this diagnostic before generating.
            </p>
          </details>
        )}

        {operation?.kind === "generate" && (
          <p className="dialog-note" role="status">
            {canceling ? "Canceling generation…" : GENERATING_TEXT[mode]}
          </p>
        )}

        {suggestion && suggestion.contextTables.length > 0 && (
          <details>
            <summary>
              Schema used · {counted(suggestion.contextTables.length, "table")} · {counted(contextColumns, "column")}
            </summary>
            <ul>
              {suggestion.contextTables.map((table) => (
                <li key={tableKey(table)}>
                  {table.schema}.{table.name}: {table.columns.map((column) => `${column.name} (${column.dataType})`).join(", ")}
                </li>
              ))}
            </ul>
          </details>
        )}

        {suggestion && mode === "explain" && (
          <section className="assistant-explanation">
            <h3>{selectionLabel}</h3>
            <p className="assistant-explanation-text">{suggestion.explanation}</p>
            <p className="dialog-note">Explanation from the local model. SQL was not executed or checked against PostgreSQL.</p>
          </section>
        )}
        {suggestion && mode !== "explain" && (
          <section className="assistant-suggestion">
            {reviewing && <AssistantDiff changes={changes} selected={accepted} onChange={setAccepted} />}
            <label className="field">
              <span>{reviewing ? "Selected changes preview" : "SQL preview"}</span>
              <textarea className="assistant-sql" rows={8} readOnly value={preview} autoFocus />
            </label>
            <p className="dialog-note" role="status">
              {partial
                ? "This combination of selected changes has not been checked against PostgreSQL. Review it before execution."
                : suggestion.validated
                  ? "Syntax and references checked by PostgreSQL. Query logic is not verified. Query was not executed."
                  : "Not checked against a database. Connect to check syntax and references. Query was not executed."}
            </p>
            <p className="dialog-note">
              {reviewing
                ? `Apply Selected Changes replaces only the captured ${selectionLabel.toLowerCase()} if its document is still unchanged. `
                : ""}
              Open in New Console keeps the current draft intact.
            </p>
          </section>
        )}

        {(error ?? model?.error) && (
          <p className="dialog-error" role="alert">
            {error ?? model?.error}
          </p>
        )}

        <div className="dialog-actions">
          <button type="button" className="subtle-button" disabled={busy} onClick={close}>
            Close
          </button>
          {connecting ? (
            <button type="button" disabled>
              Connecting…
            </button>
          ) : busy ? (
            <>
              {operation?.kind === "download" && props.activity && (
                <button
                  type="button"
                  className="subtle-button"
                  onClick={() => {
                    backgrounded.current = true;
                    props.onClose();
                    props.onBackground?.();
                  }}
                >
                  Run in background
                </button>
              )}
              {operation?.kind !== "remove" && (
                <button type="button" className="subtle-button" disabled={canceling} onClick={() => void cancel()}>
                  {canceling ? "Canceling…" : "Cancel"}
                </button>
              )}
            </>
          ) : needsConnection ? (
            <button type="button" className="primary-button" onClick={() => void connect()}>
              Connect data source
            </button>
          ) : (
            <button type="button" className="primary-button" disabled={!canRun} onClick={() => void run("generate")}>
              {runLabel}
            </button>
          )}
          {suggestion && mode !== "explain" && !busy && (
            <>
              {reviewing && props.onReplace && (
                <button
                  type="button"
                  disabled={accepted.size === 0 || preview === currentSql}
                  onClick={() => void hand(props.onReplace!)}
                >
                  Apply Selected Changes
                </button>
              )}
              <button type="button" disabled={!preview.trim()} onClick={() => void hand(props.onApply)}>
                Open in New Console
              </button>
            </>
          )}
        </div>
      </div>
    </div>
  );
}
