// EXPLAIN (FORMAT JSON) results as a checked plan tree, node warnings and plan comparison.

export interface PlanNode {
  id: string;
  type: string;
  relation: string | null;
  estimatedRows: number | null;
  startupCost: number | null;
  totalCost: number | null;
  actualRows: number | null;
  actualTime: number | null;
  loops: number | null;
  children: PlanNode[];
  details: Record<string, unknown>;
}

export interface PlanModel {
  roots: PlanNode[];
  measured: boolean;
  planningTime: number | null;
  executionTime: number | null;
  raw: unknown;
}

export interface PlanMetric {
  metric: string;
  baseline: number;
  current: number;
  unit: string;
}

export const MAX_PLAN_TEXT = 8_388_608;
export const MAX_PLAN_ENTRIES = 100;
// Levels counted with the root as the first.
export const MAX_PLAN_DEPTH = 100;
export const MAX_PLAN_NODES = 10_000;

const PLAN_COLUMN = "QUERY PLAN";

type Json = Record<string, unknown>;

function isRecord(value: unknown): value is Json {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function hasPlanColumn(statement: unknown): boolean {
  if (!isRecord(statement) || !Array.isArray(statement.columns)) return false;
  return statement.columns.some((c) => (isRecord(c) ? c.name : c) === PLAN_COLUMN);
}

export function planJson(value: unknown): unknown {
  if (isRecord(value) && Array.isArray(value.statements)) {
    const plans = value.statements.filter(hasPlanColumn);
    return plans.length === 1 ? planJson(plans[0]) : undefined;
  }
  if (isRecord(value) && Array.isArray(value.columns) && Array.isArray(value.rows)) {
    if (!hasPlanColumn(value) || value.rows.length !== 1 || !Array.isArray(value.rows[0])) return undefined;
    const index = value.columns.findIndex((c) => (isRecord(c) ? c.name : c) === PLAN_COLUMN);
    return planJson(value.rows[0][index]);
  }
  if (typeof value === "string") {
    if (value.length > MAX_PLAN_TEXT) return undefined;
    try {
      return JSON.parse(value);
    } catch {
      return undefined;
    }
  }
  return value;
}

function measure(value: unknown): number | null {
  return typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : null;
}

class PlanRefused extends Error {}

function convert(plan: unknown, id: string, depth: number, counter: { nodes: number }): PlanNode {
  if (!isRecord(plan) || typeof plan["Node Type"] !== "string" || plan["Node Type"] === "") throw new PlanRefused();
  if (depth >= MAX_PLAN_DEPTH || ++counter.nodes > MAX_PLAN_NODES) throw new PlanRefused();
  const plans = plan.Plans;
  if (plans !== undefined && !Array.isArray(plans)) throw new PlanRefused();
  const details: Json = {};
  for (const [key, member] of Object.entries(plan)) if (key !== "Plans") details[key] = member;
  const relationName = plan["Relation Name"];
  return {
    id,
    type: plan["Node Type"],
    relation:
      typeof relationName === "string"
        ? typeof plan.Schema === "string"
          ? `${plan.Schema}.${relationName}`
          : relationName
        : null,
    estimatedRows: measure(plan["Plan Rows"]),
    startupCost: measure(plan["Startup Cost"]),
    totalCost: measure(plan["Total Cost"]),
    actualRows: measure(plan["Actual Rows"]),
    actualTime: measure(plan["Actual Total Time"]),
    loops: measure(plan["Actual Loops"]),
    children: (plans ?? []).map((child, i) => convert(child, `${id}.${i}`, depth + 1, counter)),
    details,
  };
}

export function flattenPlan(nodes: PlanNode[]): PlanNode[] {
  const out: PlanNode[] = [];
  const visit = (node: PlanNode) => {
    out.push(node);
    node.children.forEach(visit);
  };
  nodes.forEach(visit);
  return out;
}

function sumOf(entries: Json[], key: string): number | null {
  let sum = 0;
  for (const entry of entries) {
    const value = measure(entry[key]);
    if (value === null) return null;
    sum += value;
  }
  return sum;
}

export function parsePlan(value: unknown): PlanModel | undefined {
  const json = planJson(value);
  if (json === undefined) return undefined;
  const list = Array.isArray(json) ? json : [json];
  if (list.length === 0 || list.length > MAX_PLAN_ENTRIES) return undefined;
  if (!list.every((entry) => isRecord(entry) && isRecord(entry.Plan))) return undefined;
  const entries = list as Json[];
  const counter = { nodes: 0 };
  let roots: PlanNode[];
  try {
    roots = entries.map((entry, i) => convert(entry.Plan, String(i), 0, counter));
  } catch (error) {
    if (error instanceof PlanRefused) return undefined;
    throw error;
  }
  const measured = flattenPlan(roots).some((n) => n.actualRows !== null || n.actualTime !== null);
  return {
    roots,
    measured,
    planningTime: sumOf(entries, "Planning Time"),
    executionTime: sumOf(entries, "Execution Time"),
    raw: json,
  };
}

const countFormat = () => new Intl.NumberFormat(undefined, { useGrouping: true, maximumFractionDigits: 0 });
const ratioFormat = () => new Intl.NumberFormat(undefined, { useGrouping: true, maximumFractionDigits: 1 });

export const ROW_ESTIMATE_FACTOR = 10;

export function planNodeWarnings(node: PlanNode): string[] {
  if (node.loops === 0) return ["This node was never executed."];
  const out: string[] = [];
  const { actualRows, estimatedRows } = node;
  if (actualRows !== null && estimatedRows !== null) {
    const small = Math.min(actualRows, estimatedRows);
    const large = Math.max(actualRows, estimatedRows);
    if (large >= ROW_ESTIMATE_FACTOR && (small === 0 || large / small >= ROW_ESTIMATE_FACTOR)) {
      if (small === 0) {
        const f = countFormat();
        out.push(`Estimated ${f.format(estimatedRows)} rows; observed ${f.format(actualRows)} rows per loop.`);
      } else {
        const direction = actualRows > estimatedRows ? "underestimated" : "overestimated";
        out.push(`Row estimate differs by ${ratioFormat().format(large / small)}× (${direction}).`);
      }
    }
  }
  if (node.details["Sort Space Type"] === "Disk") out.push("Sort spilled to disk.");
  const batches = node.details["Hash Batches"];
  if (typeof batches === "number" && batches > 1) out.push("Hash operation used multiple batches.");
  return out;
}

function rootSum(model: PlanModel, pick: (node: PlanNode) => number | null): number | null {
  let sum = 0;
  for (const root of model.roots) {
    const value = pick(root);
    if (value === null) return null;
    sum += value;
  }
  return sum;
}

export function comparePlans(baseline: PlanModel, current: PlanModel): PlanMetric[] {
  const rows: [string, number | null, number | null, string][] = [
    ["Execution time", baseline.executionTime, current.executionTime, "ms"],
    ["Planning time", baseline.planningTime, current.planningTime, "ms"],
    ["Estimated total cost", rootSum(baseline, (n) => n.totalCost), rootSum(current, (n) => n.totalCost), ""],
    ["Estimated output rows", rootSum(baseline, (n) => n.estimatedRows), rootSum(current, (n) => n.estimatedRows), ""],
  ];
  return rows
    .filter(([, b, c]) => b !== null && c !== null)
    .map(([metric, b, c, unit]) => ({ metric, baseline: b as number, current: c as number, unit }));
}
