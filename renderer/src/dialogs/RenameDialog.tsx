// Renames a console tab, a result tab or a data source.
import { X } from "lucide-react";
import { useState, type FormEvent } from "react";
import { DialogAlert } from "../ui/DialogAlert";
import { useModalFocus } from "../ui/modalFocus";

export type RenameKind = "tab" | "result" | "source";

/** Characters the field accepts; the name itself may have at most RENAME_LIMIT after trimming. */
export const RENAME_FIELD_LIMIT = 240;
export const RENAME_LIMIT = 120;
export const ENTER_A_NAME = "Enter a name.";
export const NAME_TOO_LONG = "Use up to 120 characters without control characters.";
export const RENAME_FAILED = "Could not rename. Try again.";

/** The sentence refusing a name, or null when it can be used. */
export function renameProblem(name: string): string | null {
  const trimmed = name.trim();
  if (trimmed === "") return ENTER_A_NAME;
  // eslint-disable-next-line no-control-regex
  if ([...trimmed].length > RENAME_LIMIT || /[\u0000-\u001f\u007f-\u009f]/.test(trimmed)) return NAME_TOO_LONG;
  return null;
}

export function renameTitle(kind: RenameKind, current: string): string {
  if (kind === "result") return `Rename '${current}' Tab`;
  return kind === "source" ? "Rename Data Source" : "Rename Query Console";
}

export interface RenameDialogProps {
  kind: RenameKind;
  current: string;
  /** An error from the owner, shown instead of the field's own. */
  error?: string | null;
  disabled?: boolean;
  onRename(name: string): Promise<boolean>;
  onClose(): void;
}

export function RenameDialog({ kind, current, error, disabled = false, onRename, onClose }: RenameDialogProps) {
  const [name, setName] = useState(current);
  const [running, setRunning] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const close = () => {
    if (!running) onClose();
  };
  const ref = useModalFocus<HTMLFormElement>(true, { initialFocus: "input", onEscape: close });
  const problem = renameProblem(name);
  const shown = error || failure || (name !== "" ? problem : null);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (running || disabled || problem) return;
    setRunning(true);
    setFailure(null);
    try {
      const renamed = await onRename(name.trim());
      if (renamed) {
        onClose();
        return;
      }
      setFailure(RENAME_FAILED);
    } catch (thrown) {
      setFailure(thrown instanceof Error && thrown.message ? thrown.message : RENAME_FAILED);
    }
    setRunning(false);
  };

  const title = renameTitle(kind, current);
  return (
    <div className="modal-backdrop">
      <form ref={ref} className="confirm-dialog" role="dialog" aria-modal="true" aria-label={title} onSubmit={submit}>
        <header className="dialog-title-row">
          <h2>{title}</h2>
          <button type="button" className="icon-button" aria-label="Close rename dialog" onClick={close} disabled={running}>
            <X size={14} aria-hidden />
          </button>
        </header>
        <label className="field">
          <span>{kind === "result" ? "Enter new name:" : "Name"}</span>
          <input
            value={name}
            maxLength={RENAME_FIELD_LIMIT}
            autoComplete="off"
            spellCheck={false}
            onFocus={(event) => event.currentTarget.select()}
            onChange={(event) => {
              setName(event.target.value);
              setFailure(null);
            }}
          />
        </label>
        <DialogAlert message={shown} />
        <div className="dialog-actions">
          <button type="button" className="subtle-button" onClick={close} disabled={running}>
            Cancel
          </button>
          <button type="submit" className="primary-button" disabled={running || disabled || problem !== null}>
            {running ? "Renaming…" : "Rename"}
          </button>
        </div>
      </form>
    </div>
  );
}
