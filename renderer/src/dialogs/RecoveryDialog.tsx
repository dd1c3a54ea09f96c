// The dialog offering grid edits recovered from an earlier run as JSON to copy, or to discard.
import { useState } from "react";
import { X } from "lucide-react";
import type { RecoveredGridEdits } from "../records/queryResult";
import { useModalFocus } from "../ui/modalFocus";

export const COPY_FAILED = "The recovery JSON could not be copied.";

export interface RecoveryDialogProps {
  edits: readonly RecoveredGridEdits[];
  /** Puts the text on the clipboard; false when it could not. */
  onCopy(text: string): Promise<boolean>;
  onDiscard(): void;
  onClose(): void;
}

export const recoveryJson = (edits: readonly RecoveredGridEdits[]) => JSON.stringify(edits, null, 2);

/** The grid edits a tab kept when its connection ended, shown as they were recorded; nothing here runs them. */
export function RecoveryDialog({ edits, onCopy, onDiscard, onClose }: RecoveryDialogProps) {
  const ref = useModalFocus<HTMLElement>(true, { onEscape: onClose });
  const [error, setError] = useState("");
  const copy = async () => {
    setError("");
    const copied = await onCopy(recoveryJson(edits)).catch(() => false);
    if (!copied) setError(COPY_FAILED);
  };
  return (
    <div className="modal-backdrop">
      <section ref={ref} className="dialog recovery-dialog" role="dialog" aria-modal="true" aria-label="Recovered row edits" tabIndex={-1}>
        <header className="dialog-header">
          <div>
            <h2>Recovered row edits</h2>
            <p>
              These local changes were saved before the connection ended. Review the original values against the database
              before applying them again. Nothing here has been executed.
            </p>
          </div>
          <button type="button" className="icon-button" aria-label="Close recovered row edits" onClick={onClose}>
            <X size={16} aria-hidden />
          </button>
        </header>
        <div className="dialog-body recovery-edits">
          {edits.map((record, index) => (
            <details key={`${record.id}-${index}`} open>
              <summary>
                {record.schema}.{record.table} · {record.changes.length} row changes
              </summary>
              <pre className="recovery-json">{JSON.stringify(record, null, 2)}</pre>
            </details>
          ))}
          {error && (
            <p className="field-error" role="alert">
              {error}
            </p>
          )}
        </div>
        <footer className="dialog-footer">
          <button type="button" className="subtle-button" onClick={onDiscard}>
            Discard Recovered Edits
          </button>
          <button type="button" className="subtle-button" onClick={() => void copy()}>
            Copy Recovery JSON
          </button>
          <button type="button" className="primary-button" onClick={onClose}>
            Close
          </button>
        </footer>
      </section>
    </div>
  );
}
