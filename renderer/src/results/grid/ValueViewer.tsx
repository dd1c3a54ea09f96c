// The read-only view of a value that cannot be edited here.
import { useModalFocus } from "../../ui/modalFocus";

export default function ValueViewer({ title, text, onCopy, onClose }: { title: string; text: string; onCopy(text: string): void; onClose(): void }) {
  const ref = useModalFocus<HTMLDivElement>(true, { onEscape: onClose, initialFocus: "textarea" });
  return (
    <div className="modal-backdrop">
      <div ref={ref} className="dialog value-viewer" role="dialog" aria-modal="true" aria-label="View cell value">
        <div className="dialog-header">
          <h2>{title}</h2>
        </div>
        <div className="dialog-body">
          <textarea readOnly rows={8} value={text} aria-label={`${title} value`} />
        </div>
        <div className="dialog-actions dialog-footer">
          <button type="button" className="subtle-button" onClick={() => onCopy(text)}>
            Copy
          </button>
          <button type="button" className="primary-button" onClick={onClose}>
            Close
          </button>
        </div>
      </div>
    </div>
  );
}
