// Go to Line:Column in the active editor.
import { useState, type FormEvent } from "react";
import { parseLineColumn } from "../editor/editorText";
import { useModalFocus } from "../ui/modalFocus";

export interface GoToLineProps {
  initial: string;
  onGo(line: number, column: number): void;
  onCancel(): void;
}

export function GoToLine({ initial, onGo, onCancel }: GoToLineProps) {
  const [text, setText] = useState(initial);
  const ref = useModalFocus<HTMLFormElement>(true, { initialFocus: "input", onEscape: onCancel });
  const submit = (event: FormEvent) => {
    event.preventDefault();
    const target = parseLineColumn(text);
    if (target) onGo(target.line, target.column);
  };
  return (
    <div className="modal-backdrop">
      <form ref={ref} className="confirm-dialog goto-line" role="dialog" aria-modal="true" aria-label="Go to Line:Column" onSubmit={submit} noValidate>
        <h2>Go to Line:Column</h2>
        <label className="field">
          <span>Line:Column</span>
          <input
            value={text}
            required
            pattern="\d+(:\d+)?"
            autoComplete="off"
            onFocus={(event) => event.currentTarget.select()}
            onChange={(event) => setText(event.target.value)}
          />
        </label>
        <div className="dialog-actions">
          <button type="button" className="subtle-button" onClick={onCancel}>
            Cancel
          </button>
          <button type="submit" className="primary-button">
            Go
          </button>
        </div>
      </form>
    </div>
  );
}
