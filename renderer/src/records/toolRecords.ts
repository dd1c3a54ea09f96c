// What the PostgreSQL client programs' commands answer: a chosen backup, its contents, a finished job.

export type BackupFormat = "plain" | "custom" | "tar" | "directory";

export interface BackupFile {
  path: string;
  format: BackupFormat;
  bytes: number;
}

export interface ContentEntry {
  id: number;
  label: string;
}

/** A finished backup or DDL export; null when no destination was chosen. */
export interface BackupResult {
  path: string;
  bytes: number;
  /** pg_dump's warnings as one text; empty when there were none. */
  warnings: string;
}

export interface RestoreResult {
  warnings: string;
}
