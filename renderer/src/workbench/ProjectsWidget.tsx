// The title bar's projects widget: the current project, the popup to find, switch and open projects, and the window warning.
import { Check, ChevronDown, ExternalLink } from "lucide-react";
import { Suspense, useEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { announceMenuOpen, newMenuInstanceId, onOtherMenuOpen, onOutsidePress, suppressContextMenu } from "../ui/menus/oneOpenMenu";
import type { ProjectDialogProps } from "./ProjectDialog";
import type { WindowActions } from "./windowActions";
import type { ProjectDialog as ProjectDialogKind } from "./windowState";
import type { ProjectScope } from "./useProjectScope";
import { nextFrame } from "../common/nextFrame";
import { matchingProjects, MAX_PROJECTS, monogram, projectCounts } from "../records/projectRecords";
import type { ProjectWorkspace } from "../records/workspaceRecords";

const OPENING = "Opening project…";
// No project is loading any more: the window shows why none could be opened.
const NONE_OPEN = "No project open";

function ProjectRow({ project, current, disabled, onOpen, onOpenWindow }: {
  project: ProjectWorkspace;
  current: boolean;
  disabled: boolean;
  onOpen(): void;
  onOpenWindow(): void;
}) {
  return (
    <div className={current ? "project-row current" : "project-row"} role="none">
      <button
        type="button"
        role="menuitem"
        className="project-row-open"
        aria-label={`Open project ${project.name}`}
        disabled={disabled}
        onClick={onOpen}
      >
        <span className="project-monogram" aria-hidden>{monogram(project.name)}</span>
        <span className="project-row-text">
          <span className="project-row-name">{project.name}</span>
          <span className="project-row-counts">{projectCounts(project)}</span>
        </span>
        {current && <Check size={14} aria-hidden />}
      </button>
      <button
        type="button"
        role="menuitem"
        className="icon-button project-row-window"
        aria-label={`Open project ${project.name} in new window`}
        title="Open in New Window"
        disabled={disabled}
        onClick={onOpenWindow}
      >
        <ExternalLink size={13} aria-hidden />
      </button>
    </div>
  );
}

/** What the widget reads of the window; the title bar passes each part as it is, so the widget can be memoised. */
export interface ProjectsWidgetProps {
  scope: Pick<ProjectScope, "workspace" | "currentProject" | "switching" | "windowWarning" | "projects" | "error">;
  projectsOpen: boolean;
  setProjectsOpen(open: boolean): void;
  projectWindowMode: boolean;
  setProjectWindowMode(on: boolean): void;
  projectDialog: ProjectDialogKind | null;
  setProjectDialog(dialog: ProjectDialogKind | null): void;
  command: WindowActions["command"];
  /** The project is busy (a statement or a backup runs, grid edits are unsent…): no switching, creating, renaming or removing. */
  disabled: boolean;
  /** Shows the open project dialog (it works on the whole window, so the title bar's host makes it); null without one. */
  renderDialog: ((props: ProjectDialogProps) => ReactNode) | null;
}

function WindowWarning({ scope }: { scope: ProjectsWidgetProps["scope"] }) {
  const warning = scope.windowWarning;
  const project = scope.workspace?.projects.find((entry) => entry.id === warning?.projectId);
  if (!warning || !project) return null;
  return (
    <div className="project-window-warning" role="status" aria-label="Project saved">
      <strong>“{project.name}” was saved.</strong>
      <p>Its new window could not open. You can open the saved project here or retry opening its window.</p>
      <p className="note">{warning.message}</p>
      <div className="dialog-actions">
        <button type="button" className="subtle-button" onClick={() => void scope.projects.select(project.id)}>
          Open saved project
        </button>
        <button type="button" className="subtle-button" onClick={() => void scope.projects.openWindow(project.id)}>
          Retry new window
        </button>
        <button type="button" className="subtle-button" aria-label="Dismiss project window warning" onClick={() => scope.projects.clearWindowWarning(project.id)}>
          Dismiss
        </button>
      </div>
    </div>
  );
}

export function ProjectsWidget(props: ProjectsWidgetProps) {
  const { scope, command, renderDialog } = props;
  const group = props;
  const workspace = scope.workspace;
  const all = workspace?.projects ?? [];
  const current = scope.currentProject;
  const [busy, setBusy] = useState(false);
  const locked = props.disabled || scope.switching || busy;
  const [search, setSearch] = useState("");
  const instanceId = useMemo(newMenuInstanceId, []);
  const root = useRef<HTMLDivElement>(null);
  const trigger = useRef<HTMLButtonElement>(null);
  const open = group.projectsOpen;

  const close = (focusTrigger = false) => {
    group.setProjectsOpen(false);
    group.setProjectWindowMode(false);
    if (focusTrigger) trigger.current?.focus();
  };

  useEffect(() => {
    if (!open) return;
    setSearch("");
    announceMenuOpen(instanceId);
    nextFrame(() => root.current?.querySelector<HTMLInputElement>(".project-search")?.focus());
    const removeOther = onOtherMenuOpen(instanceId, () => close());
    const removeOutside = onOutsidePress(() => [root.current], () => close());
    return () => {
      removeOther();
      removeOutside();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, instanceId]);

  const run = async (operation: () => Promise<boolean>) => {
    setBusy(true);
    try {
      return await operation();
    } finally {
      setBusy(false);
    }
  };
  const openProject = (project: ProjectWorkspace, inNewWindow: boolean) => {
    if (locked) return;
    close();
    void run(() => (inNewWindow ? scope.projects.openWindow(project.id) : scope.projects.select(project.id)));
  };
  const showDialog = (dialog: "new" | "open" | "manage" | "rename" | "remove") => {
    close();
    group.setProjectDialog(dialog);
  };

  const matches = matchingProjects(all, search);
  const currentMatches = current ? matches.some((project) => project.id === current.id) : false;
  const recent = matches.filter((project) => project.id !== current?.id);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      close(true);
      return;
    }
    const searching = event.target instanceof HTMLInputElement;
    if (!["ArrowDown", "ArrowUp", "Home", "End"].includes(event.key) || (searching && (event.key === "Home" || event.key === "End"))) return;
    const entries = Array.from(root.current?.querySelectorAll<HTMLButtonElement>('.project-popup button:not(:disabled)') ?? []);
    if (entries.length === 0) return;
    event.preventDefault();
    const index = entries.indexOf(document.activeElement as HTMLButtonElement);
    const next =
      event.key === "Home" ? 0
      : event.key === "End" ? entries.length - 1
      : index < 0 ? (event.key === "ArrowDown" ? 0 : entries.length - 1)
      : (index + (event.key === "ArrowDown" ? 1 : -1) + entries.length) % entries.length;
    entries[next].focus();
  };

  const name = current?.name ?? (scope.error ? NONE_OPEN : OPENING);
  return (
    <div className="projects-widget" ref={root} onKeyDown={open ? onKeyDown : undefined}>
      <button
        ref={trigger}
        type="button"
        className="project-trigger"
        aria-label="Projects"
        title={`Project: ${name}`}
        aria-haspopup="menu"
        aria-expanded={open}
        disabled={locked}
        onClick={() => (open ? close() : group.setProjectsOpen(true))}
      >
        <span className="project-monogram" aria-hidden>{current ? monogram(current.name) : ""}</span>
        <span className="project-name">{name}</span>
        <ChevronDown size={13} aria-hidden />
      </button>
      {open && (
        <div className="project-popup menu-popup" role="menu" aria-label="Projects" onContextMenu={suppressContextMenu}>
          <input
            className="project-search"
            aria-label="Find project"
            placeholder="Search projects"
            value={search}
            onChange={(event) => setSearch(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === "Enter" && matches[0]) {
                event.preventDefault();
                openProject(matches[0], group.projectWindowMode);
              }
            }}
          />
          <div className="project-actions" role="none">
            <button type="button" role="menuitem" disabled={locked || all.length >= MAX_PROJECTS} onClick={() => showDialog("new")}>
              New Project…
            </button>
            <button type="button" role="menuitem" disabled={locked} onClick={() => showDialog("open")}>
              Open…
            </button>
            <button type="button" role="menuitem" disabled={locked} onClick={() => showDialog("manage")}>
              Manage Projects…
            </button>
          </div>
          {group.projectWindowMode && <p className="note project-window-mode">Open in a new window</p>}
          {matches.length === 0 ? (
            <p className="note">No matching projects</p>
          ) : (
            <>
              {current && currentMatches && (
                <section aria-label="Open Projects">
                  <h3>Open Projects</h3>
                  <ProjectRow project={current} current disabled={locked} onOpen={() => openProject(current, group.projectWindowMode)} onOpenWindow={() => openProject(current, true)} />
                </section>
              )}
              {recent.length > 0 && (
                <section aria-label="Recent Projects">
                  <h3>Recent Projects</h3>
                  {recent.map((project) => (
                    <ProjectRow
                      key={project.id}
                      project={project}
                      current={false}
                      disabled={locked}
                      onOpen={() => openProject(project, group.projectWindowMode)}
                      onOpenWindow={() => openProject(project, true)}
                    />
                  ))}
                </section>
              )}
            </>
          )}
          <div className="menu-separator" role="separator" />
          <div className="project-actions" role="none">
            <button type="button" role="menuitem" disabled={locked} onClick={() => (close(), command("file.importProject", true))}>
              Import Project…
            </button>
            <button type="button" role="menuitem" disabled={locked} onClick={() => (close(), command("file.exportProject", true))}>
              Export Project…
            </button>
            <button type="button" role="menuitem" disabled={locked} onClick={() => showDialog("rename")}>
              Rename Project…
            </button>
            <button type="button" role="menuitem" disabled={locked || all.length < 2} onClick={() => showDialog("remove")}>
              Remove Project…
            </button>
          </div>
        </div>
      )}
      {!open && !group.projectDialog && <WindowWarning scope={scope} />}
      {group.projectDialog && renderDialog && (
        <Suspense fallback={null}>
          {renderDialog({
            dialog: group.projectDialog,
            locked: props.disabled || scope.switching,
            onChange: group.setProjectDialog,
            onClosed: () => {
              group.setProjectDialog(null);
              nextFrame(() => trigger.current?.focus());
            },
          })}
        </Suspense>
      )}
    </div>
  );
}
