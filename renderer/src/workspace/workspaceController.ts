// The window's side of the workspace store: first load, debounced saves, reloads on "projects-changed", project operations.
import type { CommandResult } from "../bridge/callCommand";
import type { ImportedSource } from "../records/sourceRecords";
import { newProject, outgoingWorkspace, shownProject } from "../records/projectRecords";
import { isCreatedProject, isWorkspaceState, type ProjectWorkspace, type WorkspaceState } from "../records/workspaceRecords";
import { SaveChain } from "./saveChain";
import type { ProjectSnapshot } from "../records/tabState";
import type { Answer } from "../api/commandMap";

export const PROJECTS_SWITCHING = "Projects are switching. Try again.";
export const PROJECTS_NOT_AVAILABLE = "Projects are not available yet.";
export const ACTIVE_PROJECT_CHANGED = "The active project changed while saving data sources.";
export const NO_ACTIVE_PROJECT = "The saved workspace has no active project.";
const UNREADABLE_WORKSPACE = "The workspace answer could not be read.";

/**
 * A change of the cached catalogs alone (a catalog loading batch by batch) is written after this pause in the
 * changes, and at least this often while they go on: each write is the whole workspace file.
 */
export const CATALOG_SAVE_PAUSE_MS = 2_000;
export const CATALOG_SAVE_MAX_WAIT_MS = 10_000;

export const openFailure = (message: string) => `Projects could not be opened: ${message}`;
export const saveFailure = (message: string) => `Project could not be saved: ${message}`;

/** The commands this controller calls; the bridge's `commands` in the window. */
export interface WorkspaceCommands {
  loadWorkspace(): Answer<"load_workspace">;
  saveWorkspace(workspace: WorkspaceState): Answer<"save_workspace">;
  switchProject(id: string): Answer<"switch_project">;
  createProject(project: ProjectWorkspace, separateWindow: boolean): Answer<"create_project">;
  openProjectWindow(id: string): Answer<"open_project_window">;
  renameProject(name: string): Answer<"rename_project">;
  removeProject(): Answer<"remove_project">;
}

/** What the controller needs of its window. */
export interface WorkspaceHost {
  /** The window's latest project snapshot; null until the window shows the restored project. */
  snapshot(): ProjectSnapshot | null;
  /** Puts a project into the window's state groups. */
  restore(project: ProjectWorkspace): void;
  /**
   * Runs a restore and the view's change that reveals it so that they show in one render: the cover never lifts
   * over the state the window had before.
   */
  together?(apply: () => void): void;
  /** Destroys the window (after its project was removed). */
  closeWindow(): Promise<unknown>;
}

export interface WindowWarning {
  projectId: string;
  message: string;
}

export interface WorkspaceView {
  workspace: WorkspaceState | null;
  ready: boolean;
  switching: boolean;
  error: string;
  windowWarning: WindowWarning | null;
}

/**
 * What a write sends: the store takes only the window's own project from it,
 * so the others stay behind and a large workspace does not cross the bridge
 * on every save.
 */
export function savedPart(workspace: WorkspaceState): WorkspaceState {
  return { ...workspace, projects: workspace.projects.filter((project) => project.id === workspace.activeProjectId) };
}

/** True when the two snapshots differ in their cached catalogs only. */
function catalogChangeOnly(before: ProjectSnapshot, after: ProjectSnapshot): boolean {
  return (
    before.schemaCache !== after.schemaCache &&
    before.profiles === after.profiles &&
    before.history === after.history &&
    before.sidebarWidth === after.sidebarWidth &&
    before.activeTabId === after.activeTabId &&
    JSON.stringify(before.tabs) === JSON.stringify(after.tabs)
  );
}

type Reply = { kind: "workspace"; workspace: WorkspaceState } | { kind: "empty" } | { kind: "unreadable" };

function workspaceReply(value: unknown): Reply {
  if (value === null || value === undefined) return { kind: "empty" };
  return isWorkspaceState(value) ? { kind: "workspace", workspace: value } : { kind: "unreadable" };
}

export class WorkspaceController {
  private view: WorkspaceView = { workspace: null, ready: false, switching: false, error: "", windowWarning: null };
  // The copy a snapshot made; it differs from the view's only in the active project's saved content, which no
  // listener shows, so a typed key does not render the window a second time.
  private copy: WorkspaceState | null = null;
  private readonly listeners = new Set<() => void>();
  private readonly chain: SaveChain;
  // The snapshot of the last change, and since when a pending write has held catalog changes alone (null when
  // the pending write, if any, holds other changes too).
  private lastSnapshot: ProjectSnapshot | null = null;
  private catalogSince: number | null = null;
  private loads = 0;
  private operations = 0;
  private reloadWanted = false;
  private started = false;
  private disposed = false;
  /** True from the start of a project operation to its end; read by asynchronous steps. */
  locked = false;

