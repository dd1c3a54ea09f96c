// The "Server activity" view of the Services dock: the server's client backends, refreshed on demand or every
// 5 seconds, with the selected backend's query and confirmed cancel and terminate.
import { useCallback, useEffect, useRef, useState } from "react";
import { X } from "lucide-react";
import type { CommandResult } from "../bridge/callCommand";
import { counted } from "../text/plural";
import type { BackendSignal, ServerActivityReply, ServerBackend } from "../records/serviceRecords";

export interface ServerActivityProps {
  visible: boolean;
  sourceName: string;
  readOnly: boolean;
  onLoad(signal: AbortSignal): Promise<CommandResult<ServerActivityReply>>;
  onSignal(request: BackendSignal, signal: AbortSignal): Promise<CommandResult<ServerActivityReply>>;
  onClose(): void;
}

export const REFRESH_MS = 5000;
const READ_FAILED = "Server activity could not be read. Check the connection and retry.";
const READ_ONLY_TITLE = "This data source is read only.";

/** 59 → "59s", 60 → "1m 0s", 3661 → "1h 1m"; null → "". */
export function formatActivityDuration(seconds: number | null): string {
  if (seconds === null) return "";
  if (seconds < 60) return `${seconds}s`;
  if (seconds < 3600) return `${Math.floor(seconds / 60)}m ${seconds % 60}s`;
  return `${Math.floor(seconds / 3600)}h ${Math.floor((seconds % 3600) / 60)}m`;
}

