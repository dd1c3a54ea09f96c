// The portable project package as the interface builds and reads it: what a
// package holds, how it is cleaned, and how an imported project gets fresh
// identifiers before it joins the workspace. No React here.

import { sourceWithoutSecrets, type ImportedSource } from "../records/sourceRecords";
import { cutCharacters } from "../text/wholeCharacters";
import {
  hasControlCharacter,
  MAX_PROJECT_NAME,
  PROJECT_NAME_INVALID,
  PROJECT_NAME_TAKEN,
  projectNameError,
} from "../records/projectRecords";
import type { ProjectTab, ProjectWorkspace } from "../records/workspaceRecords";
import type { PortableProject } from "../records/workspaceRecords";

export const PACKAGE_FORMAT = "sorvel-project";
export const PACKAGE_VERSION = 1;
export const MAX_PACKAGE_DOCUMENTS = 256;

export const TOO_MANY_DOCUMENTS =
  "A portable project can contain up to 256 SQL documents. Reduce the included files before exporting.";
export const DUPLICATE_IDENTIFIERS = "The project contains duplicate connection or SQL document identifiers.";
export const MISSING_CONNECTION = "A SQL document refers to a connection missing from the project.";
export const FOREIGN_ACTIVE_TAB = "The active SQL document does not belong to the project.";
export const UNSUPPORTED_FORMAT = "This Sorvel project format is not supported.";
export const NAME_TAKEN = "A project with this name exists. Choose another name; existing projects are preserved.";
export const IMPORTED_SOURCE_WARNING =
  "Imported project: credentials stay in the original computer’s keyring. Review credential references and local SSH/certificate paths on this computer.";

/** One .sql file of the project's folders as `project_sql_files` lists it. */
export interface FolderFile {
  path: string;
  name: string;
  sql: string;
}

export type PackageResult<T> = { ok: true; value: T } | { ok: false; message: string };

const fail = <T>(message: string): PackageResult<T> => ({ ok: false, message });

/** Every secret, credential reference and local path of a data source taken out. */
function cleanSource(source: ImportedSource): ImportedSource {
  const emptied = sourceWithoutSecrets(source);
  const { credentialSources: _references, ...config } = emptied.config;
  const ssh = config.ssh ? { ...config.ssh, privateKey: null, knownHostsPath: null, agentSocketPath: null } : null;
  return {
    ...emptied,
    config: { ...config, mcpAccess: false, sslRootCert: null, ssh },
    sourcePath: null,
    sourceId: null,
    sshCredentialReference: null,
  };
}

function cleanTab(tab: ProjectTab): ProjectTab {
  return {
    ...tab,
    path: null,
    recoveredEdits: [],
    transactionInterrupted: false,
    pinnedResultRecipes: [],
    selectedPinnedResultId: null,
  };
}

/** The file name without a final ".sql" in any letter case. */
export function documentNameOf(fileName: string): string {
  return fileName.replace(/\.sql$/i, "");
}

function hasDuplicates(ids: readonly string[]): boolean {
  return new Set(ids).size !== ids.length;
}

/**
 * The package of a project: cleaned data sources and tabs, then the folder
 * files that no open tab already holds as new documents.
 */
export function buildProjectPackage(
  project: ProjectWorkspace,
  preferences: PortableProject["preferences"],
  folderFiles: readonly FolderFile[] = [],
  aliases: Readonly<Record<string, string>> = {},
  newId: () => string = () => crypto.randomUUID(),
): PackageResult<PortableProject> {
  const through = (path: string) => (Object.hasOwn(aliases, path) ? aliases[path] : path);
  const openPaths = new Set(project.tabs.flatMap((tab) => (tab.path ? [through(tab.path)] : [])));
  const extraFiles = folderFiles.filter((file) => !openPaths.has(file.path) && !openPaths.has(through(file.path)));

  if (project.tabs.length + extraFiles.length > MAX_PACKAGE_DOCUMENTS) return fail(TOO_MANY_DOCUMENTS);
  const sourceIds = project.profiles.map((source) => source.id);
  if (hasDuplicates(sourceIds) || hasDuplicates(project.tabs.map((tab) => tab.id))) return fail(DUPLICATE_IDENTIFIERS);
  const known = new Set(sourceIds);
  if (project.tabs.some((tab) => tab.dataSourceId && !known.has(tab.dataSourceId))) return fail(MISSING_CONNECTION);
  const activeBelongs =
    project.tabs.length > 0 ? project.tabs.some((tab) => tab.id === project.activeTabId) : project.activeTabId === "";
  if (!activeBelongs) return fail(FOREIGN_ACTIVE_TAB);

  const fileDocuments: ProjectTab[] = extraFiles.map((file) => ({
    id: newId(),
    name: documentNameOf(file.name),
    sql: file.sql,
    savedSql: file.sql,
    path: null,
  }));
  return {
    ok: true,
    value: {
      format: PACKAGE_FORMAT,
      version: PACKAGE_VERSION,
      preferences,
      project: {
        ...project,
        profiles: project.profiles.map(cleanSource),
        tabs: [...project.tabs.map(cleanTab), ...fileDocuments],
        history: [],
        schemaCache: {},
      },
    },
  };
}

