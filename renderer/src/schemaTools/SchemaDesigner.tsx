// The "Table designer" dialog: edits one ordinary table of a fresh structure snapshot and shows the ALTER script,
// which opens in a console bound to the data source. Nothing runs from here.
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { X } from "lucide-react";
import type { CommandResult } from "../bridge/callCommand";
import { DialogAlert } from "../ui/DialogAlert";
import { useModalFocus } from "../ui/modalFocus";
import { designColumns, designScript, hasPendingDesign, type DesignColumn } from "./schema-design";
import type { SchemaSnapshot, SnapshotConstraint, SnapshotIndex } from "../records/schemaSnapshot";

export interface SchemaDesignerProps {
  sourceName: string;
  schema: string;
  table?: string | null;
  readOnly: boolean;
  onLoad(schema: string): Promise<CommandResult<SchemaSnapshot>>;
  onOpenSql(script: string): void;
  onClose(): void;
}

type DesignerTab = "columns" | "indexes" | "references" | "sql";
const TABS: { id: DesignerTab; label: string }[] = [
  { id: "columns", label: "Columns" },
  { id: "indexes", label: "Indexes" },
  { id: "references", label: "Keys & constraints" },
  { id: "sql", label: "SQL preview" },
];
export const LOAD_FAILED = "Could not load the table structure.";
const ON_DELETE: [string, string][] = [
  ["a", "No action"],
  ["r", "Restrict"],
  ["c", "Cascade"],
  ["n", "Set null"],
  ["d", "Set default"],
];

interface IndexForm {
  name: string;
  columns: string[];
  unique: boolean;
}
interface KeyForm {
  name: string;
  column: string;
  schema: string;
  table: string;
  referencedColumn: string;
  onDelete: string;
}

