// The Check for Updates dialog: the updater's status and its check, download and install actions.
import { X } from "lucide-react";
import type { UpdateClient } from "../workspace/useUpdateClient";
import { DialogAlert } from "../ui/DialogAlert";
import { useModalFocus } from "../ui/modalFocus";
import { downloadedText, isBusy, isLocked, updateActions, updateStatusLine } from "./updateText";

/** The updater's status with checking, downloading and installing. */
export function UpdateDialog({ client }: { client: UpdateClient }) {
  const { status } = client;
  const locked = isLocked(status.phase);
  const busy = isBusy(status.phase);
  const close = () => {
    if (!locked) client.setOpen(false);
  };
  const ref = useModalFocus<HTMLElement>(true, { onEscape: close });
  const actions = updateActions(status);
  return (
    <div className="modal-backdrop">
      <section ref={ref} className="dialog confirm-dialog update-dialog" role="dialog" aria-modal="true" aria-labelledby="update-title" tabIndex={-1}>
        <header className="dialog-header">
          <div>
            <h2 id="update-title">Sorvel Updates</h2>
            <p>Installed version {status.currentVersion}</p>
          </div>
          <button type="button" className="icon-button" aria-label="Close updates" disabled={locked} onClick={close}>
            <X size={16} aria-hidden />
          </button>
        </header>
        <div className="dialog-body">
          <p role="status">{updateStatusLine(status)}</p>
          {status.enabled && status.notes !== null && status.availableVersion !== null && (
            <section aria-label="Release notes">
              <h3>Release notes</h3>
              <pre className="release-notes" style={{ whiteSpace: "pre-wrap", maxHeight: 220, overflow: "auto" }}>
                {status.notes}
              </pre>
            </section>
          )}
          {status.enabled && status.phase === "downloading" && (
            <div>
              <progress
                aria-label="Download progress"
                max={status.total || undefined}
                value={status.total ? status.downloaded : undefined}
              />
              <span>{downloadedText(status.downloaded, status.total)}</span>
            </div>
          )}
          {status.enabled && status.phase === "ready" && (
            <p className="note">
              Sorvel will save all project windows and restart. Finish pending queries, grid edits and transactions before
              installing.
            </p>
          )}
          <DialogAlert message={client.error} />
        </div>
        <footer className="dialog-footer">
          {status.enabled && (
            <label>
              <input
                type="checkbox"
                checked={client.automatic}
                disabled={locked}
                onChange={(event) => client.configureAutomatic(event.target.checked)}
              />
              Check automatically on startup
            </label>
          )}
          <button type="button" className="subtle-button" disabled={locked} onClick={close}>
            Close
          </button>
          {actions.check && (
            <button type="button" className="primary-button" disabled={busy} onClick={() => void client.check()}>
              Check for Updates
            </button>
          )}
          {actions.download && (
            <button type="button" className="primary-button" disabled={busy} onClick={() => void client.download()}>
              Download Update
            </button>
          )}
          {actions.install && (
            <button type="button" className="primary-button" onClick={() => void client.install()}>
              Restart and Install
            </button>
          )}
        </footer>
      </section>
    </div>
  );
}
