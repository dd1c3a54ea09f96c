// The project package dialog: exports the current project to one file, or
// imports a package as a new project beside the existing ones.

import { X } from "lucide-react";
import { useId, useRef, useState } from "react";
import type { Commands } from "../api/commands";
import { useModalFocus } from "../ui/modalFocus";
import "./projectTransfer.css";
import { normalizePreferences, type WorkbenchPreferences } from "../preferences/preferences";
import { buildProjectPackage, completeFolderListing, importNameProblem, prepareImportedProject, uniqueProjectName, type FolderFile } from "./projectPackage";
import { projectNameInput } from "../records/projectRecords";
import type { ProjectWorkspace } from "../records/workspaceRecords";
import { counted } from "../text/plural";
import type { PortableProject } from "../records/workspaceRecords";

/** The native calls the view makes; its host passes them. */
export type ProjectTransferCalls = Pick<Commands, "exportProjectPackage" | "importProjectPackage" | "projectSqlFiles">;

export type ProjectTransferMode = "export" | "import";

export const TRANSFER_FAILED = "The project transfer could not finish.";
export const INCOMPLETE_FOLDER_FILES =
  "Some SQL files could not be read completely. Export the open documents or resolve the project-folder warnings first.";
export const IMPORT_REFUSED = "The project could not be imported. Finish pending work in this window and try again.";

export interface ProjectTransferDialogProps {
  calls: ProjectTransferCalls;
  mode: ProjectTransferMode;
  project: ProjectWorkspace;
  projects: readonly { id: string; name: string }[];
  preferences: WorkbenchPreferences;
  updatePreferences(change: Partial<WorkbenchPreferences>): void;
  importProject(project: ProjectWorkspace, separateWindow: boolean): Promise<boolean>;
  onClose(): void;
}

function failureText(error: unknown): string {
  if (error instanceof Error && error.message.trim()) return error.message;
  if (typeof error === "object" && error !== null && "message" in error && typeof error.message === "string") {
    return error.message || TRANSFER_FAILED;
  }
  return TRANSFER_FAILED;
}

