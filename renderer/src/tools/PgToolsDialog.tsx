// The "Back Up Database" and "Restore Database" dialog: the options of a backup (pg_dump, or pg_dumpall for the
// cluster's roles and tablespaces) or of a restore (pg_restore, or psql for a plain SQL file), the backup choosers,
// the archive's table of contents for restoring chosen entries, running, cancelling and sending to the background.

import { X } from "lucide-react";
import { useId, useState } from "react";
import type { CommandResult } from "../bridge/callCommand";
import type { Commands } from "../api/commands";
import { useModalFocus } from "../ui/modalFocus";
import {
  backupOptions,
  fileDescription,
  initialForm,
  isGlobalsBackup,
  isPlainRestore,
  jobsInput,
  jobsSent,
  parallelCapable,
  programOf,
  ready,
  restoreOptions,
  SHOWN_ENTRIES,
  shownEntries,
  withFile,
  type ScopeKind,
  type ToolForm,
} from "./pgToolsModel";
import type { DdlScope } from "./toolRequests";
import "./tools.css";
import { counted, localeDigits } from "../text/plural";
import type { JobReply } from "./databaseTools";

/** The native calls the view makes; its host passes them. */
export type PgToolsCalls = Pick<Commands, "cancelDatabaseTool" | "chooseBackupDirectory" | "chooseBackupFile" | "listBackupContents">;

export const CANCEL_NOT_STARTED = "The tool has not started yet. Close the system file chooser or try Cancel operation again.";
export const CANCEL_FAILED = "Cancellation could not be requested.";
const RESTORE_ERROR_TAIL =
  " Verify the destination before retrying; cancellation near completion cannot confirm whether the final commit reached the server.";

export interface PgToolsDialogProps {
  calls: PgToolsCalls;
  mode: "backup" | "restore";
  sourceName: string;
  target: string;
  initialScope: DdlScope;
  sshEnabled: boolean;
  onBackup(requestId: string, options: object): Promise<CommandResult<JobReply>>;
  onRestore(requestId: string, options: object): Promise<CommandResult<JobReply>>;
  onCancel?(requestId: string): Promise<unknown>;
  onBackground?(): void;
  onClose(): void;
}

interface ToolResult {
  path?: string;
  bytes?: number;
  warnings?: string;
}

