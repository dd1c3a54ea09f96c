// The pure rules of the backup, restore and DDL export dialogs: which program runs, when an operation is ready,
// the parallel-jobs field, the contents filter and the options each dialog sends.

import type { DdlScope } from "./toolRequests";
import { counted, localeDigits } from "../text/plural";
import type { BackupFile, BackupFormat, ContentEntry } from "../records/toolRecords";

export type BackupContent = "all" | "schema" | "data";
export type ScopeKind = "database" | "schema" | "table" | "globals";

export interface ToolForm {
  mode: "backup" | "restore";
  scopeKind: ScopeKind;
  schema: string;
  table: string;
  format: BackupFormat;
  content: BackupContent;
  jobs: number;
  includeOwner: boolean;
  includePrivileges: boolean;
  clean: boolean;
  toolPath: string;
  file: BackupFile | null;
  entries: ContentEntry[] | null;
  chosen: ReadonlySet<number>;
  trusted: boolean;
}

export const MAX_JOBS = 16;
export const SHOWN_ENTRIES = 500;

export function initialForm(mode: "backup" | "restore", scope: DdlScope): ToolForm {
  return {
    mode,
    scopeKind: scope.kind,
    schema: scope.kind === "database" ? "" : scope.schema,
    table: scope.kind === "table" ? scope.table : "",
    format: "custom",
    content: "all",
    jobs: 1,
    includeOwner: false,
    includePrivileges: false,
    clean: false,
    toolPath: "",
    file: null,
    entries: null,
    chosen: new Set(),
    trusted: false,
  };
}

export const isPlainRestore = (form: ToolForm) => form.mode === "restore" && form.file?.format === "plain";
export const isGlobalsBackup = (form: ToolForm) => form.mode === "backup" && form.scopeKind === "globals";

export function programOf(form: ToolForm): "psql" | "pg_restore" | "pg_dumpall" | "pg_dump" {
  if (form.mode === "restore") return isPlainRestore(form) ? "psql" : "pg_restore";
  return isGlobalsBackup(form) ? "pg_dumpall" : "pg_dump";
}

export function parallelCapable(form: ToolForm): boolean {
  if (form.mode === "restore") return form.file?.format === "custom" || form.file?.format === "directory";
  return !isGlobalsBackup(form) && form.format === "directory";
}

export function jobsSent(form: ToolForm, sshEnabled: boolean): number | null {
  return parallelCapable(form) && !sshEnabled && form.jobs > 1 ? form.jobs : null;
}

/** The typed value truncated to an integer; an invalid or zero value becomes 1; clamped to 1–16. */
export function jobsInput(text: string): number {
  const value = Math.trunc(Number(text));
  if (!Number.isFinite(value) || value === 0 || text.trim() === "") return 1;
  return Math.min(MAX_JOBS, Math.max(1, value));
}

export function scopeReady(kind: ScopeKind, schema: string, table: string): boolean {
  if (kind === "database" || kind === "globals") return true;
  return schema.trim() !== "" && (kind !== "table" || table.trim() !== "");
}

export function ready(form: ToolForm): boolean {
  if (form.mode === "restore") return form.file !== null && form.trusted && (form.entries === null || form.chosen.size > 0);
  return scopeReady(form.scopeKind, form.schema, form.table);
}

export function scopeOf(kind: ScopeKind, schema: string, table: string): DdlScope {
  if (kind === "schema") return { kind: "schema", schema };
  if (kind === "table") return { kind: "table", schema, table };
  return { kind: "database" };
}

const trimmedPath = (path: string) => (path.trim() ? path.trim() : null);

export function backupOptions(form: ToolForm, sshEnabled: boolean) {
  const pgDumpPath = trimmedPath(form.toolPath);
  if (isGlobalsBackup(form)) {
    return { scope: { kind: "database" }, content: "all", format: "plain", includeOwner: true, includePrivileges: true, pgDumpPath, globals: true };
  }
  return {
    scope: scopeOf(form.scopeKind, form.schema, form.table),
    content: form.content,
    format: form.format,
    includeOwner: form.includeOwner,
    includePrivileges: form.includePrivileges,
    pgDumpPath,
    jobs: jobsSent(form, sshEnabled),
  };
}

export function restoreOptions(form: ToolForm, sshEnabled: boolean) {
  return {
    file: form.file,
    content: form.content,
    clean: form.clean,
    includeOwner: form.includeOwner,
    includePrivileges: form.includePrivileges,
    toolPath: trimmedPath(form.toolPath),
    jobs: jobsSent(form, sshEnabled),
    selected: form.entries === null ? null : [...form.chosen],
  };
}

export function shownEntries(entries: readonly ContentEntry[], filter: string): ContentEntry[] {
  const needle = filter.trim().toLowerCase();
  return needle ? entries.filter((entry) => entry.label.toLowerCase().includes(needle)) : [...entries];
}

/** A newly chosen backup resets everything that depended on the previous one. */
export function withFile(form: ToolForm, file: BackupFile): ToolForm {
  return { ...form, file, trusted: false, content: "all", clean: false, toolPath: "", jobs: 1, entries: null, chosen: new Set() };
}

export function fileDescription(file: BackupFile): string {
  const kind = file.format === "plain" ? "SQL script · psql" : `${file.format[0].toUpperCase()}${file.format.slice(1)} archive · pg_restore`;
  return `${kind} · ${counted(file.bytes, "byte", "bytes", localeDigits)}`;
}
