// About Sorvel, and the keyboard shortcuts popover.
import { X } from "lucide-react";
import mark from "../assets/sorvel-mark.svg";
import { buildLine } from "../common/buildIdentity";
import { useModalFocus } from "../ui/modalFocus";

export function About({ onClose }: { onClose(): void }) {
  const ref = useModalFocus<HTMLElement>(true, { onEscape: onClose });
  return (
    <div className="modal-backdrop" onMouseDown={(event) => event.target === event.currentTarget && onClose()}>
      <section ref={ref} className="confirm-dialog getting-started about-dialog" role="dialog" aria-modal="true" aria-label="About Sorvel" tabIndex={-1}>
        <header className="dialog-title-row">
          <img src={mark} alt="" width={40} height={40} />
          <h2>Sorvel</h2>
          <button type="button" className="icon-button" aria-label="Close about" onClick={onClose}>
            <X size={14} aria-hidden />
          </button>
        </header>
        <p>A PostgreSQL desktop workspace with SSH tunnels and schema-aware SQL completion.</p>
        <p>
          Use the project selector to keep separate connection lists, SQL drafts, and history. Open Data Sources to connect or
          import DataGrip settings. Use SSH for a bastion server. Double-click tables to open data.
        </p>
        <p>
          Ctrl Return executes the statement at the cursor; Ctrl Shift Return executes all SQL. Ctrl Space completes identifiers.
          Use File → Open / Save for SQL files.
        </p>
        <p className="note">{buildLine()} · Independent console sessions · Table editing with manual transactions</p>
      </section>
    </div>
  );
}

export const SHORTCUTS: ReadonlyArray<[string, string]> = [
  ["Run statement or selection", "Ctrl Return"],
  ["Run all statements", "Ctrl Shift Return"],
  ["Show autocomplete", "Ctrl Space"],
  ["New query tab", "Ctrl N"],
  ["Find in editor", "Ctrl F"],
  ["Indent selection", "Tab"],
];

export function ShortcutsPopover({ onClose }: { onClose(): void }) {
  return (
    <section
      className="shortcut-popover"
      aria-label="Keyboard shortcuts"
      onKeyDown={(event) => {
        if (event.key === "Escape") {
          event.preventDefault();
          onClose();
        }
      }}
    >
      <header className="dialog-title-row">
        <h3>At your fingertips</h3>
        <button type="button" className="icon-button" aria-label="Close shortcuts" onClick={onClose}>
          <X size={14} aria-hidden />
        </button>
      </header>
      <dl>
        {SHORTCUTS.map(([label, keys]) => (
          <div key={label}>
            <dt>{label}</dt>
            <dd>
              <kbd>{keys}</kbd>
            </dd>
          </div>
        ))}
      </dl>
    </section>
  );
}
