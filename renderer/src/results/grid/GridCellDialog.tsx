// The cell dialog: long, structured and date or time values edited as a value, SQL NULL or the column's DEFAULT.
import { useState, type KeyboardEvent } from "react";
import { useModalFocus } from "../../ui/modalFocus";
import { arrayDelimiter, cellKind, formatCellText, normalizeCellText, validateCell } from "../cellValues";
import { pickedText, pickerValue } from "../dateTimeText";
import type { GridValue, ResultEditColumn } from "../../records/queryResult";

type Kind = GridValue["kind"];

const CAPTIONS: Record<string, string> = { array: "JSON array or PostgreSQL array literal", json: "JSON value" };

export default function GridCellDialog({ column, initial, onApply, onClose }: {
  column: ResultEditColumn;
  initial: GridValue;
  onApply(value: GridValue): void;
  onClose(): void;
}) {
  const ref = useModalFocus<HTMLFormElement>(true, { onEscape: onClose, initialFocus: "textarea, select:not([aria-label='Cell value kind'])" });
  const kind = cellKind(column);
  const [valueKind, setValueKind] = useState<Kind>(initial.kind);
  const [text, setText] = useState(initial.kind === "value" ? initial.value : "");
  const dated = kind === "date" || kind === "time" || kind === "timestamp";
  // The picker follows the text; a half-entered picker (no complete value yet) is left as the user has it.
  const [picked, setPicked] = useState(() => (dated ? pickerValue(kind, text) : ""));
  const changeText = (next: string) => {
    setText(next);
    if (dated) setPicked(pickerValue(kind, next));
  };
  const [message, setMessage] = useState("");
  const label = `Edit ${column.name}`;

  const apply = () => {
    let value: GridValue;
    try {
      value = valueKind === "value" ? { kind: "value", value: normalizeCellText(column, text) } : { kind: valueKind };
    } catch (error) {
      setMessage(error instanceof Error ? error.message : "Invalid value.");
      return;
    }
    const problem = validateCell(column, value);
    if (problem) setMessage(problem);
    else onApply(value);
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === "Enter" && (event.metaKey || event.ctrlKey)) {
      event.preventDefault();
      apply();
    }
  };

  const format = () => {
    const outcome = formatCellText(text, kind, arrayDelimiter(column));
    if ("error" in outcome) setMessage(outcome.error);
    else {
      changeText(outcome.text);
      setMessage("");
    }
  };

  const enumValues = column.enumValues ?? [];
  const pickerType = kind === "date" ? "date" : kind === "time" ? "time" : "datetime-local";
  return (
    <div className="modal-backdrop">
      <form
        ref={ref}
        className="dialog grid-cell-dialog"
        role="dialog"
        aria-modal="true"
        aria-label={`Edit ${column.name} value`}
        onKeyDown={onKeyDown}
        onSubmit={(event) => {
          event.preventDefault();
          apply();
        }}
      >
        <div className="dialog-header">
          <div>
            <h2>{column.name}</h2>
            <p>{column.dataType || "Text"} · Changes stay local until Submit or Commit.</p>
          </div>
        </div>
        <div className="dialog-body">
          <label className="field-row">
            Value kind
            <select
              aria-label="Cell value kind"
              value={valueKind}
              onChange={(event) => {
                setValueKind(event.target.value as Kind);
                setMessage("");
              }}
            >
              <option value="value">Value (empty text is an empty string)</option>
              <option value="null" disabled={!column.nullable}>
                SQL NULL
              </option>
              <option value="default">Database DEFAULT</option>
            </select>
          </label>
          {valueKind === "value" &&
            (kind === "enum" ? (
              <select aria-label={label} value={text} onChange={(event) => setText(event.target.value)}>
                {!enumValues.includes(text) && <option value={text}>{text === "" ? "Choose a value" : text}</option>}
                {enumValues.map((value) => (
                  <option key={value} value={value}>
                    {value}
                  </option>
                ))}
              </select>
            ) : (
              <>
                <label className="field-caption" htmlFor="grid-cell-dialog-text">
                  {CAPTIONS[kind] ?? "Value"}
                </label>
                <textarea id="grid-cell-dialog-text" aria-label={label} rows={8} spellCheck={false} value={text} onChange={(event) => changeText(event.target.value)} />
                {dated && (
                  <input
                    type={pickerType}
                    aria-label={`Choose ${kind}`}
                    step={kind === "date" ? undefined : 1}
                    value={picked}
                    onChange={(event) => {
                      setPicked(event.target.value);
                      if (event.target.value) setText(pickedText(event.target.value, kind, text));
                    }}
                  />
                )}
                {(kind === "array" || kind === "json") && (
                  <button type="button" className="subtle-button" onClick={format}>
                    {kind === "array" ? "Format array as JSON" : "Format JSON"}
                  </button>
                )}
              </>
            ))}
          {message && (
            <p className="dialog-alert" role="alert">
              {message}
            </p>
          )}
        </div>
        <div className="dialog-actions dialog-footer">
          <button type="button" className="subtle-button" onClick={onClose}>
            Cancel
          </button>
          <button type="submit" className="primary-button">
            Apply value
          </button>
        </div>
      </form>
    </div>
  );
}
