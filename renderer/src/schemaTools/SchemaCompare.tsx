// The "Compare schemas" dialog: reads fresh snapshots of a desired and a target schema, lists the differences as
// changes, preselects the safe ones and assembles a migration script that opens in a console bound to the target.
import { useMemo, useState } from "react";
import { X } from "lucide-react";
import type { CommandResult } from "../bridge/callCommand";
import { DialogAlert } from "../ui/DialogAlert";
import { useModalFocus } from "../ui/modalFocus";
import { assembleScript, compareSnapshots, defaultChoice } from "./schema-design";
import { counted } from "../text/plural";
import type { SchemaSnapshot } from "../records/schemaSnapshot";

export interface CompareSource {
  id: string;
  name: string;
  readOnly: boolean;
  schemas: string[];
}

export interface SchemaCompareProps {
  sources: CompareSource[];
  initialSourceId?: string | null;
  onLoad(sourceId: string, schema: string): Promise<CommandResult<SchemaSnapshot>>;
  onOpenSql(script: string, targetSourceId: string, targetSchema: string): void;
  onClose(): void;
}

interface Compared {
  desired: SchemaSnapshot;
  target: SchemaSnapshot;
  targetId: string;
  sourceName: string;
  targetName: string;
}

export const BOTH_FAILED = "Could not load both schema snapshots. Try again.";
const CONFIRM = "I reviewed the destructive changes and validation requirements.";