export function ServerActivity({ visible, sourceName, readOnly, onLoad, onSignal, onClose }: ServerActivityProps) {
  const [rows, setRows] = useState<ServerBackend[] | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [autoRefresh, setAutoRefresh] = useState(false);
  const [hideIdle, setHideIdle] = useState(false);
  const [selectedPid, setSelectedPid] = useState<number | null>(null);
  const [confirmPid, setConfirmPid] = useState<number | null>(null);
  const running = useRef<AbortController | null>(null);
  const root = useRef<HTMLElement | null>(null);

  const request = useCallback(
    async (signal: BackendSignal | null) => {
      if (running.current) return;
      const controller = new AbortController();
      running.current = controller;
      setBusy(true);
      setConfirmPid(null);
      try {
        const reply = signal ? await onSignal(signal, controller.signal) : await onLoad(controller.signal);
        if (controller.signal.aborted) return;
        if (!reply.ok) {
          setError(reply.error.message);
          return;
        }
        setError(null);
        setRows(reply.value.backends);
        if (signal) {
          const { pid, terminate } = signal;
          setNotice(
            reply.value.signalled
              ? terminate
                ? `Termination was sent to backend ${pid}.`
                : `Cancellation was sent to backend ${pid}.`
              : `Backend ${pid} no longer exists.`,
          );
        }
      } catch {
        if (!controller.signal.aborted) setError(READ_FAILED);
      } finally {
        if (running.current === controller) {
          running.current = null;
          setBusy(false);
        }
      }
    },
    [onLoad, onSignal],
  );

  const abort = () => {
    running.current?.abort();
    running.current = null;
    setBusy(false);
  };

  useEffect(() => {
    if (!visible) return;
    root.current?.focus({ preventScroll: true });
    void request(null);
    return abort;
    // Only a change of visibility starts or stops the view's reads.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [visible]);

  useEffect(() => {
    if (!visible || !autoRefresh || confirmPid !== null) return;
    const timer = setInterval(() => {
      if (!running.current) void request(null);
    }, REFRESH_MS);
    return () => clearInterval(timer);
  }, [visible, autoRefresh, confirmPid, request]);

  const shown = (rows ?? []).filter((row) => !hideIdle || row.state !== "idle");
  const selected = shown.find((row) => row.pid === selectedPid) ?? null;
  const actionsDisabled = busy || !selected || readOnly || error !== null;
  const select = (pid: number) => {
    setSelectedPid(pid);
    setConfirmPid(null);
  };

  return (
    <section
      className="server-activity"
      aria-label="Server activity"
      tabIndex={-1}
      ref={root}
      onKeyDown={(event) => {
        if (event.key === "Escape") {
          event.preventDefault();
          onClose();
        }
      }}
    >
      <div className="server-activity-toolbar" role="toolbar" aria-label="Server activity actions">
        <strong>{sourceName}</strong>
        <button type="button" className="subtle-button" disabled={busy} onClick={() => void request(null)}>
          {busy ? "Reading…" : "Refresh"}
        </button>
        <label>
          <input type="checkbox" checked={autoRefresh} onChange={(event) => setAutoRefresh(event.target.checked)} /> Refresh every 5 seconds
        </label>
        <label>
          <input type="checkbox" checked={hideIdle} onChange={(event) => setHideIdle(event.target.checked)} /> Hide idle
        </label>
        <button
          type="button"
          className="subtle-button"
          disabled={actionsDisabled}
          title={readOnly ? READ_ONLY_TITLE : "Cancels the running query; the session stays connected."}
          onClick={() => selected && void request({ pid: selected.pid, terminate: false })}
        >
          Cancel query
        </button>
        {selected && confirmPid === selected.pid ? (
          <button
            type="button"
            className="danger-button"
            disabled={actionsDisabled}
            onClick={() => void request({ pid: selected.pid, terminate: true })}
          >
            Confirm: terminate {selected.pid}
          </button>
        ) : (
          <button
            type="button"
            className="subtle-button"
            disabled={actionsDisabled}
            title={readOnly ? READ_ONLY_TITLE : "Closes the session and rolls back its open transaction."}
            onClick={() => selected && setConfirmPid(selected.pid)}
          >
            Terminate session…
          </button>
        )}
        <span className="titlebar-spacer" />
        <button type="button" className="icon-button" aria-label="Close server activity" onClick={onClose}>
          <X size={14} aria-hidden />
        </button>
      </div>
      {error !== null ? (
        <div className="dialog-alert" role="alert">
          {error}{" "}
          <button type="button" className="subtle-button" disabled={busy} onClick={() => void request(null)}>
            Retry
          </button>
        </div>
      ) : (
        notice && <p role="status">{notice}</p>
      )}
      <div className="server-activity-table-wrap">
        {rows === null ? (
          error === null && <p role="status">Reading server activity…</p>
        ) : shown.length === 0 ? (
          <p>{hideIdle ? "No active client backends other than this monitor." : "No client backends other than this monitor."}</p>
        ) : (
          <table>
            <thead>
              <tr>
                <th>PID</th>
                <th>User</th>
                <th>Database</th>
                <th>Application</th>
                <th>State</th>
                <th>For</th>
                <th>Transaction</th>
                <th>Waiting on</th>
                <th>Blocked by</th>
                <th>Query</th>
              </tr>
            </thead>
            <tbody>
              {shown.map((row) => {
                const isSelected = row.pid === selected?.pid;
                return (
                  <tr
                    key={row.pid}
                    className={[row.blockedBy.length > 0 ? "blocked" : "", isSelected ? "selected" : ""].join(" ").trim()}
                    data-pid={row.pid}
                    onClick={() => select(row.pid)}
                  >
                    <td>
                      <button type="button" className="link-button" aria-label={`Select backend ${row.pid}`} aria-pressed={isSelected} onClick={() => select(row.pid)}>
                        {row.pid}
                      </button>
                    </td>
                    <td>{row.user}</td>
                    <td>{row.database}</td>
                    <td>{row.application}</td>
                    <td>{row.state}</td>
                    <td>{formatActivityDuration(row.stateSeconds)}</td>
                    <td>{formatActivityDuration(row.transactionSeconds)}</td>
                    <td>{row.wait}</td>
                    <td>{row.blockedBy.join(", ")}</td>
                    <td className="query-cell" title={row.query}>
                      {row.query}
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        )}
      </div>
      {selected && (
        <div className="server-activity-inspector" aria-label="Selected query">
          <h4>
            Selected query <span className="note">PID {selected.pid}</span>
          </h4>
          {selected.query ? <pre>{selected.query}</pre> : <p>No query text is available for this backend.</p>}
        </div>
      )}
      <footer className="server-activity-footer">
        <span>{rows === null ? "Server activity" : `${shown.length} of ${counted(rows.length, "session")}`}</span>
        <span>Other users’ query text requires the pg_read_all_stats role.</span>
      </footer>
    </section>
  );
}
