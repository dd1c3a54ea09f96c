// The Getting Started dialog a first run opens with: connect, import from DataGrip, or set up AI.
import { X } from "lucide-react";
import { renderFault } from "../testing/faults";
import { useModalFocus } from "../ui/modalFocus";

export interface GettingStartedProps {
  onConnect(): void;
  onImport(): void;
  onAiSettings(): void;
  onClose(): void;
}

/** The first-run guide. */
export function GettingStarted({ onConnect, onImport, onAiSettings, onClose }: GettingStartedProps) {
  renderFault("dialog");
  const ref = useModalFocus<HTMLElement>(true, { onEscape: onClose });
  return (
    <div className="modal-backdrop">
      <section
        ref={ref}
        className="dialog getting-started-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="getting-started-title"
        aria-describedby="getting-started-summary"
        tabIndex={-1}
      >
        <header className="dialog-header">
          <div>
            <h2 id="getting-started-title">Get started with Sorvel</h2>
            <p id="getting-started-summary">Connect to PostgreSQL, then explore tables and write SQL.</p>
          </div>
          <button type="button" className="icon-button" aria-label="Close getting started" onClick={onClose}>
            <X size={16} aria-hidden />
          </button>
        </header>
        <div className="dialog-body getting-started-blocks">
          <div className="getting-started-block">
            <h3>Connect to your database</h3>
            <p>Enter a connection string or database details. Add TLS and an SSH tunnel when needed.</p>
            <button type="button" className="primary-button" onClick={onConnect}>
              Add PostgreSQL connection
            </button>
          </div>
          <div className="getting-started-block">
            <h3>Already using DataGrip?</h3>
            <p>Import supported connections and SSH settings from a project, settings archive or copied XML.</p>
            <button type="button" className="subtle-button" onClick={onImport}>
              Import from DataGrip
            </button>
          </div>
          <div className="getting-started-block">
            <p className="note">
              Saved database and SSH passwords stay in the system keyring. Import can copy DataGrip’s saved passwords when
              they are available on this computer; the system may ask you to allow access.
            </p>
            <h3>
              AI chat and suggestions <span className="tag">Optional</span>
            </h3>
            <p>
              Local AI needs a separate model download. Review its size and memory requirements in AI settings. Cloud use
              requires your setup and approval.
            </p>
            <button type="button" className="subtle-button" onClick={onAiSettings}>
              Open AI settings
            </button>
          </div>
        </div>
        <footer className="dialog-footer">
          <span className="note">Reopen this guide from Help → Getting Started.</span>
          <button type="button" className="primary-button" onClick={onClose}>
            Continue to workspace
          </button>
        </footer>
      </section>
    </div>
  );
}
