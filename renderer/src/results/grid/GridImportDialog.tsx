// The import preview: how read CSV, TSV or pasted cells map onto the result's columns before they are staged.
import { useMemo, useState } from "react";
import { useModalFocus } from "../../ui/modalFocus";
import { mapImportRows, readDelimited, type ReadRows } from "../delimitedText";
import type { GridCell, ResultEditColumn } from "../../records/queryResult";
import type { ImportPreview } from "./useGridState";
import { counted, localeDigits, pluralWord } from "../../text/plural";

const DELIMITERS: Array<[string, string]> = [
  [",", "Comma (CSV)"],
  ["\t", "Tab (TSV)"],
  [";", "Semicolon"],
];
const PREVIEW_ROWS = 10;
const SHOWN_ISSUES = 30;


export default function GridImportDialog({ preview, columns, onApply, onClose }: {
  preview: ImportPreview;
  columns: ResultEditColumn[];
  onApply(values: GridCell[][], append: boolean): string | null;
  onClose(): void;
}) {
  const isFile = preview.fileName !== null;
  const ref = useModalFocus<HTMLFormElement>(true, { onEscape: onClose });
  const [delimiter, setDelimiter] = useState(preview.delimiter);
  const [header, setHeader] = useState(isFile);
  const [append, setAppend] = useState(isFile || !preview.target);
  const [nullMarker, setNullMarker] = useState("\\N");
  const [defaultMarker, setDefaultMarker] = useState("");
  const [emptyIsNull, setEmptyIsNull] = useState(false);
  const [mapping, setMapping] = useState(preview.mapping);
  const [skipConfirmed, setSkipConfirmed] = useState(false);
  const [message, setMessage] = useState("");

  const read = useMemo(() => {
    if (preview.copied && delimiter === preview.delimiter) return { rows: preview.copied } as { rows: ReadRows };
    return readDelimited(preview.text, delimiter);
  }, [preview, delimiter]);
  const rows: ReadRows = useMemo(() => ("rows" in read ? read.rows : []), [read]);
  const width = rows[0]?.length ?? 0;
  const dataRows = useMemo(() => (header ? rows.slice(1) : rows), [rows, header]);
  const mappingKey = Array.from({ length: width }, (_, i) => mapping[i] ?? -1).join(",");
  const effectiveMapping = useMemo(() => (mappingKey === "" ? [] : mappingKey.split(",").map(Number)), [mappingKey]);
  const mapped = useMemo(
    () => mapImportRows(dataRows, effectiveMapping, columns, { nullMarker, defaultMarker, emptyIsNull }),
    [dataRows, effectiveMapping, columns, nullMarker, defaultMarker, emptyIsNull],
  );

  const issues: string[] = [];
  if ("error" in read) issues.push(read.error);
  else {
    issues.push(...mapped.errors);
    if (dataRows.length === 0) issues.push("There are no data rows after the header.");
    if (append) {
      columns.forEach((column, i) => {
        if (!column.generated && !column.nullable && !column.hasDefault && !effectiveMapping.includes(i)) {
          issues.push(`Map required column ${column.name}; it has no database default.`);
        }
      });
    } else if (preview.target && dataRows.length > preview.target.available) {
      issues.push(
        `Only ${counted(preview.target.available, "loaded row")} ${pluralWord(preview.target.available, "is", "are")} available from the selected cell. Choose Add new rows to import all ${counted(dataRows.length, "row")}.`,
      );
    }
  }
  const unmapped = effectiveMapping.filter((destination) => destination < 0).length;
  const canApply = issues.length === 0 && (unmapped === 0 || skipConfirmed);

  const changeMapping = (source: number, destination: number) => {
    setMapping(effectiveMapping.map((value, i) => (i === source ? destination : value)));
    setSkipConfirmed(false);
  };
  const mapByName = () => {
    const names = rows[0]?.map((field) => field.text) ?? [];
    setMapping(names.map((name) => columns.findIndex((column) => !column.generated && column.name === name)));
    setSkipConfirmed(false);
  };
  const shownField = (field: { text: string; quoted: boolean; value?: { kind: string } }) => {
    if (field.value?.kind === "null" || (!field.quoted && field.text === "" && emptyIsNull)) return <i>NULL</i>;
    if (field.text === "") return <i>empty string</i>;
    return field.text;
  };

  return (
    <div className="modal-backdrop">
      <form
        ref={ref}
        className="dialog grid-import-dialog"
        role="dialog"
        aria-modal="true"
        aria-label="Import rows preview"
        onSubmit={(event) => {
          event.preventDefault();
          if (!canApply) return;
          const refusal = onApply(mapped.values, append);
          if (refusal) setMessage(refusal);
        }}
      >
        <div className="dialog-header">
          <div>
            <h2>{isFile ? "Import CSV / TSV" : "Paste Cells"}</h2>
            <p>
              {preview.fileName ?? "Clipboard"} · {counted(dataRows.length, "data row", "data rows", localeDigits)}. Applying stages local edits; Submit or Commit writes them to PostgreSQL.
            </p>
          </div>
        </div>
        <div className="dialog-body">
          <div className="import-settings">
            <label>
              Delimiter
              <select aria-label="Import delimiter" value={delimiter} onChange={(event) => { setDelimiter(event.target.value); setMapping([]); setSkipConfirmed(false); }}>
                {DELIMITERS.map(([value, label]) => (
                  <option key={label} value={value}>{label}</option>
                ))}
              </select>
            </label>
            <label>
              <input type="checkbox" checked={header} onChange={(event) => setHeader(event.target.checked)} /> First row contains column names
            </label>
            <label>
              Destination
              <select aria-label="Import destination" value={append ? "append" : "replace"} onChange={(event) => setAppend(event.target.value === "append")}>
                <option value="append">Add new rows</option>
                <option value="replace" disabled={!preview.target || preview.target.available === 0}>Replace cells from selection</option>
              </select>
            </label>
            <label>
              Unquoted NULL marker
              <input aria-label="Import NULL marker" value={nullMarker} onChange={(event) => setNullMarker(event.target.value)} />
            </label>
            <label>
              Unquoted DEFAULT marker
              <input aria-label="Import DEFAULT marker" placeholder="Disabled" value={defaultMarker} onChange={(event) => setDefaultMarker(event.target.value)} />
            </label>
            <label>
              <input type="checkbox" checked={emptyIsNull} onChange={(event) => setEmptyIsNull(event.target.checked)} /> Unquoted empty fields are SQL NULL (Sorvel CSV exports)
            </label>
          </div>
          <p className="note">
            {emptyIsNull ? "Quoted empty fields stay empty strings; unquoted empty fields become SQL NULL." : "Empty fields stay empty strings."} Quoted markers stay literal text.
            Unmapped destination columns use DEFAULT for new rows.
          </p>
          {header && (
            <button type="button" className="subtle-button" onClick={mapByName}>
              Map matching column names
            </button>
          )}
          <div className="import-preview-table">
            <table>
              <thead>
                <tr>
                  {Array.from({ length: width }, (_, i) => (
                    <th key={i}>
                      <div>{header ? rows[0][i].text : `Source ${i + 1}`}</div>
                      <select aria-label={`Map source column ${i + 1}`} value={effectiveMapping[i]} onChange={(event) => changeMapping(i, Number(event.target.value))}>
                        <option value={-1}>Skip this column</option>
                        {columns.map((column, c) => (
                          <option key={c} value={c} disabled={column.generated}>
                            {column.name}
                            {column.generated ? " (generated)" : ""}
                          </option>
                        ))}
                      </select>
                    </th>
                  ))}
                </tr>
              </thead>
              <tbody>
                {dataRows.slice(0, PREVIEW_ROWS).map((row, r) => (
                  <tr key={r}>
                    {row.map((field, i) => (
                      <td key={i}>{shownField(field)}</td>
                    ))}
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
          {dataRows.length > PREVIEW_ROWS && <p className="note">Preview shows 10 rows; all {dataRows.length.toLocaleString()} rows are validated and will be staged.</p>}
          {issues.length > 0 && (
            <div className="dialog-alert" role="alert">
              <p>
                {counted(issues.length, "validation issue")}. No rows have been changed.
              </p>
              <ul>
                {issues.slice(0, SHOWN_ISSUES).map((issue, i) => (
                  <li key={i}>{issue}</li>
                ))}
              </ul>
              {issues.length > SHOWN_ISSUES && <p>{counted(issues.length - SHOWN_ISSUES, "further issue")}. Correct the source file before importing.</p>}
            </div>
          )}
          {unmapped > 0 && (
            <label>
              <input type="checkbox" checked={skipConfirmed} onChange={(event) => setSkipConfirmed(event.target.checked)} /> Skip the {unmapped} unmapped source{" "}
              {pluralWord(unmapped, "column", "columns")}
            </label>
          )}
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
          <button type="submit" className="primary-button" disabled={!canApply}>
            Stage {counted(dataRows.length, "row", "rows", localeDigits)}
          </button>
        </div>
      </form>
    </div>
  );
}