  constructor(
    private readonly commands: WorkspaceCommands,
    private readonly host: WorkspaceHost,
    chain: SaveChain = new SaveChain(),
  ) {
    this.chain = chain;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getView = (): WorkspaceView => this.view;

  /** The window's copy, with the latest snapshot in its active project. */
  get workspace(): WorkspaceState | null {
    return this.copy ?? this.view.workspace;
  }

  private together(apply: () => void): void {
    if (this.host.together) this.host.together(apply);
    else apply();
  }

  private update(change: Partial<WorkspaceView>): void {
    if ("workspace" in change) this.copy = null;
    this.view = { ...this.view, ...change };
    for (const listener of this.listeners) listener();
  }

  /** The first load; runs once per window. A load the page started before it rendered is taken over. */
  async start(early?: Answer<"load_workspace"> | null): Promise<void> {
    if (this.started) return;
    this.started = true;
    const result = await (early ?? this.commands.loadWorkspace());
    if (this.disposed) return;
    if (!result.ok) return this.update({ error: openFailure(result.error.message) });
    this.loaded(result.value, (apply) => this.together(apply));
  }

  /**
   * The first load with its value already in hand (a reply that came before the page's script ran): applied at
   * once, without `together`, by the window's first render, which then shows the project as its own first state.
   */
  startWith(value: unknown): void {
    if (this.started) return;
    this.started = true;
    this.loaded(value, (apply) => apply());
  }

  private loaded(value: unknown, together: (apply: () => void) => void): void {
    const reply = workspaceReply(value);
    if (reply.kind !== "workspace") return this.update({ error: openFailure(UNREADABLE_WORKSPACE) });
    const project = reply.workspace.projects.find((entry) => entry.id === reply.workspace.activeProjectId);
    if (!project) return this.update({ error: NO_ACTIVE_PROJECT });
    together(() => {
      this.update({ workspace: reply.workspace, error: "" });
      this.host.restore(project);
      this.update({ ready: true });
    });
    if (this.reloadWanted) void this.reload();
  }

  /** Closing the window: no debounced write fires any more. */
  dispose(): void {
    this.disposed = true;
    this.chain.cancel();
  }

  private outgoing(profiles?: readonly ImportedSource[]): WorkspaceState | null {
    const workspace = this.workspace;
    return workspace ? outgoingWorkspace(workspace, this.host.snapshot(), profiles) : null;
  }

  private async write(workspace: WorkspaceState): Answer<"save_workspace"> {
    const result = await this.commands.saveWorkspace(savedPart(workspace));
    this.update({ error: result.ok ? "" : saveFailure(result.error.message) });
    return result;
  }

  /**
   * Called whenever the project snapshot changes: the copy follows at once, the write 250 ms later, or, for a
   * change of the cached catalogs alone, after a pause in such changes and at most every 10 seconds.
   */
  snapshotChanged(): void {
    const snapshot = this.host.snapshot();
    if (!this.view.ready || this.locked || this.disposed || !snapshot) return;
    const outgoing = this.outgoing();
    if (!outgoing) return;
    this.copy = outgoing;
    const before = this.lastSnapshot;
    this.lastSnapshot = snapshot;
    const catalogOnly = before !== null && catalogChangeOnly(before, snapshot) && (this.catalogSince !== null || !this.chain.pending);
    const write = () => {
      this.catalogSince = null;
      return this.write(outgoing);
    };
    if (!catalogOnly) {
      this.catalogSince = null;
      this.chain.schedule(write);
      return;
    }
    const now = Date.now();
    this.catalogSince ??= now;
    this.chain.schedule(write, Math.max(0, Math.min(CATALOG_SAVE_PAUSE_MS, this.catalogSince + CATALOG_SAVE_MAX_WAIT_MS - now)));
  }

  /** Writes the project now, after every earlier write; false when nothing was written. */
  flush = async (): Promise<boolean> => {
    this.chain.cancel();
    this.catalogSince = null;
    const outgoing = this.outgoing();
    if (!outgoing) return false;
    this.update({ workspace: outgoing });
    const result = await this.chain.append(() => this.write(outgoing));
    return result.ok;
  };

  saveProfiles = async (profiles: readonly ImportedSource[]): Promise<CommandResult<ImportedSource[]>> => {
    if (this.locked) return { ok: false, error: { message: PROJECTS_SWITCHING } };
    this.chain.cancel();
    this.catalogSince = null;
    const outgoing = this.outgoing(profiles);
    if (!outgoing) return { ok: false, error: { message: PROJECTS_NOT_AVAILABLE } };
    const active = outgoing.activeProjectId;
    const operations = this.operations;
    const result = await this.chain.append(() => this.write(outgoing));
    if (!result.ok) return result;
    const answer = isWorkspaceState(result.value) ? result.value : null;
    const stored = answer?.projects.find((project) => project.id === active);
    const current = this.view.workspace?.activeProjectId;
    if (!answer || !stored || this.operations !== operations || this.locked || current !== active) {
      return { ok: false, error: { message: ACTIVE_PROJECT_CHANGED } };
    }
    const snapshot = this.host.snapshot();
    this.update({
      workspace: {
        ...answer,
        projects: answer.projects.map((project) =>
          project.id === active && snapshot
            ? { ...project, ...snapshot, id: project.id, name: project.name, profiles: project.profiles }
            : project,
        ),
      },
    });
    return { ok: true, value: stored.profiles };
  };

  /**
   * The common frame of the project operations: one at a time, the current
   * project written first, the answer taken as the window's copy.
   */
  private async operation<T>(
    send: () => Promise<CommandResult<T>>,
    options: {
      reply?: (value: T) => Reply;
      onFailure?: (message: string) => void;
      onEmpty?: () => Promise<unknown>;
    } = {},
  ): Promise<boolean> {
    if (!this.view.ready || this.locked) return false;
    this.loads += 1;
    this.operations += 1;
    this.locked = true;
    this.update({ switching: true });
    let shown: ProjectWorkspace | null = null;
    try {
      if (!(await this.flush())) return false;
      const result = await send();
      if (!result.ok) {
        (options.onFailure ?? ((message) => this.update({ error: message })))(result.error.message);
        return false;
      }
      const reply = (options.reply ?? workspaceReply)(result.value);
      if (reply.kind === "empty") {
        if (options.onEmpty) await options.onEmpty().catch(() => undefined);
        return true;
      }
      if (reply.kind === "unreadable") {
        this.update({ error: UNREADABLE_WORKSPACE });
        return false;
      }
      const before = this.view.workspace?.activeProjectId;
      this.update({ error: "", workspace: reply.workspace });
      const answered = shownProject(reply.workspace);
      if (answered && answered.id !== before) shown = answered;
      return true;
    } finally {
      this.locked = false;
      const restored = shown;
      this.together(() => {
        if (restored) this.host.restore(restored);
        this.update({ switching: false });
      });
      if (this.reloadWanted) void this.reload();
    }
  }

  private clearWarningOf(projectId: string): void {
    if (this.view.windowWarning?.projectId === projectId) this.update({ windowWarning: null });
  }

  select = async (id: string): Promise<boolean> => {
    if (this.view.workspace?.activeProjectId === id) return true;
    const done = await this.operation(() => this.commands.switchProject(id));
    if (done) this.clearWarningOf(id);
    return done;
  };

  importProject = (project: ProjectWorkspace, separateWindow = false): Promise<boolean> =>
    this.operation(() => this.commands.createProject(project, separateWindow), {
      reply: (value) => {
        if (!isCreatedProject(value)) return { kind: "unreadable" };
        this.update({ windowWarning: value.windowWarning ? { projectId: project.id, message: value.windowWarning } : null });
        return { kind: "workspace", workspace: value.workspace };
      },
    });

  add = (name: string, separateWindow = false): Promise<boolean> => this.importProject(newProject(name), separateWindow);

  openWindow = async (id: string): Promise<boolean> => {
    const done = await this.operation(() => this.commands.openProjectWindow(id), {
      onFailure: (message) => {
        if (this.view.windowWarning?.projectId === id) this.update({ windowWarning: { projectId: id, message } });
        else this.update({ error: message });
      },
    });
    if (done) this.clearWarningOf(id);
    return done;
  };

  rename = (name: string): Promise<boolean> => this.operation(() => this.commands.renameProject(name));

  remove = (): Promise<boolean> =>
    this.operation(() => this.commands.removeProject(), { onEmpty: () => this.host.closeWindow() });

  clearWindowWarning = (projectId?: string | null): void => {
    if (projectId == null || this.view.windowWarning?.projectId === projectId) this.update({ windowWarning: null });
  };

  /** "projects-changed": reload now, or once the first load or the running operation has ended. */
  projectsChanged = (): void => {
    this.reloadWanted = true;
    if (this.locked || !this.view.ready) return;
    void this.reload();
  };

  private async reload(): Promise<void> {
    const load = ++this.loads;
    const result = await this.commands.loadWorkspace();
    if (this.disposed || load !== this.loads || this.locked || !result.ok || !isWorkspaceState(result.value)) return;
    const answer = result.value;
    const own = this.workspace;
    if (!own || answer.activeProjectId !== own.activeProjectId) return;
    const mine = own.projects.find((project) => project.id === own.activeProjectId);
    this.reloadWanted = false;
    this.update({
      workspace: {
        ...answer,
        projects: answer.projects.map((project) =>
          project.id === answer.activeProjectId && mine ? { ...mine, name: project.name } : project,
        ),
      },
    });
  }
}
