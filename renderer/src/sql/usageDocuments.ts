// The documents a Find Usages searches (open tabs first, then the project's SQL files) and the tab name of a file
// opened from its list: no parser here, so the window's navigation does not bring it into the first render.
import { cutCharacters } from "../text/wholeCharacters";
import type { SchemaInfo } from "./catalog";
import type { UsageDocument } from "./usages";

export interface ProjectSqlFile {
  path: string;
  name: string;
  sql: string;
}

export function usageDocuments(
  open: UsageDocument[],
  files: ProjectSqlFile[],
  aliases: Record<string, string>,
  sourceId: string | null,
  metadata: SchemaInfo | null | undefined,
): UsageDocument[] {
  const out: UsageDocument[] = [];
  const covered = new Set<string>();
  for (const doc of open) {
    const path = doc.path !== undefined ? aliases[doc.path] ?? doc.path : undefined;
    if (path !== undefined) {
      if (covered.has(path)) continue;
      covered.add(path);
    }
    const borrowed = doc.sourceId === null && path !== undefined;
    out.push({
      ...doc,
      path,
      sourceId: borrowed ? sourceId : doc.sourceId,
      metadata: borrowed ? metadata : doc.metadata,
    });
  }
  for (const file of files) {
    if (covered.has(file.path)) continue;
    covered.add(file.path);
    out.push({ id: `file:${file.path}`, name: file.name, path: file.path, sourceId, sql: file.sql, metadata, kind: "file" });
  }
  return out;
}

export const SQL_FILE_TAB_NAME_LIMIT = 120;

export function sqlFileTabName(fileName: string): string {
  // eslint-disable-next-line no-control-regex
  const cleaned = fileName.replace(/\.sql$/i, "").replace(/[\u0000-\u001f\u007f-\u009f]/g, " ").trim();
  const name = cutCharacters(cleaned, SQL_FILE_TAB_NAME_LIMIT);
  return name === "" ? "SQL file" : name;
}
