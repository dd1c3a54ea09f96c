// A PostgreSQL JSON plan as a navigable tree with details, the raw JSON, and a comparison with a saved baseline.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { AlertTriangle, ChevronDown, ChevronRight, X } from "lucide-react";
import { comparePlans, flattenPlan, parsePlan, planNodeWarnings, type PlanModel, type PlanNode } from "../sql/plan";

export interface QueryPlanViewProps {
  value: unknown;
  query?: string | null;
  /** When given (null included) the host owns the baseline. */
  baseline?: PlanModel | null;
  onBaselineChange?: (baseline: PlanModel | null) => void;
  onClose?: () => void;
}

type PlanTab = "plan" | "raw" | "compare";
const TABS: { id: PlanTab; label: string }[] = [
  { id: "plan", label: "Plan tree" },
  { id: "raw", label: "Raw JSON" },
  { id: "compare", label: "Compare" },
];
const INDENT = 16;
const MAX_INDENT_LEVEL = 12;

export function formatPlanNumber(value: number | null, unit = ""): string {
  if (value === null) return "—";
  const text = new Intl.NumberFormat(undefined, { maximumFractionDigits: 3 }).format(value);
  return unit ? `${text} ${unit}` : text;
}

/** "+5 ms (12.5%)": the difference, signed when it grew, and the percentage when the baseline is above zero. */
export function formatPlanChange(baseline: number, current: number, unit: string): string {
  const difference = formatPlanNumber(current - baseline, unit);
  const percent = baseline > 0 ? ` (${((current / baseline - 1) * 100).toFixed(1)}%)` : "";
  return `${current > baseline ? "+" : ""}${difference}${percent}`;
}

const nodeLabel = (node: PlanNode) => (node.relation ? `${node.type} · ${node.relation}` : node.type);
const detailText = (value: unknown) => (typeof value === "string" ? value : JSON.stringify(value));

function parentIds(roots: PlanNode[]): Map<string, PlanNode | null> {
  const parents = new Map<string, PlanNode | null>();
  const visit = (node: PlanNode, parent: PlanNode | null) => {
    parents.set(node.id, parent);
    node.children.forEach((child) => visit(child, node));
  };
  roots.forEach((root) => visit(root, null));
  return parents;
}

function visibleRows(roots: PlanNode[], collapsed: ReadonlySet<string>): { node: PlanNode; level: number }[] {
  const rows: { node: PlanNode; level: number }[] = [];
  const visit = (node: PlanNode, level: number) => {
    rows.push({ node, level });
    if (!collapsed.has(node.id)) node.children.forEach((child) => visit(child, level + 1));
  };
  roots.forEach((root) => visit(root, 0));
  return rows;
}

function Unreadable({ onClose }: { onClose?: () => void }) {
  return (
    <section className="query-plan" aria-label="Query plan">
      <p role="status">This result does not contain a supported PostgreSQL JSON plan.</p>
      {onClose && (
        <button type="button" className="subtle-button" onClick={onClose}>
          Close plan
        </button>
      )}
    </section>
  );
}

export function QueryPlanView(props: QueryPlanViewProps) {
  const model = useMemo(() => parsePlan(props.value), [props.value]);
  if (!model) return <Unreadable onClose={props.onClose} />;
  return <PlanBody {...props} model={model} />;
}

