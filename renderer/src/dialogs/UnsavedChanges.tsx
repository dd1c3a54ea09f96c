// Asks whether to save a modified tab before it closes.
import { DialogAlert } from "../ui/DialogAlert";
import { useModalFocus } from "../ui/modalFocus";

export interface UnsavedChangesProps {
  tabName: string;
  error?: string | null;
  fileBusy: boolean;
  /** Offered after saving a tab with a file path failed. */
  offerSaveAs: boolean;
  onCancel(): void;
  onDiscard(): void;
  onSave(saveAs: boolean): void;
}

export function UnsavedChanges({ tabName, error, fileBusy, offerSaveAs, onCancel, onDiscard, onSave }: UnsavedChangesProps) {
  const ref = useModalFocus<HTMLElement>(true, {
    initialFocus: ".primary-button",
    onEscape: () => {
      if (!fileBusy) onCancel();
    },
  });
  return (
    <div className="modal-backdrop">
      <section ref={ref} className="confirm-dialog" role="dialog" aria-modal="true" aria-label="Unsaved SQL changes" tabIndex={-1}>
        <h2>Save changes to {tabName}.sql?</h2>
        <p>Your SQL has unsaved changes.</p>
        <DialogAlert message={error} />
        <div className="dialog-actions">
          <button type="button" className="subtle-button" disabled={fileBusy} onClick={onCancel}>
            Cancel
          </button>
          <button type="button" className="subtle-button" disabled={fileBusy} onClick={onDiscard}>
            Discard
          </button>
          {offerSaveAs && (
            <button type="button" className="subtle-button" disabled={fileBusy} onClick={() => onSave(true)}>
              Save As…
            </button>
          )}
          <button type="button" className="primary-button" disabled={fileBusy} onClick={() => onSave(false)}>
            Save
          </button>
        </div>
      </section>
    </div>
  );
}
