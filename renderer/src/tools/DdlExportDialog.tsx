// The "Export DDL" dialog: the scope and options of a structure-only export with pg_dump into a file the user picks.

import { X } from "lucide-react";
import { useId, useState } from "react";
import type { CommandResult } from "../bridge/callCommand";
import { useModalFocus } from "../ui/modalFocus";
import { scopeOf, scopeReady, type ScopeKind } from "./pgToolsModel";
import type { DdlScope } from "./toolRequests";
import "./tools.css";
import { counted, localeDigits } from "../text/plural";
import type { JobReply } from "./databaseTools";

export const DDL_EXPORT_THREW = "DDL export could not be completed. Try again.";

export interface DdlExportDialogProps {
  sourceName: string;
  database: string;
  initialScope: DdlScope;
  onExport(options: object): Promise<CommandResult<JobReply>>;
  onBackground?(): void;
  onClose(): void;
}

interface ExportResult {
  path?: string;
  bytes?: number;
  warnings?: string;
}

export function DdlExportDialog({ sourceName, database, initialScope, onExport, onBackground, onClose }: DdlExportDialogProps) {
  const titleId = useId();
  const [kind, setKind] = useState<ScopeKind>(initialScope.kind);
  const [schema, setSchema] = useState(initialScope.kind === "database" ? "" : initialScope.schema);
  const [table, setTable] = useState(initialScope.kind === "table" ? initialScope.table : "");
  const [includeOwner, setIncludeOwner] = useState(false);
  const [includePrivileges, setIncludePrivileges] = useState(false);
  const [toolPath, setToolPath] = useState("");
  const [exporting, setExporting] = useState(false);
  const [error, setError] = useState("");
  const [result, setResult] = useState<ExportResult | null>(null);
  const ref = useModalFocus<HTMLElement>(true, { onEscape: () => (exporting ? undefined : onClose()) });
  const isReady = scopeReady(kind, schema, table);
  const edit = <T,>(set: (value: T) => void) => (value: T) => {
    set(value);
    setResult(null);
  };

  const run = async () => {
    if (exporting || !isReady) return;
    setExporting(true);
    setError("");
    setResult(null);
    try {
      const reply = await onExport({ scope: scopeOf(kind, schema, table), includeOwner, includePrivileges, pgDumpPath: toolPath.trim() || null });
      if (reply.ok) setResult((reply.value ?? null));
      else setError(reply.error.message);
    } catch {
      setError(DDL_EXPORT_THREW);
    } finally {
      setExporting(false);
    }
  };

  return (
    <div className="modal-backdrop">
      <section ref={ref} className="confirm-dialog pg-tools-dialog" role="dialog" aria-modal="true" aria-labelledby={titleId} tabIndex={-1}>
        <header className="dialog-header">
          <div>
            <h2 id={titleId}>Export DDL</h2>
            <p className="pg-tools-target">
              {sourceName} · {database}
            </p>
          </div>
          <button type="button" className="icon-button" aria-label="Close Export DDL" disabled={exporting} onClick={onClose}>
            <X size={16} aria-hidden />
          </button>
        </header>
        <fieldset className="dialog-body pg-tools-body" disabled={exporting}>
          <label>
            Export scope
            <select value={kind} onChange={(event) => edit(setKind)(event.target.value as ScopeKind)}>
              <option value="database">Entire database</option>
              <option value="schema">Schema</option>
              <option value="table">Table or view</option>
            </select>
          </label>
          {(kind === "schema" || kind === "table") && (
            <label>
              Schema
              <input type="text" required value={schema} onChange={(event) => edit(setSchema)(event.target.value)} />
            </label>
          )}
          {kind === "table" && (
            <label>
              Table or view
              <input type="text" required value={table} onChange={(event) => edit(setTable)(event.target.value)} />
            </label>
          )}
          <label className="check-row">
            <input type="checkbox" checked={includeOwner} onChange={(event) => edit(setIncludeOwner)(event.target.checked)} />
            Include ownership
          </label>
          <label className="check-row">
            <input type="checkbox" checked={includePrivileges} onChange={(event) => edit(setIncludePrivileges)(event.target.checked)} />
            Include grants and privileges
          </label>
          <p className="note">Exports structure only, with no table rows. Uses your saved credentials and SSH settings. Pending query transactions stay unchanged.</p>
          {kind !== "database" && (
            <p className="note">
              Schema and table exports can reference objects outside the selection. Export the entire database when you need those dependencies.
            </p>
          )}
          <details className="pg-tools-client">
            <summary>PostgreSQL client tools</summary>
            <label>
              pg_dump path (optional)
              <input type="text" placeholder="Automatically detected" value={toolPath} onChange={(event) => edit(setToolPath)(event.target.value)} />
            </label>
            <p className="note">
              Requires pg_dump at least as new as your server. Sorvel checks the PostgreSQL installation folders and PATH. You can install client
              tools with <code>sudo apt install postgresql-client</code>.
            </p>
          </details>
        </fieldset>
        {error && (
          <p className="field-error" role="alert">
            {error}
          </p>
        )}
        {result && (
          <div className="pg-tools-result" role="status">
            <strong>DDL exported</strong>
            {result.path && (
              <p>
                <span className="pg-tools-path">{result.path}</span> {counted(result.bytes ?? 0, "byte", "bytes", localeDigits)}
              </p>
            )}
            {result.warnings && <pre>{result.warnings}</pre>}
          </div>
        )}
        <footer className="dialog-actions">
          {exporting && onBackground && (
            <button type="button" className="subtle-button" onClick={onBackground}>
              Run in background
            </button>
          )}
          <button type="button" className="subtle-button" disabled={exporting} onClick={onClose}>
            {result ? "Done" : "Cancel"}
          </button>
          <button type="button" className="primary-button" disabled={exporting || !isReady} onClick={() => void run()}>
            {exporting ? "Exporting…" : "Export…"}
          </button>
        </footer>
      </section>
    </div>
  );
}
