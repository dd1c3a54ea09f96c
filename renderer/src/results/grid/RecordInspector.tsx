// The record inspector: every field of the active row beside the table, with its relationships.
import { ChevronDown, ChevronUp, Copy, Pencil, X } from "lucide-react";
import { useEffect, useRef, type KeyboardEvent } from "react";
import { cellText, draftCell, type DisplayRow, type GridDraft } from "../../records/drafts";
import type { StatementResult } from "../../records/queryResult";
import type { RelationshipLink } from "../relatedRows";

export interface RecordInspectorProps {
  statement: StatementResult;
  row: DisplayRow | null;
  draft: GridDraft;
  rowNumber: number;
  hasPrevious: boolean;
  hasNext: boolean;
  readOnly: string | null;
  links: RelationshipLink[];
  override: string | null;
  partialCatalog: boolean;
  compact: boolean;
  onClose(): void;
  onMove(delta: number): void;
  onCopy(text: string): void;
  onEdit(column: number, element: HTMLElement): void;
  onOpenRelated(link: RelationshipLink): void;
}

function lines(text: string): number {
  return Math.min(6, Math.max(1, text.split("\n").length, Math.ceil(text.length / 48)));
}

export default function RecordInspector(props: RecordInspectorProps) {
  const { statement, row, draft, readOnly, links, override } = props;
  const closeButton = useRef<HTMLButtonElement>(null);
  useEffect(() => closeButton.current?.focus({ preventScroll: true }), [row?.id]);

  const onKeyDown = (event: KeyboardEvent) => {
    event.stopPropagation();
    if (event.key === "Escape") {
      event.preventDefault();
      props.onClose();
    } else if (event.altKey && !event.metaKey && !event.ctrlKey && (event.key === "ArrowUp" || event.key === "ArrowDown")) {
      event.preventDefault();
      props.onMove(event.key === "ArrowUp" ? -1 : 1);
    }
  };

  const edit = statement.edit && !statement.edit.readOnly ? statement.edit : null;
  const referenced = links.filter((link) => link.direction === "referenced");
  const referencing = links.filter((link) => link.direction === "referencing");
  const linkButton = (link: RelationshipLink) => (
    <button
      key={link.id}
      type="button"
      className="inspector-link"
      disabled={link.unavailable !== null || link.request === null}
      title={link.unavailable ?? `Open ${link.label} with matching key values`}
      onClick={() => props.onOpenRelated(link)}
    >
      <span>{link.label}</span>
      <span className="note">{link.detail}</span>
      {link.unavailable && <span className="note">{link.unavailable}</span>}
    </button>
  );

  return (
    <aside className={props.compact ? "record-inspector compact" : "record-inspector"} aria-label="Record inspector" onKeyDown={onKeyDown}>
      <div className="inspector-heading">
        <h3>Record inspector</h3>
        <button ref={closeButton} type="button" className="icon-button" aria-label="Close record inspector" title="Close record inspector (Esc)" onClick={props.onClose}>
          <X size={14} aria-hidden />
        </button>
      </div>
      <div className="inspector-position">
        <span>{row === null ? "No row selected" : row.inserted ? "New row" : `Row ${props.rowNumber.toLocaleString()}`}</span>
        <button type="button" className="icon-button" aria-label="Inspect previous row" title="Previous loaded row (Alt+↑)" disabled={!props.hasPrevious} onClick={() => props.onMove(-1)}>
          <ChevronUp size={14} aria-hidden />
        </button>
        <button type="button" className="icon-button" aria-label="Inspect next row" title="Next loaded row (Alt+↓)" disabled={!props.hasNext} onClick={() => props.onMove(1)}>
          <ChevronDown size={14} aria-hidden />
        </button>
      </div>
      {row === null ? (
        <p className="note">Select a result cell to inspect its full row.</p>
      ) : (
        <div className="inspector-body">
          <p className={readOnly ? "inspector-notice" : "note"}>{readOnly ?? "Edits use the same row draft. Submit or Commit applies them."}</p>
          {statement.columns.map((column, i) => {
            const value = draftCell(draft, row, i, statement.rows);
            const text = cellText(value);
            const mapped = edit?.columns[i];
            const modified = row.inserted !== null || (row.sourceIndex !== null && draft.updated[row.sourceIndex]?.[i] !== undefined);
            const reason = readOnly ?? (mapped?.generated ? "Generated columns are read-only." : mapped ? null : "This column has no writable table mapping.");
            return (
              <div key={i} className="inspector-field" role="group" aria-label={`Field ${column.name}`}>
                <div className="inspector-field-head">
                  <span className="inspector-field-name">{column.name}</span>
                  <button type="button" className="icon-button" aria-label={`Copy ${column.name} value`} title="Copy value" onClick={() => props.onCopy(text)}>
                    <Copy size={12} aria-hidden />
                  </button>
                  <button
                    type="button"
                    className="icon-button"
                    aria-label={`Edit ${column.name} in inspector`}
                    title={reason ?? "Edit value"}
                    disabled={reason !== null}
                    onClick={(event) => props.onEdit(i, event.currentTarget)}
                  >
                    <Pencil size={12} aria-hidden />
                  </button>
                </div>
                <div className="note">
                  {mapped ? mapped.dataType : `Type OID ${column.dataTypeId}`}
                  {mapped?.primaryKey ? " · Primary key" : ""}
                  {modified ? " · Modified" : ""}
                </div>
                <textarea
                  readOnly
                  aria-label={`${column.name} value`}
                  rows={lines(text)}
                  value={text}
                  className={[value.kind !== "value" ? "cell-special" : "", modified ? "cell-modified" : ""].filter(Boolean).join(" ")}
                />
              </div>
            );
          })}
          <section className="inspector-related" aria-label="Related records">
            <h4>Related records</h4>
            {props.partialCatalog && <p className="note">Relationships reflect the table metadata loaded so far.</p>}
            {override ? (
              <p className="note">{override}</p>
            ) : links.length === 0 ? (
              <p className="note">No foreign-key relationships are available for this table.</p>
            ) : (
              <>
                {referenced.length > 0 && (
                  <div role="group" aria-label="Referenced rows">
                    <h5>Referenced rows</h5>
                    {referenced.map(linkButton)}
                  </div>
                )}
                {referencing.length > 0 && (
                  <div role="group" aria-label="Rows referencing this record">
                    <h5>Rows referencing this record</h5>
                    {referencing.map(linkButton)}
                  </div>
                )}
              </>
            )}
          </section>
        </div>
      )}
    </aside>
  );
}
