// The export dialog: selected, loaded or all matching rows to CSV or JSON, with progress, background and cancel.
import { useEffect, useRef, useState } from "react";
import { useModalFocus } from "../../ui/modalFocus";
import type { ResultExportProgress, ResultExportReply, ResultExportRequest, ResultValue } from "../../records/queryResult";
import { counted, localeDigits } from "../../text/plural";

type Scope = "selected" | "loaded" | "all";

export interface GridExportDialogProps {
  selected: ResultValue[][];
  loaded: ResultValue[][];
  columns: string[];
  token: string | null;
  allUnavailable: string;
  pending: boolean;
  progress: ResultExportProgress | null;
  onExport(request: ResultExportRequest): Promise<ResultExportReply | null>;
  onCancel(exportId: string): Promise<void>;
  onBackground?: () => void;
  onClose(): void;
}

export default function GridExportDialog(props: GridExportDialogProps) {
  const [scope, setScope] = useState<Scope>(props.selected.length > 0 ? "selected" : "loaded");
  const [format, setFormat] = useState<"csv" | "json">("csv");
  const [running, setRunning] = useState<string | null>(null);
  const [canceling, setCanceling] = useState(false);
  const [outcome, setOutcome] = useState("");
  const [failure, setFailure] = useState("");
  const background = useRef(false);
  const runningRef = useRef<string | null>(null);
  const ref = useModalFocus<HTMLFormElement>(true, { onEscape: running ? undefined : props.onClose });

  // A dialog closed while its export runs, other than to the background, cancels it.
  const cancel = useRef(props.onCancel);
  cancel.current = props.onCancel;
  useEffect(
    () => () => {
      if (runningRef.current && !background.current) void cancel.current(runningRef.current).catch(() => undefined);
    },
    [],
  );

  const start = async () => {
    const exportId = crypto.randomUUID();
    const request: ResultExportRequest =
      scope === "all"
        ? { exportId, format, scope, token: props.token ?? "" }
        : { exportId, format, scope, columns: props.columns, rows: scope === "selected" ? props.selected : props.loaded };
    runningRef.current = exportId;
    setRunning(exportId);
    setOutcome("");
    setFailure("");
    try {
      const reply = await props.onExport(request);
      if (reply) setOutcome(`Exported ${counted(reply.rows, "row", "rows", localeDigits)} to ${reply.path}`);
    } catch (error) {
      setFailure(error instanceof Error ? error.message : String(error));
    } finally {
      runningRef.current = null;
      setRunning(null);
      setCanceling(false);
    }
  };

  const cancelExport = async () => {
    if (!running) return;
    setCanceling(true);
    try {
      await props.onCancel(running);
    } catch (error) {
      setFailure(error instanceof Error ? error.message : String(error));
      setCanceling(false);
    }
  };

  const progress = props.progress && props.progress.exportId === running ? props.progress : null;
  const progressText = canceling
    ? "Canceling export…"
    : progress
      ? `${counted(progress.rows, "row", "rows", localeDigits)} · ${(progress.bytes / 1024).toFixed(1)} KiB written`
      : "Choose a destination; then export will begin.";

  return (
    <div className="modal-backdrop">
      <form
        ref={ref}
        className="dialog grid-export-dialog"
        role="dialog"
        aria-modal="true"
        aria-label="Export query results"
        onSubmit={(event) => {
          event.preventDefault();
          if (!running) void start();
        }}
      >
        <div className="dialog-header">
          <h2>Export Data</h2>
        </div>
        <fieldset className="dialog-body" disabled={running !== null}>
          <label>
            Rows
            <select aria-label="Export scope" value={scope} onChange={(event) => setScope(event.target.value as Scope)}>
              <option value="selected" disabled={props.selected.length === 0}>
                Selected rows ({props.selected.length.toLocaleString()})
              </option>
              <option value="loaded">Loaded rows ({props.loaded.length.toLocaleString()})</option>
              <option value="all" disabled={props.allUnavailable !== ""}>
                All matching rows from PostgreSQL
              </option>
            </select>
          </label>
          <label>
            Format
            <select aria-label="Export format" value={format} onChange={(event) => setFormat(event.target.value as "csv" | "json")}>
              <option value="csv">CSV</option>
              <option value="json">JSON (columns and rows)</option>
            </select>
          </label>
          {scope === "all" ? (
            <p className="note">
              Re-executes the original query against current database data, retaining its original LIMIT and current database filters and sorting. Results stream
              without the loaded-page limit. Loaded-page search and local sorting do not affect this export.
            </p>
          ) : (
            <p className="note">
              Exports all columns for these loaded rows, including hidden columns. The toolbar search does not remove rows from this export.
              {props.pending ? " Local edits are included. Deleted rows are excluded; pending DEFAULT values are exported as the text DEFAULT." : ""}
            </p>
          )}
          {props.allUnavailable && <p className="note">All matching rows: {props.allUnavailable}</p>}
          <p className="note">
            {format === "csv"
              ? "CSV uses a header row. SQL NULL is unquoted empty; an empty string is quoted."
              : "JSON stores column names separately from row arrays, preserving duplicate column names and SQL NULL values."}
          </p>
        </fieldset>
        {running && (
          <div className="export-progress" role="status">
            <progress />
            <span>{progressText}</span>
          </div>
        )}
        {outcome && <p className="note export-outcome">{outcome}</p>}
        {failure && (
          <p className="dialog-alert" role="alert">
            {failure}
          </p>
        )}
        <div className="dialog-actions dialog-footer">
          {running ? (
            <>
              {props.onBackground && (
                <button
                  type="button"
                  className="subtle-button"
                  onClick={() => {
                    background.current = true;
                    props.onBackground?.();
                    props.onClose();
                  }}
                >
                  Run in background
                </button>
              )}
              <button type="button" className="subtle-button" disabled={canceling} onClick={() => void cancelExport()}>
                Cancel export
              </button>
            </>
          ) : (
            <>
              <button type="button" className="subtle-button" onClick={props.onClose}>
                Close
              </button>
              <button type="submit" className="primary-button">
                Export…
              </button>
            </>
          )}
        </div>
      </form>
    </div>
  );
}
