// The project dialogs: New, Rename, Remove, and the project browser of Open and Manage.
import { FolderPlus, Pencil, X } from "lucide-react";
import { useEffect, useRef, useState, type FormEvent, type KeyboardEvent } from "react";
import { useModalFocus } from "../ui/modalFocus";
import type { ProjectDialog as DialogKind } from "./windowState";
import type { AppContext } from "./appContext";
import { nextFrame } from "../common/nextFrame";
import { matchingProjects, MAX_PROJECTS, monogram, projectCounts, projectNameError, projectNameInput } from "../records/projectRecords";

export const PROJECT_OPERATION_FAILED = "The project operation could not be completed. Try again.";

const TITLES: Record<DialogKind, string> = {
  new: "New Project",
  rename: "Rename Project",
  remove: "Remove Project",
  open: "Open Project",
  manage: "Manage Projects",
};

/** What the projects widget hands its open dialog. */
export interface ProjectDialogProps {
  dialog: DialogKind;
  locked: boolean;
  onChange(dialog: DialogKind): void;
  onClosed(): void;
}

export function ProjectDialog({ app, dialog, locked, onChange, onClosed }: ProjectDialogProps & { app: AppContext }) {
  const scope = app.projectScope;
  const projects = scope.workspace?.projects ?? [];
  const current = scope.currentProject;
  const [name, setName] = useState("");
  const [touched, setTouched] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const [newWindow, setNewWindow] = useState(false);
  const [search, setSearch] = useState("");
  const [selected, setSelected] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const form = useRef<HTMLFormElement | null>(null);
  const browser = dialog === "open" || dialog === "manage";
  const busy = locked || saving;

  const focusRef = useModalFocus<HTMLFormElement>(true, { onEscape: () => !saving && onClosed() });
  const setForm = (element: HTMLFormElement | null) => {
    form.current = element;
    focusRef(element);
  };

  useEffect(() => {
    setName(dialog === "rename" ? (current?.name ?? "") : "");
    setTouched(false);
    setFailure(null);
    setNewWindow(false);
    setSearch("");
    setSelected(current?.id ?? null);
    const before = document.activeElement;
    nextFrame(() => {
      const root = form.current;
      if (!root || (document.activeElement !== before && root.contains(document.activeElement))) return;
      if (dialog === "new" || dialog === "rename") {
        const field = root.querySelector<HTMLInputElement>(".project-name-field");
        field?.focus();
        field?.select();
      } else if (browser) {
        root.querySelector<HTMLInputElement>(".project-search")?.focus();
      } else {
        root.querySelector<HTMLButtonElement>(".dialog-actions button:not(:disabled)")?.focus();
      }
    });
    // The dialog kind is what resets it; the current project is read as it is then.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [dialog]);

  const matches = matchingProjects(projects, search);
  const chosen = matches.find((project) => project.id === selected) ?? null;
  useEffect(() => {
    if (browser && !chosen && matches.length > 0) setSelected(matches[0].id);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [search, browser]);

  const nameError = dialog === "new" || dialog === "rename" ? projectNameError(name, projects, dialog === "rename" ? (current?.id ?? null) : null) : null;

  const submit = async (operation: () => Promise<boolean>) => {
    if (saving) return;
    setSaving(true);
    setFailure(null);
    let done = false;
    try {
      done = await operation();
    } catch {
      done = false;
    }
    setSaving(false);
    if (done) onClosed();
    else setFailure(scope.projects.getView().error || PROJECT_OPERATION_FAILED);
  };

  const onSubmit = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (busy) return;
    if (browser) {
      if (chosen) void submit(() => scope.projects.select(chosen.id));
      return;
    }
    if (dialog === "remove") return void submit(() => scope.projects.remove());
    if (nameError) return setTouched(true);
    const trimmed = name.trim();
    void submit(() => (dialog === "new" ? scope.projects.add(trimmed, newWindow) : scope.projects.rename(trimmed)));
  };

  const onListKey = (event: KeyboardEvent<HTMLDivElement>) => {
    if (matches.length === 0) return;
    const index = Math.max(0, matches.findIndex((project) => project.id === selected));
    let next: number | null = null;
    if (event.key === "ArrowDown") next = Math.min(matches.length - 1, index + 1);
    else if (event.key === "ArrowUp") next = Math.max(0, index - 1);
    else if (event.key === "Home") next = 0;
    else if (event.key === "End") next = matches.length - 1;
    else if (event.key === "Enter" && chosen) {
      event.preventDefault();
      if (!busy) void submit(() => scope.projects.select(chosen.id));
      return;
    }
    if (next === null) return;
    event.preventDefault();
    setSelected(matches[next].id);
    const id = matches[next].id;
    nextFrame(() => [...(form.current?.querySelectorAll<HTMLElement>('[role="option"]') ?? [])].find((option) => option.dataset.projectId === id)?.focus());
  };

  const title = TITLES[dialog];
  const primary = dialog === "new" ? "Create Project" : dialog === "rename" ? "Rename" : "Remove Project";
  return (
    <div className="modal-backdrop project-backdrop">
      <form ref={setForm} className="project-dialog" role="dialog" aria-modal="true" aria-label={title} onSubmit={onSubmit}>
        <div className="dialog-title-row">
          <h2>{title}</h2>
          <button type="button" className="icon-button" aria-label="Close project dialog" disabled={saving} onClick={onClosed}>
            <X size={14} aria-hidden />
          </button>
        </div>

        {(dialog === "new" || dialog === "rename") && (
          <div className="project-name-row">
            {dialog === "new" ? <FolderPlus size={28} aria-hidden /> : <Pencil size={28} aria-hidden />}
            <label>
              <span>Enter new project name:</span>
              <input
                className="project-name-field"
                aria-label="Project name"
                value={name}
                onChange={(event) => {
                  setName(projectNameInput(event.target.value));
                  setTouched(true);
                }}
              />
            </label>
            {touched && nameError && <p className="field-error" role="alert">{nameError}</p>}
            {dialog === "new" && (
              <label className="checkbox-row">
                <input type="checkbox" checked={newWindow} onChange={(event) => setNewWindow(event.target.checked)} />
                Open in a new window
              </label>
            )}
          </div>
        )}

        {dialog === "remove" && (
          <div className="project-remove">
            <p><strong>Remove “{current?.name ?? ""}”?</strong></p>
            <p>This removes the project’s connection settings, query history, and saved SQL drafts. SQL files on disk remain available.</p>
          </div>
        )}

        {browser && (
          <div className="project-browser">
            <p className="note">Keep related connections and SQL files in one workspace.</p>
            <input className="project-search" aria-label="Find project" placeholder="Search projects" value={search} onChange={(event) => setSearch(event.target.value)} />
            <div className="project-browser-panes">
              <div className="project-list" role="listbox" aria-label="Projects" onKeyDown={onListKey}>
                {matches.length === 0 && <p className="note">No matching projects</p>}
                {matches.map((project) => (
                  <div
                    key={project.id}
                    role="option"
                    data-project-id={project.id}
                    aria-selected={project.id === selected}
                    tabIndex={project.id === selected ? 0 : -1}
                    className={project.id === selected ? "project-option selected" : "project-option"}
                    onClick={() => setSelected(project.id)}
                    onDoubleClick={() => !busy && void submit(() => scope.projects.select(project.id))}
                  >
                    <span className="project-monogram" aria-hidden>{monogram(project.name)}</span>
                    <span className="project-row-text">
                      <span className="project-row-name">{project.name}</span>
                      <span className="project-row-counts">{project.id === current?.id ? "Current project" : projectCounts(project)}</span>
                    </span>
                  </div>
                ))}
              </div>
              <div className="project-details" aria-label="Selected project details">
                {chosen ? (
                  <>
                    <h3>{chosen.name}</h3>
                    <p>{chosen.id === current?.id ? "Open in this window" : "Ready to open"}</p>
                    <dl>
                      <dt>Data sources</dt>
                      <dd>{chosen.profiles.length}</dd>
                      <dt>SQL files</dt>
                      <dd>{chosen.tabs.length}</dd>
                    </dl>
                    <p className="note">Open here to switch workspaces, or keep both projects open in separate windows.</p>
                  </>
                ) : (
                  <p className="note">Select a project to see its details.</p>
                )}
                {dialog === "manage" && (
                  <div className="project-manage-actions">
                    <button type="button" className="subtle-button" disabled={busy || projects.length >= MAX_PROJECTS} onClick={() => onChange("new")}>
                      New Project…
                    </button>
                    <button type="button" className="subtle-button" disabled={busy || chosen?.id !== current?.id} onClick={() => onChange("rename")}>
                      Rename…
                    </button>
                    <button
                      type="button"
                      className="subtle-button"
                      disabled={busy || chosen?.id !== current?.id || projects.length < 2}
                      onClick={() => onChange("remove")}
                    >
                      Remove…
                    </button>
                  </div>
                )}
              </div>
            </div>
          </div>
        )}

        {failure && <p className="field-error" role="alert">{failure}</p>}

        <div className="dialog-actions">
          <button type="button" className="subtle-button" disabled={saving} onClick={onClosed}>
            Cancel
          </button>
          {browser ? (
            <>
              <button type="submit" className="subtle-button" disabled={busy || !chosen}>
                This Window
              </button>
              <button
                type="button"
                className="primary-button"
                disabled={busy || !chosen}
                onClick={() => chosen && void submit(() => scope.projects.openWindow(chosen.id))}
              >
                New Window
              </button>
            </>
          ) : (
            <button type="submit" className="primary-button" disabled={busy || (dialog !== "remove" && nameError !== null)}>
              {saving ? "Saving…" : primary}
            </button>
          )}
        </div>
      </form>
    </div>
  );
}
