// The Services dock's texts and trees: transaction badge, success and output lines, activity figures, console tree.
import { counted, localeDigits } from "../text/plural";

/** "UPDATE completed" and its row sentence for a statement without columns. */
export function successLines(command: string, rowCount: number, truncated: boolean): [string, string] {
  if (truncated) return [command, `PostgreSQL reported ${counted(rowCount, "row")}. Some result data was not displayed.`];
  return [`${command} completed`, `${counted(rowCount, "row")} affected.`];
}

/** One line of the output log for a statement. */
export function outputLine(command: string, rowCount: number, paged: boolean): string {
  return `${command} · ${counted(rowCount, "row")}${paged ? " in matching result" : ""}`;
}

export function durationText(ms: number): string {
  return `${Math.round(ms)} ms`;
}

/** Whole seconds below a minute, else minutes and seconds. */
export function elapsedText(ms: number): string {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  if (seconds < 60) return `${seconds}s`;
  return `${Math.floor(seconds / 60)}m ${seconds % 60}s`;
}

export function byteText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1_048_576) return `${(bytes / 1024).toFixed(1)} KiB`;
  return `${(bytes / 1_048_576).toFixed(1)} MiB`;
}

export function activityMetrics(rows: number | undefined, bytes: number | undefined): string {
  const parts: string[] = [];
  if (rows !== undefined) parts.push(counted(rows, "row", "rows", localeDigits));
  if (bytes !== undefined) parts.push(byteText(bytes));
  return parts.join(" · ");
}

export interface ServiceEntry {
  id: string;
  name: string;
  sourceId: string | null;
  sourceName: string;
  duration: number | null;
  running: boolean;
  error: boolean;
}

export type ServiceRow =
  | { key: "database"; level: 1; kind: "database"; label: string; count: number }
  | { key: string; level: 2; kind: "source"; label: string; count: number; sourceId: string | null }
  | { key: string; level: 3; kind: "console"; entry: ServiceEntry };

export const UNATTACHED_KEY = "source:unattached";

function sourceKey(entry: ServiceEntry): string {
  return entry.sourceId === null ? UNATTACHED_KEY : `source:${entry.sourceId}`;
}

/** The visible rows of the Services tree; a search expands everything and keeps matching consoles. */
export function serviceRows(entries: readonly ServiceEntry[], expanded: ReadonlySet<string>, search: string): ServiceRow[] {
  const wanted = search.trim().toLowerCase();
  const shown = wanted === "" ? entries : entries.filter((e) => `${e.sourceName} ${e.name}`.toLowerCase().includes(wanted));
  const open = (key: string) => wanted !== "" || expanded.has(key);
  const rows: ServiceRow[] = [{ key: "database", level: 1, kind: "database", label: "Database", count: shown.length }];
  if (!open("database")) return rows;
  const groups = new Map<string, ServiceEntry[]>();
  for (const entry of shown) {
    const key = sourceKey(entry);
    const list = groups.get(key);
    if (list) list.push(entry);
    else groups.set(key, [entry]);
  }
  for (const [key, list] of groups) {
    rows.push({ key, level: 2, kind: "source", label: list[0].sourceName, count: list.length, sourceId: list[0].sourceId });
    if (open(key)) for (const entry of list) rows.push({ key: `console:${entry.id}`, level: 3, kind: "console", entry });
  }
  return rows;
}

export function allServiceKeys(entries: readonly ServiceEntry[]): string[] {
  return ["database", ...new Set(entries.map(sourceKey))];
}
