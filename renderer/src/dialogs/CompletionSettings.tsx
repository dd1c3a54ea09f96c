// SQL Completion Settings: the learning switch and the reset of what was learned.
import { type CompletionStore, LearningActions, LearningSwitch } from "./CompletionLearningControls";
import { useModalFocus } from "../ui/modalFocus";

export function CompletionSettings({ store, onClose }: { store: CompletionStore; onClose(): void }) {
  const ref = useModalFocus<HTMLElement>(true, { onEscape: onClose });
  return (
    <div className="modal-backdrop" onMouseDown={(event) => event.target === event.currentTarget && onClose()}>
      <section
        ref={ref}
        className="confirm-dialog completion-settings-dialog"
        role="dialog"
        aria-modal="true"
        aria-label="SQL Completion Settings"
        tabIndex={-1}
      >
        <h2>SQL Completion Settings</h2>
        <p className="note">Control how suggestions adapt to your work.</p>
        <LearningSwitch store={store} />
        <div className="dialog-actions">
          <LearningActions store={store} />
          <button type="button" className="primary-button" onClick={onClose}>
            Close
          </button>
        </div>
      </section>
    </div>
  );
}