export function ProjectTransferDialog(props: ProjectTransferDialogProps) {
  const { mode, project, projects, preferences, updatePreferences, importProject, onClose, calls } = props;
  const exporting = mode === "export";
  const titleId = useId();
  const nameId = useId();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [includeFolders, setIncludeFolders] = useState(false);
  const [includePreferences, setIncludePreferences] = useState(exporting);
  const [separateWindow, setSeparateWindow] = useState(false);
  const [chosen, setChosen] = useState<PortableProject | null>(null);
  const [name, setName] = useState("");
  const folder = useRef<{ files: FolderFile[]; aliases: Record<string, string> } | null>(null);
  const [folderCount, setFolderCount] = useState<number | null>(null);
  const ref = useModalFocus<HTMLElement>(true, { onEscape: () => (busy ? undefined : onClose()) });

  const run = async (work: () => Promise<void>) => {
    setBusy(true);
    setError("");
    try {
      await work();
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      setBusy(false);
    }
  };

  const loadFolderFiles = () =>
    run(async () => {
      const openPaths = project.tabs.flatMap((tab) => (tab.path ? [tab.path] : []));
      const reply = await calls.projectSqlFiles(openPaths);
      if (!reply.ok) {
        setIncludeFolders(false);
        setError(reply.error.message || TRANSFER_FAILED);
        return;
      }
      const listing = completeFolderListing(reply.value, project.id);
      if (!listing) {
        setIncludeFolders(false);
        setError(INCOMPLETE_FOLDER_FILES);
        return;
      }
      folder.current = listing;
      setFolderCount(listing.files.length);
    });

  const toggleFolders = (checked: boolean) => {
    setIncludeFolders(checked);
    if (checked && !folder.current) void loadFolderFiles();
  };

  const exportProject = () =>
    run(async () => {
      const files = includeFolders && folder.current ? folder.current : { files: [], aliases: {} };
      const pkg = buildProjectPackage(project, includePreferences ? { ...preferences } : {}, files.files, files.aliases);
      if (!pkg.ok) {
        setError(pkg.message);
        return;
      }
      const reply = await calls.exportProjectPackage(pkg.value);
      if (!reply.ok) setError(reply.error.message || TRANSFER_FAILED);
      else if (reply.value === true) onClose();
    });

  const choosePackage = () =>
    run(async () => {
      const reply = await calls.importProjectPackage();
      if (!reply.ok) {
        setError(reply.error.message || TRANSFER_FAILED);
        return;
      }
      const pkg = reply.value;
      if (!pkg) return;
      setChosen(pkg);
      setName(uniqueProjectName(pkg.project.name, projects));
    });

  const nameProblem = chosen ? importNameProblem(name, projects) : "";

  const importChosen = () =>
    run(async () => {
      if (!chosen) return;
      const prepared = prepareImportedProject(chosen, name.trim());
      if (!prepared.ok) {
        setError(prepared.message);
        return;
      }
      if (!(await importProject(prepared.value, separateWindow))) {
        setError(IMPORT_REFUSED);
        return;
      }
      if (includePreferences) updatePreferences(normalizePreferences(chosen.preferences, preferences));
      onClose();
    });

  const primaryDisabled = busy || (!exporting && (!chosen || nameProblem !== ""));
  const documents = exporting ? project.tabs.length : (chosen?.project.tabs.length ?? 0);
  const connections = exporting ? project.profiles.length : (chosen?.project.profiles.length ?? 0);

  return (
    <div className="modal-backdrop">
      <section
        ref={ref}
        className="confirm-dialog project-transfer-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
      >
        <header className="dialog-header">
          <div>
            <h2 id={titleId}>{exporting ? "Export project" : "Import project"}</h2>
            <p>Move connections, SQL documents and settings between computers.</p>
          </div>
          <button type="button" className="icon-button" aria-label="Close project transfer" disabled={busy} onClick={onClose}>
            <X size={16} aria-hidden />
          </button>
        </header>
        <fieldset className="dialog-body project-transfer-body" disabled={busy}>
          {exporting ? (
            <>
              <p className="project-transfer-name">{project.name}</p>
              <p>
                {counted(connections, "connection", "connections")} and {counted(documents, "open SQL document", "open SQL documents")}
              </p>
              <label className="check-row">
                <input type="checkbox" checked={includeFolders} onChange={(event) => toggleFolders(event.target.checked)} />
                Include SQL files from attached project folders
              </label>
              {folderCount !== null && includeFolders && (
                <p className="note">{counted(folderCount, "folder file", "folder files")} found. Unsaved open documents take precedence.</p>
              )}
            </>
          ) : (
            <>
              <button type="button" className="subtle-button" onClick={() => void choosePackage()}>
                {chosen ? "Choose another project…" : "Choose project file…"}
              </button>
              {chosen && (
                <>
                  <label htmlFor={nameId}>Project name</label>
                  <input
                    id={nameId}
                    type="text"
                    value={name}
                    aria-invalid={nameProblem !== ""}
                    onChange={(event) => setName(projectNameInput(event.target.value))}
                  />
                  {nameProblem && <p className="field-error">{nameProblem}</p>}
                  <p>
                    {counted(connections, "connection", "connections")} and {counted(documents, "SQL document", "SQL documents")} will be
                    added as a new project.
                  </p>
                  <label className="check-row">
                    <input type="checkbox" checked={separateWindow} onChange={(event) => setSeparateWindow(event.target.checked)} />
                    Open in a new window
                  </label>
                </>
              )}
            </>
          )}
          <label className="check-row">
            <input type="checkbox" checked={includePreferences} onChange={(event) => setIncludePreferences(event.target.checked)} />
            {exporting ? "Include application preferences" : "Apply included application preferences on this computer"}
          </label>
          <div className="project-transfer-note">
            <h3>Credentials stay separate</h3>
            <p>
              Passwords, keyring items, password-manager and environment-variable references, query history, result data and
              pending row edits are excluded. Link password sources again and review local SSH key and certificate paths after
              importing.
            </p>
            <p>
              SQL document text is included and may contain private information. Review it before sharing. Imported documents
              open as drafts; no SQL runs automatically.
            </p>
          </div>
          {!exporting && chosen && (
            <details className="project-transfer-contents">
              <summary>Included connections and SQL documents</summary>
              <ul>
                {chosen.project.profiles.map((source) => (
                  <li key={`source-${source.id}`}>{source.config.name || "Connection"}</li>
                ))}
                {chosen.project.tabs.map((tab) => (
                  <li key={`tab-${tab.id}`}>{tab.name}</li>
                ))}
              </ul>
            </details>
          )}
          {error && (
            <p className="field-error" role="alert">
              {error}
            </p>
          )}
        </fieldset>
        <footer className="dialog-footer">
          <button type="button" className="subtle-button" disabled={busy} onClick={onClose}>
            Cancel
          </button>
          <button
            type="button"
            className="primary-button"
            disabled={primaryDisabled}
            onClick={() => void (exporting ? exportProject() : importChosen())}
          >
            {busy ? "Working…" : exporting ? "Export project…" : "Import as new project"}
          </button>
        </footer>
      </section>
    </div>
  );
}
