// The three dialogs of the query actions: the Analyze confirmation, the statement chooser and the parameter dialog.
import { X } from "lucide-react";
import { useEffect, useMemo, useState, type FormEvent, type KeyboardEvent } from "react";
import { useModalFocus } from "../ui/modalFocus";
import type { ExecutionOptions, RunTarget } from "../sql/statements";
import type { ParameterMemory, ParameterMode, ParameterValue } from "./parameters";
import { chooserEntries, filterChooser, initialChooserIndex } from "./queryActions";
import type { QueryActions } from "./useQueryActions";

export function AnalyzeConfirmation({ sourceName, sql, onConfirm, onCancel }: {
  sourceName: string;
  sql: string;
  onConfirm(): void;
  onCancel(): void;
}) {
  const ref = useModalFocus<HTMLElement>(true, { initialFocus: ".analyze-cancel", onEscape: onCancel });
  return (
    <div className="modal-backdrop">
      <section ref={ref} className="confirm-dialog analyze-dialog" role="alertdialog" aria-modal="true" aria-label="Analyze query" tabIndex={-1}>
        <h2>Analyze query</h2>
        <p>Execute this statement on {sourceName} to measure its plan.</p>
        <p className="dialog-warning">
          ANALYZE runs the SQL, including any writes or function side effects. It can take time and acquire locks. It uses a new
          session; changes can be committed to the database.
        </p>
        <label className="field">
          <span>SQL to analyze</span>
          <textarea readOnly value={sql} rows={6} spellCheck={false} />
        </label>
        <div className="dialog-actions">
          <button type="button" className="subtle-button analyze-cancel" onClick={onCancel}>
            Cancel
          </button>
          <button type="button" className="primary-button" onClick={onConfirm}>
            Execute and analyze
          </button>
        </div>
      </section>
    </div>
  );
}

export function StatementChooser({ options, onPreview, onExecute, onClose }: {
  options: ExecutionOptions;
  onPreview(execution: RunTarget | null): void;
  onExecute(execution: RunTarget): void;
  onClose(): void;
}) {
  const all = useMemo(() => chooserEntries(options), [options]);
  const [filter, setFilter] = useState("");
  const entries = useMemo(() => filterChooser(all, filter), [all, filter]);
  const [selected, setSelected] = useState(() => initialChooserIndex(all, options));
  const current = entries[Math.min(selected, entries.length - 1)] ?? null;
  const ref = useModalFocus<HTMLElement>(true, { initialFocus: "input", onEscape: onClose });

  useEffect(() => {
    onPreview(current?.execution ?? null);
  }, [current, onPreview]);
  useEffect(() => () => onPreview(null), [onPreview]);

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      const step = event.key === "ArrowDown" ? 1 : -1;
      setSelected((index) => Math.max(0, Math.min(entries.length - 1, Math.min(index, entries.length - 1) + step)));
    } else if (event.key === "Enter" && current) {
      event.preventDefault();
      onExecute(current.execution);
    }
  };

  return (
    <div className="modal-backdrop">
      <section ref={ref} className="dialog statement-chooser" role="dialog" aria-modal="true" aria-label="Statements" onKeyDown={onKeyDown}>
        <header className="dialog-header">
          <h2>Statements</h2>
          <button type="button" className="icon-button" aria-label="Close statement chooser" onClick={onClose}>
            <X size={14} aria-hidden />
          </button>
        </header>
        <div className="dialog-body">
          <input
            className="chooser-filter"
            placeholder="Choose what to execute…"
            aria-label="Choose what to execute…"
            value={filter}
            onChange={(event) => {
              setFilter(event.target.value);
              setSelected(0);
            }}
          />
          <ul className="chooser-list" role="listbox" aria-label="Statements to execute">
            {entries.length === 0 && <li className="empty-state">No matching statements.</li>}
            {entries.map((entry, index) => (
              <li
                key={`${entry.kind}:${entry.execution.offset}:${index}`}
                role="option"
                aria-selected={entry === current}
                className={entry === current ? "chooser-entry selected" : "chooser-entry"}
                onMouseEnter={() => setSelected(index)}
                onClick={() => onExecute(entry.execution)}
              >
                <span className="chooser-label">{entry.label}</span>
                <code>{entry.preview}</code>
              </li>
            ))}
          </ul>
        </div>
        <footer className="dialog-footer">
          <span className="note">↑↓ Select · Return Execute · Esc Cancel</span>
          <button type="button" className="primary-button" disabled={!current} onClick={() => current && onExecute(current.execution)}>
            Execute
          </button>
        </footer>
      </section>
    </div>
  );
}

