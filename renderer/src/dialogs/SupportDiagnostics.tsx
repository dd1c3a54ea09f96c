// The support diagnostics dialog: the report the native side gathers, shown and saved to a file.
import { X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import type { Commands } from "../api/commands";
import { DialogAlert } from "../ui/DialogAlert";
import { useModalFocus } from "../ui/modalFocus";
import { diagnosticsFacts } from "./updateText";
import type { DiagnosticsReport } from "../records/serviceRecords";

/** The native calls the view makes; its host passes them. */
export type SupportDiagnosticsCalls = Pick<Commands, "exportSupportDiagnostics" | "supportDiagnostics">;

const LOAD_FAILED = "The diagnostic report could not be loaded. Try again.";
const SAVE_FAILED = "The diagnostic report could not be saved. Choose another destination and try again.";
const SAVED = "Diagnostic report saved. Nothing was sent automatically.";

/** Previews the support diagnostics report and saves it where the user chooses. */
export function SupportDiagnostics({ onClose, calls }: { onClose(): void; calls: SupportDiagnosticsCalls }) {
  const [report, setReport] = useState<DiagnosticsReport | null>(null);
  const [loading, setLoading] = useState(true);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState("");
  const [status, setStatus] = useState("");
  const [refresh, setRefresh] = useState(0);
  const open = useRef(true);
  const ref = useModalFocus<HTMLElement>(true, { onEscape: () => !saving && onClose() });

  useEffect(() => () => void (open.current = false), []);
  useEffect(() => {
    let current = true;
    void calls
      .supportDiagnostics()
      .then((result) => {
        if (!current || !open.current) return;
        if (result.ok) setReport(result.value);
        else setError(LOAD_FAILED);
      })
      .catch(() => current && open.current && setError(LOAD_FAILED))
      .finally(() => current && open.current && setLoading(false));
    return () => void (current = false);
  }, [refresh, calls]);

  const reload = () => {
    setLoading(true);
    setError("");
    setStatus("");
    setRefresh((n) => n + 1);
  };
  const save = async () => {
    setError("");
    setStatus("");
    setSaving(true);
    try {
      const result = await calls.exportSupportDiagnostics();
      if (!open.current) return;
      if (!result.ok) setError(SAVE_FAILED);
      else if (result.value === true) setStatus(SAVED);
    } catch {
      if (open.current) setError(SAVE_FAILED);
    } finally {
      if (open.current) setSaving(false);
    }
  };
  const facts = report ? diagnosticsFacts(report) : null;
  return (
    <div className="modal-backdrop">
      <section ref={ref} className="confirm-dialog support-diagnostics" role="dialog" aria-modal="true" aria-label="Support diagnostics" tabIndex={-1}>
        <header className="dialog-header">
          <h2>Support diagnostics</h2>
          <button type="button" className="icon-button" aria-label="Close diagnostics" disabled={saving} onClick={onClose}>
            <X size={16} aria-hidden />
          </button>
        </header>
        <p>
          Save a technical report to share when reporting a problem. It includes the app build, system version, memory and
          local-model status.
        </p>
        <p>
          SQL, database contents, connection details, passwords, file paths and logs are excluded. No database is contacted
          and nothing is uploaded.
        </p>
        {loading && <p role="status">Collecting technical details…</p>}
        {!loading && status && <p role="status">{status}</p>}
        {facts && report && (
          <>
            <dl className="diagnostics-facts">
              <dt>Sorvel</dt>
              <dd>{facts.sorvel}</dd>
              <dt>System</dt>
              <dd>{facts.system}</dd>
              <dt>Local AI</dt>
              <dd>{facts.localAi}</dd>
            </dl>
            <details>
              <summary>Preview report</summary>
              <pre tabIndex={0} aria-label="Diagnostic report preview" style={{ overflow: "auto", maxHeight: 260 }}>
                {JSON.stringify(report, null, 2)}
              </pre>
            </details>
            <p className="note">Model status is refreshed when saving. You choose where the report is saved and who receives it.</p>
          </>
        )}
        <DialogAlert message={error} />
        <div className="dialog-actions">
          <button type="button" className="subtle-button" disabled={loading || saving} onClick={reload}>
            Refresh
          </button>
          <button type="button" className="primary-button" disabled={loading || saving || !report} onClick={() => void save()}>
            {saving ? "Saving…" : "Save report…"}
          </button>
        </div>
      </section>
    </div>
  );
}