export function PgToolsDialog(props: PgToolsDialogProps) {
  const { mode, sourceName, target, initialScope, sshEnabled, onBackup, onRestore, onCancel, onBackground, onClose, calls } = props;
  const restoring = mode === "restore";
  const title = restoring ? "Restore Database" : "Back Up Database";
  const titleId = useId();
  const [form, setForm] = useState<ToolForm>(() => initialForm(mode, initialScope));
  const [filter, setFilter] = useState("");
  const [requestId, setRequestId] = useState<string | null>(null);
  const [choosing, setChoosing] = useState(false);
  const [listing, setListing] = useState(false);
  const [canceling, setCanceling] = useState(false);
  const [error, setError] = useState("");
  const [result, setResult] = useState<ToolResult | null>(null);
  const running = requestId !== null;
  const anything = running || choosing || listing;
  const ref = useModalFocus<HTMLElement>(true, { onEscape: () => (anything ? undefined : onClose()) });

  // Any change of an option clears the shown result and the trust box.
  const change = (update: Partial<ToolForm>) => {
    setForm((current) => ({ ...current, ...update, trusted: "trusted" in update ? Boolean(update.trusted) : false }));
    setResult(null);
  };

  const choose = async (folder: boolean) => {
    if (anything) return;
    setChoosing(true);
    setError("");
    try {
      const reply = folder ? await calls.chooseBackupDirectory() : await calls.chooseBackupFile();
      if (!reply.ok) setError(reply.error.message);
      else if (reply.value) {
        const file = reply.value;
        setForm((current) => withFile(current, file));
        setResult(null);
        setFilter("");
      }
    } finally {
      setChoosing(false);
    }
  };

  const listContents = async () => {
    if (anything || !form.file) return;
    setListing(true);
    setError("");
    change({});
    try {
      const reply = await calls.listBackupContents(form.file, form.toolPath.trim() || null);
      if (!reply.ok) setError(reply.error.message);
      else {
        setForm((current) => ({ ...current, entries: reply.value, chosen: new Set(), trusted: false }));
        setFilter("");
      }
    } finally {
      setListing(false);
    }
  };

  const shown = form.entries ? shownEntries(form.entries, filter) : [];
  const setChosen = (ids: number[], add: boolean) => {
    const next = new Set(form.chosen);
    for (const id of ids) (add ? next.add(id) : next.delete(id));
    change({ chosen: next });
  };

  const run = async () => {
    if (anything || !ready(form)) return;
    const id = crypto.randomUUID();
    setRequestId(id);
    setError("");
    setResult(null);
    setCanceling(false);
    try {
      const reply = restoring ? await onRestore(id, restoreOptions(form, sshEnabled)) : await onBackup(id, backupOptions(form, sshEnabled));
      if (reply.ok) setResult((reply.value ?? null));
      else setError(reply.error.message);
    } catch {
      setError(`${title} could not be completed. Check the connection and try again.`);
    } finally {
      setRequestId(null);
      setCanceling(false);
      if (restoring) setForm((current) => ({ ...current, trusted: false }));
    }
  };

  const cancel = async () => {
    if (!requestId || choosing || canceling) return;
    setCanceling(true);
    if (onCancel) {
      try {
        await onCancel(requestId);
      } catch (failure) {
        setCanceling(false);
        setError(failure instanceof Error && failure.message ? failure.message : CANCEL_FAILED);
      }
      return;
    }
    const reply = await calls.cancelDatabaseTool(requestId);
    if (!reply.ok) {
      setCanceling(false);
      setError(reply.error.message);
    } else if (reply.value) setError("");
    else {
      setCanceling(false);
      setError(CANCEL_NOT_STARTED);
    }
  };

  const program = programOf(form);
  const plainRestore = isPlainRestore(form);
  const globals = isGlobalsBackup(form);
  const jobs = jobsSent(form, sshEnabled);
  const scopeKinds: Array<[ScopeKind, string]> = [
    ["database", "Entire database"],
    ["schema", "Schema"],
    ["table", "Table or view"],
    ["globals", "Roles and tablespaces (cluster globals)"],
  ];
  const explanation = restoring
    ? `${
        plainRestore
          ? "Runs the SQL file as written, including any psql commands. Scripts with their own transaction commands can leave partial changes on failure."
          : jobs
            ? "Restores into this existing database with parallel connections, not in one transaction: a failure or cancellation leaves the objects restored so far. Dropping matching objects replaces their data; unrelated objects remain."
            : "Restores into this existing database in one transaction. Dropping matching objects replaces their data; unrelated objects remain."
      } The current query connection will be closed; fetched rows become snapshots. Other windows and applications can still use this database.`
    : `Uses a separate connection with saved credentials and SSH settings. ${
        globals
          ? "Saves roles, role memberships and tablespaces for the whole server as one SQL script with pg_dumpall. Role passwords are left out; no database contents are included."
          : `Only committed data is included. ${form.scopeKind !== "database" ? "Selected objects can depend on objects outside the backup. " : ""}${
              form.format !== "plain" ? "Ownership is chosen when restoring the archive." : ""
            }${form.format === "directory" ? " A directory backup is written to a new folder and never replaces an existing one." : ""}`
      }`;

  return (
    <div className="modal-backdrop">
      <section ref={ref} className="confirm-dialog pg-tools-dialog" role="dialog" aria-modal="true" aria-labelledby={titleId} tabIndex={-1}>
        <header className="dialog-header">
          <div>
            <h2 id={titleId}>{title}</h2>
            <p className="pg-tools-target">
              {sourceName} · {target}
            </p>
          </div>
          <button type="button" className="icon-button" aria-label={`Close ${title}`} disabled={anything} onClick={onClose}>
            <X size={16} aria-hidden />
          </button>
        </header>
        <fieldset className="dialog-body pg-tools-body" disabled={running}>
          {restoring ? (
            <div className="pg-tools-file">
              <div className="pg-tools-row">
                <button type="button" className="subtle-button" disabled={anything} onClick={() => void choose(false)}>
                  {choosing ? "Choosing…" : "Choose backup file…"}
                </button>
                <button type="button" className="subtle-button" disabled={anything} onClick={() => void choose(true)}>
                  Choose backup folder…
                </button>
              </div>
              {form.file && (
                <p className="pg-tools-chosen">
                  <span className="pg-tools-path">{form.file.path}</span> <span>{fileDescription(form.file)}</span>
                </p>
              )}
            </div>
          ) : (
            <>
              <label>
                Backup scope
                <select value={form.scopeKind} onChange={(event) => change({ scopeKind: event.target.value as ScopeKind })}>
                  {scopeKinds.map(([kind, label]) => (
                    <option key={kind} value={kind}>
                      {label}
                    </option>
                  ))}
                </select>
              </label>
              {(form.scopeKind === "schema" || form.scopeKind === "table") && (
                <label>
                  Schema
                  <input type="text" required value={form.schema} onChange={(event) => change({ schema: event.target.value })} />
                </label>
              )}
              {form.scopeKind === "table" && (
                <label>
                  Table or view
                  <input type="text" required value={form.table} onChange={(event) => change({ table: event.target.value })} />
                </label>
              )}
              {!globals && (
                <label>
                  Format
                  <select value={form.format} onChange={(event) => change({ format: event.target.value as ToolForm["format"] })}>
                    <option value="custom">Custom archive (.dump)</option>
                    <option value="plain">SQL script (.sql)</option>
                    <option value="tar">Tar archive (.tar)</option>
                    <option value="directory">Directory archive (folder, parallel)</option>
                  </select>
                </label>
              )}
            </>
          )}
          {!globals && (
            <label>
              Contents
              <select
                value={form.content}
                disabled={plainRestore}
                onChange={(event) => {
                  const content = event.target.value as ToolForm["content"];
                  change(content === "data" ? { content, clean: false } : { content });
                }}
              >
                <option value="all">Schema and data</option>
                <option value="schema">Schema only</option>
                <option value="data">Data only</option>
              </select>
            </label>
          )}
          {parallelCapable(form) && (
            <label>
              Parallel jobs
              <input
                type="number"
                min={1}
                max={16}
                value={sshEnabled ? 1 : form.jobs}
                disabled={sshEnabled}
                onChange={(event) => change({ jobs: jobsInput(event.target.value) })}
              />
              {sshEnabled && <span className="note">Parallel jobs are unavailable through an SSH tunnel. This operation uses one job.</span>}
            </label>
          )}
          {restoring && form.file && !plainRestore && (
            <div className="pg-tools-contents">
              {form.entries === null ? (
                <button type="button" className="subtle-button" disabled={anything} onClick={() => void listContents()}>
                  {listing ? "Reading backup…" : "Select objects to restore…"}
                </button>
              ) : (
                <>
                  <div className="pg-tools-row">
                    <strong>
                      Objects to restore ({form.chosen.size} of {form.entries.length} selected)
                    </strong>
                    <input type="search" placeholder="Filter" value={filter} onChange={(event) => setFilter(event.target.value)} />
                    <button type="button" className="subtle-button" onClick={() => setChosen(shown.map((entry) => entry.id), true)}>
                      Select shown
                    </button>
                    <button type="button" className="subtle-button" onClick={() => setChosen(shown.map((entry) => entry.id), false)}>
                      Clear shown
                    </button>
                    <button type="button" className="subtle-button" onClick={() => change({ entries: null, chosen: new Set() })}>
                      Restore everything
                    </button>
                  </div>
                  <ul className="pg-tools-entries">
                    {shown.slice(0, SHOWN_ENTRIES).map((entry) => (
                      <li key={entry.id}>
                        <label className="check-row">
                          <input
                            type="checkbox"
                            checked={form.chosen.has(entry.id)}
                            onChange={(event) => setChosen([entry.id], event.target.checked)}
                          />
                          {entry.label}
                        </label>
                      </li>
                    ))}
                  </ul>
                  {shown.length > SHOWN_ENTRIES && (
                    <p className="note">
                      Showing the first 500 of {shown.length} matching objects. Filter to narrow the list; Select shown applies to all matches.
                    </p>
                  )}
                  <p className="note">
                    Only the selected entries are restored. A table and its data are separate entries, and dependencies are not added automatically.
                  </p>
                </>
              )}
            </div>
          )}
          {!plainRestore && !globals && (
            <div className="pg-tools-options">
              {(restoring || form.format === "plain") && (
                <label className="check-row">
                  <input type="checkbox" checked={form.includeOwner} onChange={(event) => change({ includeOwner: event.target.checked })} />
                  Include ownership
                </label>
              )}
              <label className="check-row">
                <input
                  type="checkbox"
                  checked={form.includePrivileges}
                  onChange={(event) => change({ includePrivileges: event.target.checked })}
                />
                Include grants and privileges
              </label>
              {restoring && (
                <label className="check-row">
                  <input
                    type="checkbox"
                    checked={form.clean}
                    disabled={form.content === "data"}
                    onChange={(event) => change({ clean: event.target.checked })}
                  />
                  Drop matching objects before restoring
                </label>
              )}
            </div>
          )}
          <p className="note">{explanation}</p>
          <details className="pg-tools-client">
            <summary>PostgreSQL client tools</summary>
            <label>
              {program} path (optional)
              <input
                type="text"
                placeholder="Automatically detected"
                value={form.toolPath}
                onChange={(event) => change({ toolPath: event.target.value })}
              />
            </label>
            <p className="note">
              Checks the PostgreSQL installation folders and PATH. Install with <code>sudo apt install postgresql-client</code>. Use pg_dump at
              least as new as the server, and restore tools compatible with the backup and destination.
            </p>
          </details>
          {restoring && (
            <label className="check-row">
              <input
                type="checkbox"
                checked={form.trusted}
                disabled={anything || !form.file}
                onChange={(event) => change({ trusted: event.target.checked })}
              />
              I trust this backup and want to restore it into {target}.
            </label>
          )}
        </fieldset>
        {running && (
          <p className="pg-tools-progress" role="status">
            {canceling ? "Cancelling…" : restoring ? "Restoring database…" : "Backing up database…"} Keep Sorvel open until this finishes.
          </p>
        )}
        {error && (
          <p className="field-error" role="alert">
            {error}
            {restoring ? RESTORE_ERROR_TAIL : ""}
          </p>
        )}
        {result && (
          <div className="pg-tools-result" role="status">
            <strong>{restoring ? "Database restored" : "Backup saved"}</strong>
            {result.path && (
              <p>
                <span className="pg-tools-path">{result.path}</span> {counted(result.bytes ?? 0, "byte", "bytes", localeDigits)}
              </p>
            )}
            {result.warnings && <pre>{result.warnings}</pre>}
          </div>
        )}
        <footer className="dialog-actions">
          {running && onBackground && (
            <button type="button" className="subtle-button" disabled={canceling} onClick={onBackground}>
              Run in background
            </button>
          )}
          {running ? (
            <button type="button" className="subtle-button" disabled={choosing || canceling} onClick={() => void cancel()}>
              Cancel operation
            </button>
          ) : (
            <button type="button" className="subtle-button" disabled={choosing} onClick={onClose}>
              {result ? "Done" : "Cancel"}
            </button>
          )}
          <button type="button" className="primary-button" disabled={running || choosing || !ready(form)} onClick={() => void run()}>
            {restoring ? "Restore" : "Back Up…"}
          </button>
        </footer>
      </section>
    </div>
  );
}