interface ParameterRow {
  name: string;
  mode: ParameterMode;
  text: string;
}

export function ParameterDialog({ tabId, names, memory, onRun, onRunAsWritten, onCancel }: {
  tabId: string;
  names: readonly string[];
  memory: ParameterMemory;
  /** Runs with the values; the dialog's owner stores them and substitutes. */
  onRun(values: Map<string, ParameterValue>): void;
  onRunAsWritten(): void;
  onCancel(): void;
}) {
  const [rows, setRows] = useState<ParameterRow[]>(() =>
    names.map((name) => ({ name, ...(memory.get(tabId, name) ?? { mode: "value" as const, text: "" }) })),
  );
  const ref = useModalFocus<HTMLFormElement>(true, { initialFocus: "input:not(:disabled)", onEscape: onCancel });
  const blankSql = rows.some((row) => row.mode === "sql" && row.text.trim() === "");
  const change = (index: number, patch: Partial<ParameterRow>) =>
    setRows((current) => current.map((row, i) => (i === index ? { ...row, ...patch } : row)));
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (blankSql) return;
    onRun(new Map(rows.map((row) => [row.name, { mode: row.mode, text: row.text }])));
  };
  return (
    <div className="modal-backdrop">
      <form ref={ref} className="dialog parameter-dialog" role="dialog" aria-modal="true" aria-label="Query parameters" onSubmit={submit}>
        <header className="dialog-header">
          <div>
            <h2>Query parameters</h2>
            <p>Values are inserted as quoted literals. Choose SQL to insert a number list, expression or identifier exactly as typed.</p>
          </div>
        </header>
        <div className="dialog-body parameter-rows">
          {rows.map((row, index) => (
            <div className="parameter-row" key={row.name}>
              <label htmlFor={`parameter-${index}`} className="parameter-name">
                :{row.name}
              </label>
              <select aria-label={`Kind of :${row.name}`} value={row.mode} onChange={(event) => change(index, { mode: event.target.value as ParameterMode })}>
                <option value="value">Value</option>
                <option value="sql">SQL</option>
                <option value="null">NULL</option>
              </select>
              <input
                id={`parameter-${index}`}
                value={row.text}
                disabled={row.mode === "null"}
                spellCheck={false}
                autoComplete="off"
                onChange={(event) => change(index, { text: event.target.value })}
              />
            </div>
          ))}
        </div>
        <div className="dialog-actions dialog-footer">
          <button type="button" className="subtle-button" onClick={onCancel}>
            Cancel
          </button>
          <button type="button" className="subtle-button" onClick={onRunAsWritten}>
            Run as written
          </button>
          <button type="submit" className="primary-button" disabled={blankSql}>
            Run
          </button>
        </div>
      </form>
    </div>
  );
}

/** Shows whichever query-action dialog is open. */
export function QueryActionHost({ actions }: { actions: QueryActions }) {
  const { analyzeRequest, executionChooser, parameterRequest } = actions;
  return (
    <>
      {analyzeRequest && (
        <AnalyzeConfirmation
          sourceName={analyzeRequest.sourceName}
          sql={analyzeRequest.execution.sql}
          onConfirm={actions.confirmAnalyze}
          onCancel={actions.cancelAnalyze}
        />
      )}
      {executionChooser && (
        <StatementChooser
          options={executionChooser.options}
          onPreview={actions.preview}
          onExecute={actions.executeChoice}
          onClose={actions.closeChooser}
        />
      )}
      {parameterRequest && (
        <ParameterDialog
          key={`${parameterRequest.target.tabId}\n${parameterRequest.names.join("\n")}`}
          tabId={parameterRequest.target.tabId}
          names={parameterRequest.names}
          memory={actions.parameterMemory}
          onRun={actions.runWithParameters}
          onRunAsWritten={() => actions.executeParameters(parameterRequest.execution.sql)}
          onCancel={actions.cancelParameters}
        />
      )}
    </>
  );
}
