// What the catalog's usage search and the project's SQL file scan answer.
import type { ObjectDefinitionTarget } from "../sql/symbolRecords";
import type { ProjectSqlFile } from "../sql/usageDocuments";

export interface CatalogUsage {
  target: ObjectDefinitionTarget;
  label: string;
  kind: string;
  description: string;
}

export interface CatalogUsages {
  entries: CatalogUsage[];
  warnings: string[];
}

export interface ProjectSqlFiles {
  projectId: string;
  roots: string[];
  files: ProjectSqlFile[];
  aliases: Record<string, string>;
  warnings: string[];
  truncated: boolean;
}
