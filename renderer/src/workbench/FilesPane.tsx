// The Files tool window: the project's SQL folders and their files, and the SQL documents open in tabs.

import { useEffect } from "react";
import { FileCode, Folder, FolderPlus, FolderOpen, RefreshCw, X } from "lucide-react";
import { isModified } from "../editor/tabsModel";
import type { ProjectSqlFile } from "../sql/usageDocuments";
import type { ProjectSqlFiles } from "../records/navigationRecords";

export const LOADING_FILES = "Loading project SQL files…";
export const NO_FOLDERS = "Add a SQL folder to include unopened project files.";
export const SCAN_LIMIT = "The folder scan reached its file or size limit.";

export interface FilesPaneTab {
  id: string;
  name: string;
  sql: string;
  savedSql: string;
  path?: string | null;
  definition?: unknown;
}

export interface FilesPaneProps {
  projectId: string | null;
  projectName: string;
  files: ProjectSqlFiles | null;
  loading: boolean;
  error: string;
  folderBusy: boolean;
  fileBusy: boolean;
  tabs: readonly FilesPaneTab[];
  activeTabId: string | null;
  onOpenFile(): void;
  onAddFolder(): void;
  onRemoveFolder(path: string): void;
  onRefresh(): void;
  onOpenProjectFile(path: string): void;
  onSelectTab(id: string): void;
}

/** Files under a folder: its own path, or a path below it. */
function filesUnder(root: string, files: readonly ProjectSqlFile[]): ProjectSqlFile[] {
  const prefix = root.endsWith("/") ? root : `${root}/`;
  return files.filter((file) => file.path.startsWith(prefix));
}

export function FilesPane(props: FilesPaneProps) {
  const { files, onRefresh, projectId } = props;
  // The list is read when the pane shows a project, and again for another project.
  useEffect(() => {
    if (projectId) onRefresh();
  }, [projectId]); // eslint-disable-line react-hooks/exhaustive-deps

  const roots = files?.roots ?? [];
  const all = files?.files ?? [];
  const active = props.tabs.find((tab) => tab.id === props.activeTabId) ?? null;
  const activePath = active?.path ? files?.aliases[active.path] ?? active.path : null;
  const listed = new Set(roots.flatMap((root) => filesUnder(root, all).map((file) => file.path)));
  const loose = all.filter((file) => !listed.has(file.path));
  const warnings = files?.warnings ?? [];
  const folderDisabled = props.folderBusy || props.fileBusy;

  const fileButton = (file: ProjectSqlFile) => (
    <li key={file.path}>
      <button
        type="button"
        className="files-entry files-file"
        aria-label={`Open project SQL file ${file.path}`}
        aria-current={activePath === file.path ? "true" : undefined}
        title={file.path}
        onClick={() => props.onOpenProjectFile(file.path)}
      >
        <FileCode size={14} aria-hidden />
        <span>{file.name}</span>
      </button>
    </li>
  );

  return (
    <div className="files-pane">
      <div className="files-toolbar" role="toolbar" aria-label="Project SQL files">
        <button type="button" className="icon-button" aria-label="Open SQL File…" title="Open SQL File…" disabled={props.fileBusy} onClick={props.onOpenFile}>
          <FolderOpen size={14} aria-hidden />
        </button>
        <button type="button" className="icon-button" aria-label="Add SQL Folder…" title="Add SQL Folder…" disabled={folderDisabled} onClick={props.onAddFolder}>
          <FolderPlus size={14} aria-hidden />
        </button>
        <button type="button" className="icon-button" aria-label="Refresh SQL Folders" title="Refresh SQL Folders" disabled={props.loading} onClick={onRefresh}>
          <RefreshCw size={14} aria-hidden />
        </button>
      </div>
      <div className="files-tree" role="group" aria-label={`${props.projectName} files`}>
        <p className="files-root">{props.projectName}</p>
        {props.loading && (
          <p className="note" role="status">
            {LOADING_FILES}
          </p>
        )}
        {props.error && (
          <p className="field-error" role="alert">
            {props.error}
          </p>
        )}
        {files && roots.length === 0 && <p className="note">{NO_FOLDERS}</p>}
        {roots.length > 0 && (
          <ul className="files-folders">
            {roots.map((root) => (
              <li key={root} className="files-folder">
                <div className="files-folder-row">
                  <Folder size={14} aria-hidden />
                  <span className="files-folder-path" title={root}>
                    {root}
                  </span>
                  <button
                    type="button"
                    className="icon-button"
                    aria-label={`Remove SQL folder ${root}`}
                    title="Remove SQL folder"
                    disabled={folderDisabled}
                    onClick={() => props.onRemoveFolder(root)}
                  >
                    <X size={12} aria-hidden />
                  </button>
                </div>
                <ul className="files-list">{filesUnder(root, all).map(fileButton)}</ul>
              </li>
            ))}
          </ul>
        )}
        {loose.length > 0 && <ul className="files-list">{loose.map(fileButton)}</ul>}
        {files && (files.truncated || warnings.length > 0) && (
          <details className="files-scan-details">
            <summary>Project file scan details</summary>
            {files.truncated && <p className="note">{SCAN_LIMIT}</p>}
            {warnings.map((warning, index) => (
              <p key={index} className="note">
                {warning}
              </p>
            ))}
          </details>
        )}
      </div>
      <div className="files-documents" role="group" aria-label="Open SQL documents">
        <p className="files-root">Open SQL documents</p>
        <ul className="files-list">
          {props.tabs.map((tab) => (
            <li key={tab.id}>
              <button
                type="button"
                className="files-entry"
                aria-current={tab.id === props.activeTabId ? "true" : undefined}
                title={tab.path ?? "Unsaved query console"}
                onClick={() => props.onSelectTab(tab.id)}
              >
                <FileCode size={14} aria-hidden />
                <span>
                  {tab.name}
                  <span className="muted">.sql</span>
                </span>
                {!tab.definition && isModified(tab) && <span className="unsaved-dot" title="Unsaved changes" />}
              </button>
            </li>
          ))}
        </ul>
      </div>
    </div>
  );
}