export function SchemaCompare({ sources, initialSourceId, onLoad, onOpenSql, onClose }: SchemaCompareProps) {
  const ref = useModalFocus<HTMLDivElement>(true, { onEscape: onClose });
  const firstDesired = sources.find((s) => s.id === initialSourceId)?.id ?? sources[0]?.id ?? "";
  const [desiredId, setDesiredId] = useState(firstDesired);
  const [targetId, setTargetId] = useState(sources.find((s) => s.id !== firstDesired)?.id ?? sources[0]?.id ?? "");
  const [desiredSchema, setDesiredSchema] = useState("public");
  const [targetSchema, setTargetSchema] = useState("public");
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [compared, setCompared] = useState<Compared | null>(null);
  const [chosen, setChosen] = useState<Set<string>>(new Set());
  const [showSql, setShowSql] = useState(false);
  const [confirmed, setConfirmed] = useState(false);

  const discard = () => {
    setCompared(null);
    setChosen(new Set());
    setConfirmed(false);
    setShowSql(false);
    setError(null);
  };
  const comparison = useMemo(() => (compared ? compareSnapshots(compared.desired, compared.target) : null), [compared]);
  const changes = useMemo(() => comparison?.changes ?? [], [comparison]);
  const assembled = useMemo(() => assembleScript(changes, chosen), [changes, chosen]);
  const destructiveChosen = changes.some((c) => chosen.has(c.id) && c.destructive);
  const desiredSource = sources.find((s) => s.id === desiredId);
  const targetSource = sources.find((s) => s.id === targetId);
  const canCompare = Boolean(desiredSource && targetSource && desiredSchema && targetSchema) && !(desiredId === targetId && desiredSchema === targetSchema);

  const choose = (next: Set<string>) => {
    setChosen(next);
    setConfirmed(false);
  };

  const compare = async () => {
    if (!canCompare || !desiredSource || !targetSource) return;
    setLoading(true);
    setError(null);
    try {
      const [desired, target] = await Promise.all([onLoad(desiredId, desiredSchema), onLoad(targetId, targetSchema)]);
      if (!desired.ok) return setError(`Source: ${desired.error.message}`);
      if (!target.ok) return setError(`Target: ${target.error.message}`);
      const next = { desired: desired.value, target: target.value, targetId, sourceName: desiredSource.name, targetName: targetSource.name };
      setCompared(next);
      choose(defaultChoice(compareSnapshots(next.desired, next.target).changes));
    } catch {
      setError(BOTH_FAILED);
    } finally {
      setLoading(false);
    }
  };

  const targetReadOnly = targetSource?.readOnly === true;
  const targetOffered = compared ? sources.some((s) => s.id === compared.targetId) : false;

  return (
    <div className="modal-backdrop">
      <div ref={ref} className="confirm-dialog schema-tool-dialog" role="dialog" aria-modal="true" aria-label="Compare schemas" tabIndex={-1}>
        <header className="dialog-header">
          <div>
            <h2>Compare schemas</h2>
            <p className="note">Choose the desired structure and the target to change. Both catalogs are read fresh.</p>
          </div>
          <button type="button" className="icon-button" aria-label="Close schema comparison" onClick={onClose}>
            <X size={14} aria-hidden />
          </button>
        </header>
        <fieldset disabled={loading} className="schema-compare-sides">
          <fieldset>
            <legend>Desired structure</legend>
            <label className="field">
              <span>Data source</span>
              <select aria-label="Desired data source" value={desiredId} onChange={(e) => (setDesiredId(e.target.value), discard())}>
                {sources.map((s) => (
                  <option key={s.id} value={s.id}>
                    {s.name}
                  </option>
                ))}
              </select>
            </label>
            <label className="field">
              <span>Schema</span>
              <input aria-label="Desired schema" list="compare-desired-schemas" value={desiredSchema} onChange={(e) => (setDesiredSchema(e.target.value), discard())} />
              <datalist id="compare-desired-schemas">
                {(desiredSource?.schemas ?? []).map((name) => (
                  <option key={name} value={name} />
                ))}
              </datalist>
            </label>
          </fieldset>
          <fieldset>
            <legend>Target to change</legend>
            <label className="field">
              <span>Data source</span>
              <select aria-label="Target data source" value={targetId} onChange={(e) => (setTargetId(e.target.value), discard())}>
                {sources.map((s) => (
                  <option key={s.id} value={s.id}>
                    {s.name}
                    {s.readOnly ? " · read-only" : ""}
                  </option>
                ))}
              </select>
            </label>
            <label className="field">
              <span>Schema</span>
              <input aria-label="Target schema" list="compare-target-schemas" value={targetSchema} onChange={(e) => (setTargetSchema(e.target.value), discard())} />
              <datalist id="compare-target-schemas">
                {(targetSource?.schemas ?? []).map((name) => (
                  <option key={name} value={name} />
                ))}
              </datalist>
            </label>
          </fieldset>
          <button type="button" className="primary-button" disabled={!canCompare} onClick={() => void compare()}>
            {loading ? "Reading catalogs…" : compared ? "Refresh comparison" : "Compare"}
          </button>
        </fieldset>
        <DialogAlert message={error} />
        <div className="schema-tool-body">
          {!compared || !comparison ? (
            <p className="note">
              {loading ? "Reading both schema catalogs using separate read-only connections…" : "Compare columns, indexes and constraints, then choose the SQL changes to review."}
            </p>
          ) : (
            <>
              <div className="schema-compare-summary">
                <strong>{counted(changes.length, "difference")}</strong>{" "}
                <span>
                  {compared.sourceName}.{compared.desired.schema} → {compared.targetName}.{compared.target.schema}
                </span>{" "}
                <button type="button" className="subtle-button" onClick={() => setShowSql(!showSql)}>
                  {showSql ? "Choose changes" : "SQL preview"}
                </button>
              </div>
              {!showSql ? (
                <div>
                  <button type="button" className="subtle-button" onClick={() => choose(defaultChoice(changes))}>
                    Select non-destructive
                  </button>
                  <button type="button" className="subtle-button" onClick={() => choose(new Set())}>
                    Clear selection
                  </button>
                  {changes.length === 0 ? (
                    <p>No differences in the supported structure. Excluded objects and settings are listed below.</p>
                  ) : (
                    <ul className="schema-change-list">
                      {changes.map((change) => (
                        <li key={change.id} data-change-id={change.id}>
                          <input
                            type="checkbox"
                            aria-label={`${change.action} ${change.kind} ${change.table}.${change.name}`}
                            checked={chosen.has(change.id)}
                            disabled={Boolean(change.unsupported)}
                            onChange={(e) => {
                              const next = new Set(chosen);
                              if (e.target.checked) next.add(change.id);
                              else next.delete(change.id);
                              choose(next);
                            }}
                          />
                          <span className="schema-change-action">{change.action}</span>
                          <span>{change.kind === "table" ? change.table : `${change.table}.${change.name}`}</span>
                          <span className="note">
                            {change.kind}
                            {change.destructive ? " · destructive / validation required" : ""}
                          </span>
                          <span className={change.unsupported ? "dialog-error" : "note"}>{change.unsupported ?? change.warning ?? ""}</span>
                        </li>
                      ))}
                    </ul>
                  )}
                </div>
              ) : (
                <div>
                  <p>
                    This script targets {compared.targetName} · {compared.target.schema}. It is a proposal based on the captured catalogs; review locks, data
                    conversion and external dependencies before executing.
                  </p>
                  {assembled.errors.map((message) => (
                    <p key={message} className="dialog-error" role="alert">
                      {message}
                    </p>
                  ))}
                  <textarea className="schema-script" aria-label="Migration SQL" readOnly value={assembled.script} placeholder="Select supported changes to generate a script." />
                  {destructiveChosen && (
                    <label>
                      <input type="checkbox" checked={confirmed} onChange={(e) => setConfirmed(e.target.checked)} /> {CONFIRM}
                    </label>
                  )}
                </div>
              )}
              <details>
                <summary>Scope and dependencies</summary>
                <ul>
                  {comparison.warnings.map((warning) => (
                    <li key={warning}>{warning}</li>
                  ))}
                  {compared.desired.tables.flatMap((t) => t.warnings.map((w) => <li key={`d-${t.name}-${w}`}>Desired · {t.schema}.{t.name}: {w}</li>))}
                  {compared.target.tables.flatMap((t) => t.warnings.map((w) => <li key={`t-${t.name}-${w}`}>Target · {t.schema}.{t.name}: {w}</li>))}
                </ul>
                <p className="note">Captured source: {compared.desired.capturedAt}</p>
                <p className="note">Captured target: {compared.target.capturedAt}</p>
              </details>
            </>
          )}
        </div>
        <div className="dialog-actions">
          <span className="note">{targetReadOnly ? "Target is read-only · SQL preview available" : "No changes are executed automatically."}</span>
          <button type="button" className="subtle-button" onClick={onClose}>
            Cancel
          </button>
          {compared && showSql ? (
            <button
              type="button"
              className="primary-button"
              disabled={!assembled.script || assembled.errors.length > 0 || targetReadOnly || (destructiveChosen && !confirmed) || !targetOffered}
              onClick={() => onOpenSql(assembled.script, compared.targetId, compared.target.schema)}
            >
              Open migration in console
            </button>
          ) : (
            <button type="button" className="primary-button" disabled={chosen.size === 0} onClick={() => setShowSql(true)}>
              Review selected SQL
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