export function SchemaDesigner({ sourceName, schema, table, readOnly, onLoad, onOpenSql, onClose }: SchemaDesignerProps) {
  const ref = useModalFocus<HTMLDivElement>(true, { onEscape: onClose });
  const [snapshot, setSnapshot] = useState<SchemaSnapshot | null>(null);
  const [tableName, setTableName] = useState<string | null>(table ?? null);
  const [columns, setColumns] = useState<DesignColumn[]>([]);
  const [indexes, setIndexes] = useState<SnapshotIndex[]>([]);
  const [foreignKeys, setForeignKeys] = useState<SnapshotConstraint[]>([]);
  const emptyIndex: IndexForm = { name: "", columns: [], unique: false };
  const emptyKey: KeyForm = { name: "", column: "", schema, table: "", referencedColumn: "", onDelete: "a" };
  const [indexForm, setIndexForm] = useState<IndexForm>(emptyIndex);
  const [keyForm, setKeyForm] = useState<KeyForm>(emptyKey);
  const [tab, setTab] = useState<DesignerTab>("columns");
  const [loading, setLoading] = useState(false);
  const [loadError, setLoadError] = useState<string | null>(null);
  const tabRefs = useRef(new Map<DesignerTab, HTMLButtonElement>());
  const chosen = useRef<string | null>(table ?? null);

  const current = snapshot?.tables.find((t) => t.name === tableName) ?? null;

  const choose = useCallback((loaded: SchemaSnapshot, name: string | null) => {
    const found = loaded.tables.find((t) => t.name === name) ?? loaded.tables[0] ?? null;
    chosen.current = found?.name ?? null;
    setTableName(found?.name ?? null);
    setColumns(found ? designColumns(found) : []);
    setIndexes([]);
    setForeignKeys([]);
    setIndexForm({ name: "", columns: [], unique: false });
    setKeyForm({ name: "", column: "", schema, table: "", referencedColumn: "", onDelete: "a" });
  }, [schema]);

  const load = useCallback(async () => {
    setLoading(true);
    setLoadError(null);
    try {
      const reply = await onLoad(schema);
      if (!reply.ok) {
        setLoadError(reply.error.message);
        setSnapshot(null);
        return;
      }
      setSnapshot(reply.value);
      choose(reply.value, chosen.current);
    } catch {
      setLoadError(LOAD_FAILED);
      setSnapshot(null);
    } finally {
      setLoading(false);
    }
  }, [onLoad, schema, choose]);

  useEffect(() => {
    void load();
    // The first read only; later reads come from "Refresh structure".
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const input = current ? { table: current, columns, indexes, foreignKeys } : null;
  const result = useMemo(() => (input ? designScript(input) : { script: "", errors: [], warnings: [] }), [current, columns, indexes, foreignKeys]); // eslint-disable-line react-hooks/exhaustive-deps
  const pending = input ? hasPendingDesign(input) : false;
  const keptNames = columns.filter((c) => !c.removed).map((c) => c.name);

  const updateColumn = (index: number, change: Partial<DesignColumn>) =>
    setColumns((list) => list.map((column, i) => (i === index ? { ...column, ...change } : column)));
  const reset = () => current && choose(snapshot!, current.name);

  const onTabKey = (event: KeyboardEvent<HTMLButtonElement>) => {
    const index = TABS.findIndex((t) => t.id === tab);
    const go = (next: number) => {
      event.preventDefault();
      const target = TABS[(next + TABS.length) % TABS.length].id;
      setTab(target);
      tabRefs.current.get(target)?.focus();
    };
    if (event.key === "ArrowRight") go(index + 1);
    else if (event.key === "ArrowLeft") go(index - 1);
    else if (event.key === "Home") go(0);
    else if (event.key === "End") go(TABS.length - 1);
  };

  const footerStatus =
    result.errors.length > 0
      ? `${result.errors.length} ${result.errors.length === 1 ? "issue" : "issues"} to resolve in SQL preview`
      : pending
        ? "Pending structure changes · SQL review required"
        : "Fresh catalog snapshot · no pending changes";

  return (
    <div className="modal-backdrop">
      <div ref={ref} className="confirm-dialog schema-tool-dialog" role="dialog" aria-modal="true" aria-label="Table designer" tabIndex={-1}>
        <header className="dialog-header">
          <div>
            <h2>Table designer</h2>
            <p className="note">
              {sourceName} · {schema}
            </p>
          </div>
          <button type="button" className="icon-button" aria-label="Close table designer" onClick={onClose}>
            <X size={14} aria-hidden />
          </button>
        </header>
        {readOnly && <p className="note">This data source is read-only. You can inspect and preview SQL; opening changes for execution is disabled.</p>}
        <div className="schema-tool-toolbar">
          <label className="field">
            <span>Table</span>
            <select
              value={tableName ?? ""}
              disabled={loading || pending || !snapshot}
              onChange={(event) => snapshot && choose(snapshot, event.target.value)}
            >
              {(snapshot?.tables ?? []).map((t) => (
                <option key={t.name} value={t.name}>
                  {t.name}
                </option>
              ))}
            </select>
          </label>
          <button type="button" className="subtle-button" disabled={loading || pending} onClick={() => void load()}>
            Refresh structure
          </button>
          {pending && (
            <button type="button" className="subtle-button" onClick={reset}>
              Reset changes
            </button>
          )}
        </div>
        <div className="schema-tool-body">
          {loading && <p role="status">Reading current catalog structure…</p>}
          <DialogAlert message={loadError} />
          {snapshot && snapshot.tables.length === 0 && <p>No tables are available in this schema.</p>}
          {current && (
            <>
              <div role="tablist" aria-label="Table properties" className="query-plan-tabs">
                {TABS.map((t) => (
                  <button
                    key={t.id}
                    type="button"
                    role="tab"
                    aria-selected={tab === t.id}
                    tabIndex={tab === t.id ? 0 : -1}
                    ref={(element) => {
                      if (element) tabRefs.current.set(t.id, element);
                      else tabRefs.current.delete(t.id);
                    }}
                    onClick={() => setTab(t.id)}
                    onKeyDown={onTabKey}
                  >
                    {t.label}
                  </button>
                ))}
              </div>
              {tab === "columns" && (
                <div role="tabpanel" aria-label="Columns">
                  <table>
                    <thead>
                      <tr>
                        <th>Name</th>
                        <th>Type</th>
                        <th>Nullable</th>
                        <th>Default / generated expression</th>
                        <th />
                      </tr>
                    </thead>
                    <tbody>
                      {columns.map((column, index) => {
                        const special = column.generated !== "" || column.identity !== "";
                        const fixed = column.removed || special;
                        return (
                          <tr key={index} className={column.removed ? "removed" : undefined}>
                            <td>
                              <input aria-label="Column name" value={column.name} disabled={fixed} onChange={(e) => updateColumn(index, { name: e.target.value })} />
                            </td>
                            <td>
                              <input aria-label="Column type" value={column.dataType} disabled={fixed} onChange={(e) => updateColumn(index, { dataType: e.target.value })} />
                              {column.identity !== "" && <span className="note"> Identity · preserved</span>}
                              {column.generated !== "" && <span className="note"> Generated · preserved</span>}
                            </td>
                            <td>
                              <input
                                type="checkbox"
                                aria-label="Nullable"
                                checked={column.nullable}
                                disabled={column.removed || column.identity !== ""}
                                onChange={(e) => updateColumn(index, { nullable: e.target.checked })}
                              />
                            </td>
                            <td>
                              <input
                                aria-label="Default expression"
                                value={column.defaultExpression ?? ""}
                                disabled={fixed}
                                onChange={(e) => updateColumn(index, { defaultExpression: e.target.value === "" ? null : e.target.value })}
                              />
                            </td>
                            <td>
                              {column.originalName === null ? (
                                <button type="button" className="subtle-button" onClick={() => setColumns((list) => list.filter((_, i) => i !== index))}>
                                  Delete
                                </button>
                              ) : (
                                <button type="button" className="subtle-button" onClick={() => updateColumn(index, { removed: !column.removed })}>
                                  {column.removed ? "Restore" : "Remove"}
                                </button>
                              )}
                            </td>
                          </tr>
                        );
                      })}
                    </tbody>
                  </table>
                  <button
                    type="button"
                    className="subtle-button"
                    onClick={() =>
                      setColumns((list) => [
                        ...list,
                        { name: "", dataType: "text", nullable: true, defaultExpression: null, identity: "", identityOptions: null, generated: "", collation: null, originalName: null, removed: false },
                      ])
                    }
                  >
                    Add column
                  </button>
                </div>
              )}
              {tab === "indexes" && (
                <div role="tabpanel" aria-label="Indexes">
                  <ul>
                    {current.indexes.map((index) => (
                      <li key={index.name}>
                        <code>{index.definition}</code>
                        {!index.supported && <span className="note"> Advanced index options are preserved; edit them using SQL.</span>}
                      </li>
                    ))}
                    {indexes.map((index, i) => (
                      <li key={`new-${i}`}>
                        New · {index.name} {index.columns.join(", ")}
                        {index.unique ? " · unique" : ""}
                        <button type="button" className="subtle-button" onClick={() => setIndexes((list) => list.filter((_, j) => j !== i))}>
                          Remove pending index
                        </button>
                      </li>
                    ))}
                  </ul>
                  <fieldset>
                    <legend>Add an index</legend>
                    <label className="field">
                      <span>Index name</span>
                      <input value={indexForm.name} onChange={(e) => setIndexForm({ ...indexForm, name: e.target.value })} />
                    </label>
                    <label className="field">
                      <span>Columns</span>
                      <select
                        multiple
                        value={indexForm.columns}
                        onChange={(e) => setIndexForm({ ...indexForm, columns: [...e.target.selectedOptions].map((o) => o.value) })}
                      >
                        {keptNames.map((name, i) => (
                          <option key={`${name}-${i}`} value={name}>
                            {name || "(unnamed)"}
                          </option>
                        ))}
                      </select>
                    </label>
                    <label>
                      <input type="checkbox" checked={indexForm.unique} onChange={(e) => setIndexForm({ ...indexForm, unique: e.target.checked })} /> Unique index
                    </label>
                    <button
                      type="button"
                      className="subtle-button"
                      disabled={indexForm.name === "" || indexForm.columns.length === 0}
                      onClick={() => {
                        setIndexes((list) => [
                          ...list,
                          { name: indexForm.name, columns: indexForm.columns, method: "btree", unique: indexForm.unique, definition: "", predicate: null, supported: true },
                        ]);
                        setIndexForm(emptyIndex);
                      }}
                    >
                      Add pending index
                    </button>
                  </fieldset>
                </div>
              )}
              {tab === "references" && (
                <div role="tabpanel" aria-label="Keys & constraints">
                  <ul>
                    {current.constraints.map((constraint) => (
                      <li key={constraint.name}>
                        <strong>{constraint.name}</strong> <code>{constraint.definition}</code>
                      </li>
                    ))}
                    {foreignKeys.map((key, i) => (
                      <li key={`new-${i}`}>
                        New · {key.name} {key.columns.join(", ")} → {key.referencedSchema}.{key.referencedTable} ({key.referencedColumns.join(", ")})
                        <button type="button" className="subtle-button" onClick={() => setForeignKeys((list) => list.filter((_, j) => j !== i))}>
                          Remove pending foreign key
                        </button>
                      </li>
                    ))}
                  </ul>
                  <fieldset>
                    <legend>Add a single-column foreign key</legend>
                    <label className="field">
                      <span>Constraint name</span>
                      <input value={keyForm.name} onChange={(e) => setKeyForm({ ...keyForm, name: e.target.value })} />
                    </label>
                    <label className="field">
                      <span>Column</span>
                      <select value={keyForm.column} onChange={(e) => setKeyForm({ ...keyForm, column: e.target.value })}>
                        <option value="">Select column</option>
                        {keptNames.map((name, i) => (
                          <option key={`${name}-${i}`} value={name}>
                            {name || "(unnamed)"}
                          </option>
                        ))}
                      </select>
                    </label>
                    <label className="field">
                      <span>Referenced schema</span>
                      <input value={keyForm.schema} onChange={(e) => setKeyForm({ ...keyForm, schema: e.target.value })} />
                    </label>
                    <label className="field">
                      <span>Referenced table</span>
                      <input value={keyForm.table} onChange={(e) => setKeyForm({ ...keyForm, table: e.target.value })} />
                    </label>
                    <label className="field">
                      <span>Referenced column</span>
                      <input value={keyForm.referencedColumn} onChange={(e) => setKeyForm({ ...keyForm, referencedColumn: e.target.value })} />
                    </label>
                    <label className="field">
                      <span>On delete</span>
                      <select value={keyForm.onDelete} onChange={(e) => setKeyForm({ ...keyForm, onDelete: e.target.value })}>
                        {ON_DELETE.map(([letter, label]) => (
                          <option key={letter} value={letter}>
                            {label}
                          </option>
                        ))}
                      </select>
                    </label>
                    <button
                      type="button"
                      className="subtle-button"
                      disabled={!keyForm.name || !keyForm.column || !keyForm.schema || !keyForm.table || !keyForm.referencedColumn}
                      onClick={() => {
                        setForeignKeys((list) => [
                          ...list,
                          {
                            name: keyForm.name,
                            kind: "f",
                            definition: "",
                            columns: [keyForm.column],
                            referencedSchema: keyForm.schema,
                            referencedTable: keyForm.table,
                            referencedColumns: [keyForm.referencedColumn],
                            onUpdate: "a",
                            onDelete: keyForm.onDelete,
                            match: "s",
                            deferrable: false,
                            initiallyDeferred: false,
                            validated: true,
                          },
                        ]);
                        setKeyForm({ ...keyForm, name: "", column: "", table: "", referencedColumn: "" });
                      }}
                    >
                      Add pending foreign key
                    </button>
                  </fieldset>
                </div>
              )}
              {tab === "sql" && (
                <div role="tabpanel" aria-label="SQL preview">
                  <p>Review the statements, then open a console bound to {sourceName}. Nothing runs until you execute it.</p>
                  {result.errors.map((error) => (
                    <p key={error} className="dialog-error" role="alert">
                      {error}
                    </p>
                  ))}
                  {result.warnings.map((warning) => (
                    <p key={warning} className="note schema-warning">
                      {warning}
                    </p>
                  ))}
                  <textarea
                    className="schema-script"
                    aria-label="Generated SQL"
                    readOnly
                    value={result.script}
                    placeholder="Change a column, add an index or add a foreign key to generate SQL."
                  />
                </div>
              )}
            </>
          )}
        </div>
        <div className="dialog-actions">
          <span className="note schema-footer-status">{footerStatus}</span>
          <button type="button" className="subtle-button" onClick={onClose}>
            Cancel
          </button>
          {tab === "sql" ? (
            <button
              type="button"
              className="primary-button"
              disabled={!result.script || result.errors.length > 0 || readOnly}
              onClick={() => onOpenSql(result.script)}
            >
              Open changes in console
            </button>
          ) : (
            <button type="button" className="primary-button" disabled={!pending} onClick={() => setTab("sql")}>
              Review SQL
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