function PlanBody({ model, query, baseline: hostBaseline, onBaselineChange, onClose }: QueryPlanViewProps & { model: PlanModel }) {
  const nodes = useMemo(() => flattenPlan(model.roots), [model]);
  const parents = useMemo(() => parentIds(model.roots), [model]);
  const warnings = useMemo(() => new Map(nodes.map((node) => [node.id, planNodeWarnings(node)])), [nodes]);
  const [selectedId, setSelectedId] = useState(() => (nodes.some((n) => n.id === "0") ? "0" : nodes[0]?.id ?? "0"));
  const [collapsed, setCollapsed] = useState<ReadonlySet<string>>(() => new Set());
  const [tab, setTab] = useState<PlanTab>("plan");
  const [ownBaseline, setOwnBaseline] = useState<PlanModel | null>(null);
  const hostOwned = hostBaseline !== undefined;
  const baseline = hostOwned ? hostBaseline : ownBaseline;
  const setBaseline = (next: PlanModel | null) => {
    if (!hostOwned) setOwnBaseline(next);
    onBaselineChange?.(next);
  };
  const tabRefs = useRef(new Map<PlanTab, HTMLButtonElement>());
  const rowRefs = useRef(new Map<string, HTMLDivElement>());
  const focusAfterMove = useRef<string | null>(null);

  const rows = useMemo(() => visibleRows(model.roots, collapsed), [model, collapsed]);
  const selected = nodes.find((n) => n.id === selectedId) ?? nodes[0];
  const observed = nodes.filter((n) => (warnings.get(n.id) ?? []).length > 0).length;
  const rootCosts = model.roots.map((root) => root.totalCost);
  const estimatedCost = rootCosts.every((cost) => cost !== null) ? rootCosts.reduce((sum: number, cost) => sum + (cost as number), 0) : null;

  useEffect(() => {
    const id = focusAfterMove.current;
    if (id === null) return;
    focusAfterMove.current = null;
    const frame = requestAnimationFrame(() => rowRefs.current.get(id)?.focus());
    return () => cancelAnimationFrame(frame);
  });

  const moveTo = (id: string) => {
    setSelectedId(id);
    focusAfterMove.current = id;
  };
  const toggle = (node: PlanNode) => {
    setCollapsed((current) => {
      const next = new Set(current);
      if (next.has(node.id)) next.delete(node.id);
      else next.add(node.id);
      return next;
    });
  };

  const onTreeKey = (event: KeyboardEvent<HTMLDivElement>) => {
    const index = rows.findIndex((row) => row.node.id === selected?.id);
    if (index < 0 || !selected) return;
    const handled = () => event.preventDefault();
    switch (event.key) {
      case "ArrowDown":
        handled();
        if (index < rows.length - 1) moveTo(rows[index + 1].node.id);
        break;
      case "ArrowUp":
        handled();
        if (index > 0) moveTo(rows[index - 1].node.id);
        break;
      case "Home":
        handled();
        moveTo(rows[0].node.id);
        break;
      case "End":
        handled();
        moveTo(rows[rows.length - 1].node.id);
        break;
      case "ArrowRight":
        handled();
        if (selected.children.length === 0) break;
        if (collapsed.has(selected.id)) toggle(selected);
        else moveTo(selected.children[0].id);
        break;
      case "ArrowLeft": {
        handled();
        if (selected.children.length > 0 && !collapsed.has(selected.id)) {
          toggle(selected);
          break;
        }
        const parent = parents.get(selected.id);
        if (parent) moveTo(parent.id);
        break;
      }
    }
  };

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

  const comparison = baseline ? comparePlans(baseline, model) : [];
  const baselineNodes = baseline ? flattenPlan(baseline.roots) : [];

  return (
    <section className="query-plan" aria-label="Query plan">
      <header className="query-plan-header">
        <div>
          <h3>Query plan</h3>
          <p className="note">{model.measured ? "Measured with ANALYZE" : "Estimates only · no execution measurements"}</p>
        </div>
        {onClose && (
          <button type="button" className="icon-button" aria-label="Close query plan" onClick={onClose}>
            <X size={14} aria-hidden />
          </button>
        )}
      </header>
      <dl className="query-plan-summary">
        <div>
          <dt>Estimated cost</dt>
          <dd>{formatPlanNumber(estimatedCost)}</dd>
        </div>
        <div>
          <dt>Planning</dt>
          <dd>{formatPlanNumber(model.planningTime, "ms")}</dd>
        </div>
        <div>
          <dt>Execution</dt>
          <dd>{formatPlanNumber(model.executionTime, "ms")}</dd>
        </div>
        <div>
          <dt>Plan nodes</dt>
          <dd>
            {formatPlanNumber(nodes.length)}
            {observed > 0 && <span className="note"> {observed} with observations</span>}
          </dd>
        </div>
      </dl>
      <div className="query-plan-tabs">
        <div role="tablist" aria-label="Query plan views">
          {TABS.map((t) => (
            <button
              key={t.id}
              type="button"
              role="tab"
              id={`plan-tab-${t.id}`}
              aria-selected={tab === t.id}
              aria-controls={`plan-panel-${t.id}`}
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
        <button
          type="button"
          className="subtle-button"
          onClick={() => {
            setBaseline(model);
            setTab("compare");
          }}
        >
          Use as baseline
        </button>
      </div>

      {tab === "plan" && (
        <div className="query-plan-body" role="tabpanel" id="plan-panel-plan" aria-labelledby="plan-tab-plan">
          <div className="query-plan-tree">
            <div className="query-plan-row query-plan-head" aria-hidden>
              <span>Operation</span>
              <span>Est. rows</span>
              <span>Actual rows / loop</span>
              <span>Time / loop</span>
            </div>
            <div role="tree" aria-label="Execution plan operations" onKeyDown={onTreeKey}>
              {rows.map(({ node, level }) => {
                const isSelected = node.id === selected?.id;
                const hasChildren = node.children.length > 0;
                const open = !collapsed.has(node.id);
                const nodeWarnings = warnings.get(node.id) ?? [];
                return (
                  <div
                    key={node.id}
                    role="treeitem"
                    aria-level={level + 1}
                    aria-selected={isSelected}
                    aria-expanded={hasChildren ? open : undefined}
                    tabIndex={isSelected ? 0 : -1}
                    className={`query-plan-row${isSelected ? " selected" : ""}`}
                    data-node-id={node.id}
                    ref={(element) => {
                      if (element) rowRefs.current.set(node.id, element);
                      else rowRefs.current.delete(node.id);
                    }}
                    onClick={() => setSelectedId(node.id)}
                    onFocus={() => setSelectedId(node.id)}
                    onDoubleClick={() => hasChildren && toggle(node)}
                  >
                    <span className="query-plan-operation" style={{ paddingLeft: Math.min(level, MAX_INDENT_LEVEL) * INDENT + 8 }}>
                      {hasChildren ? (
                        <button
                          type="button"
                          className="icon-button plan-toggle"
                          tabIndex={-1}
                          aria-label={`${open ? "Collapse" : "Expand"} ${node.type}`}
                          onClick={(event) => {
                            event.stopPropagation();
                            setSelectedId(node.id);
                            toggle(node);
                          }}
                        >
                          {open ? <ChevronDown size={12} aria-hidden /> : <ChevronRight size={12} aria-hidden />}
                        </button>
                      ) : (
                        <span className="plan-toggle-spacer" />
                      )}
                      <span className="plan-node-text">
                        <span className="plan-node-type">{node.type}</span>
                        {node.relation && <span className="plan-node-relation">{node.relation}</span>}
                      </span>
                      {nodeWarnings.length > 0 && (
                        <span className="plan-marker" role="img" aria-label="Has observations" title="Has observations">
                          !
                        </span>
                      )}
                    </span>
                    <span>{formatPlanNumber(node.estimatedRows)}</span>
                    <span>{formatPlanNumber(node.actualRows)}</span>
                    <span>{formatPlanNumber(node.actualTime, "ms")}</span>
                  </div>
                );
              })}
            </div>
          </div>
          {selected && (
            <aside className="query-plan-details" aria-label="Selected plan operation">
              <h4>{selected.type}</h4>
              {selected.relation && <p>{selected.relation}</p>}
              {(warnings.get(selected.id) ?? []).map((warning) => (
                <p key={warning} className="plan-warning">
                  <AlertTriangle size={12} aria-hidden /> {warning}
                </p>
              ))}
              {selected.loops !== null && (
                <p className="note">
                  Rows and time are averages per loop. This operation ran {formatPlanNumber(selected.loops)} times. Parent times include child
                  work.
                </p>
              )}
              <dl>
                {Object.entries(selected.details).map(([term, value]) => (
                  <div key={term}>
                    <dt>{term}</dt>
                    <dd>{detailText(value)}</dd>
                  </div>
                ))}
              </dl>
            </aside>
          )}
        </div>
      )}

      {tab === "raw" && (
        <div className="query-plan-raw" role="tabpanel" id="plan-panel-raw" aria-labelledby="plan-tab-raw">
          {query && (
            <details>
              <summary>SQL statement</summary>
              <pre>{query}</pre>
            </details>
          )}
          <pre tabIndex={0}>{JSON.stringify(model.raw, null, 2)}</pre>
        </div>
      )}

      {tab === "compare" && (
        <div className="query-plan-compare" role="tabpanel" id="plan-panel-compare" aria-labelledby="plan-tab-compare">
          {!baseline ? (
            <div className="empty-state">
              <h4>Compare two plans</h4>
              <p>Save this plan as a baseline, then run Explain again after changing your query. This does not execute SQL.</p>
              <button type="button" className="primary-button" onClick={() => setBaseline(model)}>
                Use this plan as baseline
              </button>
            </div>
          ) : (
            <>
              <p>Compared with your saved baseline. Measurements depend on data, cache state, and server load.</p>
              <button type="button" className="subtle-button" onClick={() => setBaseline(null)}>
                Clear baseline
              </button>
              {baseline.measured !== model.measured && <p className="note">One plan contains estimates only. Only metrics available in both plans are compared.</p>}
              <table className="query-plan-comparison">
                <thead>
                  <tr>
                    <th>Metric</th>
                    <th>Baseline</th>
                    <th>Current</th>
                    <th>Change</th>
                  </tr>
                </thead>
                <tbody>
                  {comparison.map((row) => (
                    <tr key={row.metric}>
                      <th scope="row">{row.metric}</th>
                      <td>{formatPlanNumber(row.baseline, row.unit)}</td>
                      <td>{formatPlanNumber(row.current, row.unit)}</td>
                      <td>{formatPlanChange(row.baseline, row.current, row.unit)}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
              <div className="query-plan-operations">
                <div>
                  <h4>Baseline operations</h4>
                  <ol>
                    {baselineNodes.map((node) => (
                      <li key={node.id}>{nodeLabel(node)}</li>
                    ))}
                  </ol>
                </div>
                <div>
                  <h4>Current operations</h4>
                  <ol>
                    {nodes.map((node) => (
                      <li key={node.id}>{nodeLabel(node)}</li>
                    ))}
                  </ol>
                </div>
              </div>
            </>
          )}
        </div>
      )}

      <footer className="note query-plan-footer">
        Costs are PostgreSQL planner units, not milliseconds.{" "}
        {model.measured ? "ANALYZE executed the statement to collect measurements." : "Use the separate Analyze action when you want measured timings."}
      </footer>
    </section>
  );
}
