// What a run, explain or analyze executes: the choice among selection, statement and script, the
// EXPLAIN statement built around it, and the statement chooser's list.
import { lazyModule } from "../common/lazyModule";
import type { ExecutionBehaviour } from "../sql/runButton";
import type { ExecutionOptions, RunTarget } from "../sql/statements";

/** Building an EXPLAIN parses the SQL: the parser comes with the first explain or analyze, not the first render. */
export const explainModule = lazyModule(() => import("./explain"));

export type QueryAction = "run" | "explain" | "analyze";
export type RunKind = "statement" | "all";

export const NOTHING_TO_RUN = "Nothing to run. Place the caret inside a statement or select SQL.";
export const NOTHING_TO_EXPLAIN = "Nothing to explain. Place the caret inside a statement or select SQL.";
export const CANNOT_EXPLAIN = "This SQL cannot be explained.";
export const CANNOT_ANALYZE = "This SQL cannot be analyzed.";
export const ANALYZE_NEEDS_SOURCE = "Choose a data source before analyzing SQL.";
export const ANALYZE_CHANGED = "The project or data source changed. Review Analyze again.";

/** Characters of each entry's SQL shown in the chooser. */
export const CHOOSER_SQL_LIMIT = 240;

export type RunChoice =
  | { kind: "proceed"; execution: RunTarget }
  | { kind: "chooser" }
  | { kind: "refused"; message: string };

function blank(sql: string): boolean {
  return sql.trim() === "";
}

/** Decides what a run, explain or analyze takes from the editor's execution options. */
export function chooseRun(options: ExecutionOptions, action: QueryAction, kind: RunKind, behaviour: ExecutionBehaviour): RunChoice {
  let chosen: RunTarget | null = null;
  if (action === "run" && kind === "all") chosen = options.script;
  else if (options.selection) chosen = options.selection;
  else if (action === "run" && behaviour === "script") chosen = options.script;
  else if (action === "run" && behaviour === "statement") chosen = options.current;
  else if (options.candidates.length === 1) chosen = options.candidates[0];
  if (chosen && !blank(chosen.sql)) return { kind: "proceed", execution: chosen };
  if (!chosen && options.candidates.length > 1) return { kind: "chooser" };
  return { kind: "refused", message: action === "run" ? NOTHING_TO_RUN : NOTHING_TO_EXPLAIN };
}

export interface ChooserEntry {
  label: string;
  kind: "selection" | "statement" | "script";
  execution: RunTarget;
  /** The SQL on one line, cut for the list. */
  preview: string;
}

function same(a: RunTarget, b: RunTarget): boolean {
  return a.offset === b.offset && a.sql === b.sql;
}

function previewOf(sql: string): string {
  return sql.replace(/\s+/g, " ").trim().slice(0, CHOOSER_SQL_LIMIT);
}

/** The chooser's entries, in order. */
export function chooserEntries(options: ExecutionOptions): ChooserEntry[] {
  const entries: ChooserEntry[] = [];
  const add = (label: string, kind: ChooserEntry["kind"], execution: RunTarget) =>
    entries.push({ label, kind, execution, preview: previewOf(execution.sql) });
  if (options.selection) add("Selected text", "selection", options.selection);
  const several = options.candidates.length > 1;
  const list = several ? options.candidates : options.statements;
  const seen: RunTarget[] = [];
  list.forEach((target, position) => {
    if (seen.some((earlier) => same(earlier, target))) return;
    seen.push(target);
    if (same(target, options.script)) add("All statements", "script", target);
    else if (several) add(options.statements.some((s) => same(s, target)) ? "Enclosing statement" : "Subquery", "statement", target);
    else add(`Statement ${position + 1}`, "statement", target);
  });
  if (!blank(options.script.sql) && !entries.some((entry) => same(entry.execution, options.script))) {
    add("All statements", "script", options.script);
  }
  return entries;
}

/** Entries whose label, a blank and the SQL contain the filter, ignoring case. */
export function filterChooser(entries: readonly ChooserEntry[], filter: string): ChooserEntry[] {
  const wanted = filter.toLowerCase();
  if (wanted === "") return [...entries];
  return entries.filter((entry) => `${entry.label} ${entry.execution.sql}`.toLowerCase().includes(wanted));
}

/** Index of the entry selected when the chooser opens. */
export function initialChooserIndex(entries: readonly ChooserEntry[], options: ExecutionOptions): number {
  if (options.selection) return 0;
  const index = entries.findIndex((entry) => entry.kind !== "selection" && same(entry.execution, options.current));
  return index < 0 ? 0 : index;
}