/** The imported project with new identifiers everywhere, ready for `create_project`. */
export function prepareImportedProject(
  pkg: PortableProject,
  name: string,
  newId: () => string = () => crypto.randomUUID(),
): PackageResult<ProjectWorkspace> {
  if (pkg.format !== PACKAGE_FORMAT || pkg.version !== PACKAGE_VERSION) return fail(UNSUPPORTED_FORMAT);
  const rebuilt = buildProjectPackage(pkg.project, {}, [], {}, newId);
  if (!rebuilt.ok) return rebuilt;
  const project = rebuilt.value.project;

  const sourceIds = new Map(project.profiles.map((source) => [source.id, newId()]));
  const sessionIds = new Map<string, string>();
  for (const tab of project.tabs) {
    if (tab.databaseSessionId && !sessionIds.has(tab.databaseSessionId)) sessionIds.set(tab.databaseSessionId, newId());
  }
  const tabIds = new Map(project.tabs.map((tab) => [tab.id, newId()]));
  const activeTab = tabIds.get(project.activeTabId) ?? (project.tabs.length > 0 ? tabIds.get(project.tabs[0].id) : "");

  return {
    ok: true,
    value: {
      ...project,
      id: newId(),
      name,
      profiles: project.profiles.map((source) => ({
        ...source,
        id: sourceIds.get(source.id)!,
        warnings: [...(source.warnings ?? []), IMPORTED_SOURCE_WARNING],
      })),
      tabs: project.tabs.map((tab) => ({
        ...tab,
        id: tabIds.get(tab.id)!,
        databaseSessionId: tab.databaseSessionId ? sessionIds.get(tab.databaseSessionId)! : null,
        dataSourceId: tab.dataSourceId ? (sourceIds.get(tab.dataSourceId) ?? null) : null,
      })),
      activeTabId: activeTab ?? "",
    },
  };
}

function sameName(a: string, b: string): boolean {
  return a.trim().toLocaleLowerCase() === b.trim().toLocaleLowerCase();
}

/** The name itself when free, otherwise the first free "name (n)" that fits 120 characters. */
export function uniqueProjectName(name: string, projects: readonly { name: string }[]): string {
  const taken = (candidate: string) => projects.some((project) => sameName(project.name, candidate));
  if (!taken(name)) return name;
  for (let n = 2; ; n += 1) {
    const suffix = ` (${n})`;
    const candidate = cutCharacters(name, MAX_PROJECT_NAME - suffix.length) + suffix;
    if (!taken(candidate)) return candidate;
  }
}

/** The message shown under the name field, or "" when the name may be used. */
export function importNameProblem(field: string, projects: ReadonlyArray<Pick<ProjectWorkspace, "id" | "name">>): string {
  // Control characters count at the field's ends too, before trimming.
  if (field.trim() !== "" && hasControlCharacter(field)) return PROJECT_NAME_INVALID;
  const error = projectNameError(field, projects);
  if (error === PROJECT_NAME_TAKEN) return NAME_TAKEN;
  return error ?? "";
}

/** Whether a `project_sql_files` reply may be packed: this project's, whole, without warnings. */
export function completeFolderListing(
  reply: unknown,
  projectId: string,
): { files: FolderFile[]; aliases: Record<string, string> } | null {
  if (typeof reply !== "object" || reply === null) return null;
  const listing = reply as { projectId?: unknown; files?: unknown; aliases?: unknown; warnings?: unknown; truncated?: unknown };
  if (listing.projectId !== projectId || listing.truncated !== false) return null;
  if (!Array.isArray(listing.warnings) || listing.warnings.length > 0 || !Array.isArray(listing.files)) return null;
  const aliases = typeof listing.aliases === "object" && listing.aliases !== null ? listing.aliases : {};
  return { files: listing.files as FolderFile[], aliases: aliases as Record<string, string> };
}
