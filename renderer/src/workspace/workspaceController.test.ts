import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CommandResult } from "../bridge/callCommand";
import type { ImportedSource } from "../records/sourceRecords";
import type { ProjectWorkspace, WorkspaceState } from "../records/workspaceRecords";
import type { ProjectSnapshot } from "../records/tabState";
import type { SchemaInfo } from "../sql/catalog";
import {
  ACTIVE_PROJECT_CHANGED,
  CATALOG_SAVE_MAX_WAIT_MS,
  CATALOG_SAVE_PAUSE_MS,
  NO_ACTIVE_PROJECT,
  PROJECTS_NOT_AVAILABLE,
  PROJECTS_SWITCHING,
  WorkspaceController,
  type WorkspaceCommands,
} from "./workspaceController";

function project(id: string, name = id, sql = "SELECT 1;"): ProjectWorkspace {
  return {
    id,
    name,
    profiles: [],
    tabs: [{ id: `${id}-tab`, name: "Query 1", sql, savedSql: sql, path: null }],
    activeTabId: `${id}-tab`,
    history: [],
    sidebarWidth: 300,
  };
}

function state(active: string, ...projects: ProjectWorkspace[]): WorkspaceState {
  return { version: 1, activeProjectId: active, projects };
}

const ok = <T,>(value: T): CommandResult<T> => ({ ok: true, value });
const failed = (message: string): CommandResult<never> => ({ ok: false, error: { message } });

interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
}

function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((done) => (resolve = done));
  return { promise, resolve };
}

/** A window with one project shown: the snapshot is its tabs as the test sets them. */
function harness(initial: WorkspaceState) {
  const calls: Array<[string, unknown]> = [];
  let snapshot: ProjectSnapshot | null = null;
  const restored: string[] = [];
  const host = {
    snapshot: () => snapshot,
    restore: (shown: ProjectWorkspace) => {
      restored.push(shown.id);
      snapshot = {
        profiles: shown.profiles,
        tabs: shown.tabs,
        activeTabId: shown.activeTabId,
        history: shown.history,
        sidebarWidth: shown.sidebarWidth,
        schemaCache: {},
      };
    },
    closeWindow: vi.fn(async () => undefined),
  };
  const answers: Partial<Record<keyof WorkspaceCommands, () => Promise<CommandResult<unknown>>>> = {};
  // Planted answers may be malformed on purpose: the controller reads every reply as untrusted.
  const respond = (name: keyof WorkspaceCommands, args: unknown, fallback: () => CommandResult<unknown>) => {
    calls.push([name, args]);
    return (answers[name] ? answers[name]!() : Promise.resolve(fallback())) as Promise<CommandResult<never>>;
  };
  let stored = initial;
  const commands: WorkspaceCommands = {
    loadWorkspace: () => respond("loadWorkspace", null, () => ok(stored)),
    // As the store does: only the window's own project is taken from the argument.
    saveWorkspace: (workspace) =>
      respond("saveWorkspace", workspace, () => {
        const own = workspace.projects.find((entry) => entry.id === workspace.activeProjectId)!;
        stored = { ...stored, projects: stored.projects.map((entry) => (entry.id === own.id ? { ...own, name: entry.name } : entry)) };
        return ok({ ...stored, activeProjectId: own.id });
      }),
    switchProject: (id) => respond("switchProject", id, () => ok({ ...stored, activeProjectId: id })),
    createProject: (created, separateWindow) =>
      respond("createProject", { created, separateWindow }, () =>
        ok({ workspace: { ...stored, projects: [...stored.projects, created] }, windowWarning: null }),
      ),
    openProjectWindow: (id) => respond("openProjectWindow", id, () => ok(stored)),
    renameProject: (name) => respond("renameProject", name, () => ok(stored)),
    removeProject: () => respond("removeProject", null, () => ok(null)),
  };
  const controller = new WorkspaceController(commands, host);
  return {
    controller,
    calls,
    host,
    answers,
    restored,
    names: () => calls.map(([name]) => name),
    edit(change: (current: ProjectSnapshot) => ProjectSnapshot) {
      snapshot = change(snapshot!);
      controller.snapshotChanged();
    },
    setStored(next: WorkspaceState) {
      stored = next;
    },
  };
}

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

const typed = (text: string) => (current: ProjectSnapshot) => ({
  ...current,
  tabs: current.tabs.map((tab, index) => (index === 0 ? { ...tab, sql: text } : tab)),
});

describe("first load", () => {
  it.each([
    ["a failed load", failed("Project windows are unavailable."), "Projects could not be opened: Project windows are unavailable."],
    ["an answer without its active project", ok(state("gone", project("a"))), NO_ACTIVE_PROJECT],
  ])("reports %s and stays not ready", async (_name, answer, message) => {
    const window = harness(state("a", project("a")));
    window.answers.loadWorkspace = async () => answer;
    await window.controller.start();
    expect(window.controller.getView()).toMatchObject({ ready: false, error: message });
    expect(window.restored).toEqual([]);
  });

  it("restores the active project and becomes ready", async () => {
    const window = harness(state("b", project("a"), project("b")));
    await window.controller.start();
    expect(window.restored).toEqual(["b"]);
    expect(window.controller.getView().ready).toBe(true);
  });

  it("takes a value already in hand at once, without a load of its own, and only the first start counts", async () => {
    const window = harness(state("a", project("a")));
    window.controller.startWith(state("b", project("a"), project("b")));
    expect(window.restored).toEqual(["b"]);
    expect(window.controller.getView()).toMatchObject({ ready: true, error: "" });
    await window.controller.start();
    window.controller.startWith(state("a", project("a")));
    expect(window.restored).toEqual(["b"]);
    expect(window.names()).not.toContain("loadWorkspace");
  });

  it("reports a value in hand that has no active project, and stays not ready", () => {
    const window = harness(state("a", project("a")));
    window.controller.startWith(state("gone", project("a")));
    expect(window.controller.getView()).toMatchObject({ ready: false, error: NO_ACTIVE_PROJECT });
    expect(window.restored).toEqual([]);
  });
});

describe("debounced writing", () => {
  it("writes a catalog loaded batch by batch a bounded number of times, the last write holding all of it", async () => {
    const window = harness(state("a", project("a")));
    await window.controller.start();
    const tables: Array<{ schema: string; name: string; columns: [] }> = [];
    const saves = () => window.calls.filter(([name]) => name === "saveWorkspace").map(([, sent]) => sent as WorkspaceState);
    // 100 batches, 300 ms apart: 30 seconds of loading.
    for (let batch = 0; batch < 100; batch += 1) {
      for (let table = 0; table < 10; table += 1) tables.push({ schema: "public", name: `t${batch}_${table}`, columns: [] });
      const schema = { schemas: ["public"], tables: [...tables] } as unknown as SchemaInfo;
      window.edit((current) => ({ ...current, tabs: [...current.tabs], schemaCache: { source: { target: "k", schema } } }));
      await vi.advanceTimersByTimeAsync(300);
    }
    expect(saves().length).toBeLessThanOrEqual(Math.ceil(30_000 / CATALOG_SAVE_MAX_WAIT_MS));
    await vi.advanceTimersByTimeAsync(CATALOG_SAVE_PAUSE_MS);
    const written = saves();
    expect(written.length).toBeLessThanOrEqual(Math.ceil(30_000 / CATALOG_SAVE_MAX_WAIT_MS) + 1);
    expect(written.at(-1)!.projects[0].schemaCache?.source.schema.tables).toHaveLength(1000);

    // Any other change goes out at the usual pace, with the catalog as it is.
    window.edit((current) => ({ ...current, schemaCache: { source: { target: "k", schema: { schemas: [], tables: [] } } } }));
    window.edit(typed("SELECT 'typed';"));
    await vi.advanceTimersByTimeAsync(250);
    expect(saves()).toHaveLength(written.length + 1);
    expect(saves().at(-1)!.projects[0].tabs[0].sql).toBe("SELECT 'typed';");
    expect(saves().at(-1)!.projects[0].schemaCache?.source.schema.tables).toEqual([]);
  });

  it("writes once, 250 ms after the last change, sending only the window's project", async () => {
    const window = harness(state("a", project("a"), project("b")));
    await window.controller.start();
    for (let key = 0; key < 20; key += 1) {
      window.edit(typed(`SELECT ${key};`));
      await vi.advanceTimersByTimeAsync(50);
    }
    expect(window.names()).toEqual(["loadWorkspace"]);
    await vi.advanceTimersByTimeAsync(199);
    expect(window.names()).toEqual(["loadWorkspace"]);
    await vi.advanceTimersByTimeAsync(1);
    expect(window.names()).toEqual(["loadWorkspace", "saveWorkspace"]);
    const sent = window.calls[1][1] as WorkspaceState;
    expect(sent.projects[0].tabs[0].sql).toBe("SELECT 19;");
    expect(sent.projects).toHaveLength(1);
  });

  it("keeps the copy current on every change without waking the window's listeners", async () => {
    const window = harness(state("a", project("a"), project("b")));
    await window.controller.start();
    const shown = window.controller.getView();
    const woken = vi.fn();
    window.controller.subscribe(woken);
    window.edit(typed("SELECT 'typed';"));
    expect(woken).not.toHaveBeenCalled();
    expect(window.controller.getView()).toBe(shown);
    expect(window.controller.workspace?.projects[0].tabs[0].sql).toBe("SELECT 'typed';");
    expect(window.controller.workspace?.projects.map((entry) => entry.name)).toEqual(["a", "b"]);
  });

  it("sends each write only after the one before has answered", async () => {
    const window = harness(state("a", project("a")));
    await window.controller.start();
    const first = deferred<CommandResult<unknown>>();
    window.answers.saveWorkspace = () => first.promise;
    window.edit(typed("SELECT 'first';"));
    await vi.advanceTimersByTimeAsync(250);
    delete window.answers.saveWorkspace;
    window.edit(typed("SELECT 'second';"));
    const flushed = window.controller.flush();
    await vi.advanceTimersByTimeAsync(1000);
    expect(window.names().filter((name) => name === "saveWorkspace")).toHaveLength(1);
    first.resolve(failed("disk full"));
    expect(await flushed).toBe(true);
    const writes = window.calls.filter(([name]) => name === "saveWorkspace").map(([, sent]) => (sent as WorkspaceState).projects[0].tabs[0].sql);
    expect(writes).toEqual(["SELECT 'first';", "SELECT 'second';"]);
    expect(window.controller.getView().error).toBe("");
  });

  it("shows a failed write and keeps the unsaved state in the window's copy", async () => {
    const window = harness(state("a", project("a")));
    await window.controller.start();
    window.answers.saveWorkspace = async () => failed("This project belongs to a different window.");
    window.edit(typed("SELECT 'kept';"));
    await vi.advanceTimersByTimeAsync(250);
    expect(window.controller.getView().error).toBe("Project could not be saved: This project belongs to a different window.");
    expect(window.controller.workspace?.projects[0].tabs[0].sql).toBe("SELECT 'kept';");
  });

  it("never sends a secret, and writes ssh null for a source without a tunnel", async () => {
    const window = harness(state("a", project("a")));
    await window.controller.start();
    const sources: ImportedSource[] = [
      {
        id: "local:1",
        config: {
          name: "one", host: "h", port: 5432, database: "d", user: "u", password: "typed-secret", tls: "prefer",
          ssh: { enabled: true, host: "s", port: 22, user: "u", auth: "password", password: "ssh-secret", passphrase: "key-secret" },
        },
      },
      { id: "local:2", config: { name: "two", host: "h", port: 5432, database: "d", user: "u", password: "other-secret", tls: "prefer" } },
    ];
    const saved = await window.controller.saveProfiles(sources);
    expect(saved.ok).toBe(true);
    const sent = JSON.stringify(window.calls.find(([name]) => name === "saveWorkspace")![1]);
    expect(sent).not.toMatch(/secret/);
    const profiles = (window.calls.find(([name]) => name === "saveWorkspace")![1] as WorkspaceState).projects[0].profiles;
    expect(profiles[0].config.ssh).toMatchObject({ password: "", passphrase: "", host: "s" });
    expect(profiles[1].config.ssh).toBeNull();
  });
});

describe("saveProfiles", () => {
  it("refuses before the first load and while an operation runs", async () => {
    const window = harness(state("a", project("a"), project("b")));
    expect(await window.controller.saveProfiles([])).toEqual(failed(PROJECTS_NOT_AVAILABLE));
    await window.controller.start();
    const switching = deferred<CommandResult<unknown>>();
    window.answers.switchProject = () => switching.promise;
    const selected = window.controller.select("b");
    await vi.advanceTimersByTimeAsync(0);
    expect(await window.controller.saveProfiles([])).toEqual(failed(PROJECTS_SWITCHING));
    switching.resolve(ok(state("b", project("a"), project("b"))));
    expect(await selected).toBe(true);
  });

  it("refuses an answer without the project it saved", async () => {
    const window = harness(state("a", project("a"), project("b")));
    await window.controller.start();
    window.answers.saveWorkspace = async () => ok(state("b", project("b")));
    expect(await window.controller.saveProfiles([])).toEqual(failed(ACTIVE_PROJECT_CHANGED));
  });

  it("refuses an answer that arrives after a project operation started", async () => {
    const window = harness(state("a", project("a"), project("b")));
    await window.controller.start();
    const saving = deferred<CommandResult<unknown>>();
    window.answers.saveWorkspace = () => saving.promise;
    const saved = window.controller.saveProfiles([]);
    const selected = window.controller.select("b");
    await vi.advanceTimersByTimeAsync(0);
    delete window.answers.saveWorkspace;
    saving.resolve(ok(state("a", project("a"), project("b"))));
    expect(await saved).toEqual(failed(ACTIVE_PROJECT_CHANGED));
    expect(await selected).toBe(true);
  });
});

describe("project operations", () => {
  it("write the project first and stop when that write fails", async () => {
    const window = harness(state("a", project("a"), project("b")));
    await window.controller.start();
    window.answers.saveWorkspace = async () => failed("Open a project first.");
    expect(await window.controller.select("b")).toBe(false);
    expect(window.names()).toEqual(["loadWorkspace", "saveWorkspace"]);
    expect(window.controller.getView()).toMatchObject({ switching: false, error: "Project could not be saved: Open a project first." });
  });

  it("restore the answered project when it differs, and select the shown one at once", async () => {
    const window = harness(state("a", project("a"), project("b")));
    await window.controller.start();
    expect(await window.controller.select("a")).toBe(true);
    expect(window.names()).toEqual(["loadWorkspace"]);
    expect(await window.controller.select("b")).toBe(true);
    expect(window.restored).toEqual(["a", "b"]);
    expect(window.controller.workspace?.activeProjectId).toBe("b");
  });

  it("keep a window warning per project until that project is opened again", async () => {
    const window = harness(state("a", project("a")));
    await window.controller.start();
    window.answers.createProject = async () => ok({ workspace: state("a", project("a"), project("n")), windowWarning: "The project window could not be opened: no display" });
    expect(await window.controller.importProject(project("n"), true)).toBe(true);
    expect(window.controller.getView().windowWarning).toEqual({ projectId: "n", message: "The project window could not be opened: no display" });
    window.answers.openProjectWindow = async () => failed("The project window could not be opened: still none");
    expect(await window.controller.openWindow("n")).toBe(false);
    expect(window.controller.getView()).toMatchObject({ error: "", windowWarning: { projectId: "n", message: "The project window could not be opened: still none" } });
    delete window.answers.openProjectWindow;
    expect(await window.controller.openWindow("n")).toBe(true);
    expect(window.controller.getView().windowWarning).toBeNull();
  });

  it("close the window when the removal answers nothing, ignoring a failed close", async () => {
    const window = harness(state("a", project("a"), project("b")));
    await window.controller.start();
    window.host.closeWindow.mockRejectedValueOnce(new Error("gone"));
    expect(await window.controller.remove()).toBe(true);
    expect(window.host.closeWindow).toHaveBeenCalledTimes(1);
    expect(window.controller.getView().error).toBe("");
  });

  it("add a new project with its first tab", async () => {
    const window = harness(state("a", project("a")));
    await window.controller.start();
    await window.controller.add("Sales");
    const { created, separateWindow } = window.calls.find(([name]) => name === "createProject")![1] as {
      created: ProjectWorkspace;
      separateWindow: boolean;
    };
    expect(separateWindow).toBe(false);
    expect(created).toMatchObject({ name: "Sales", profiles: [], history: [], sidebarWidth: 300 });
    expect(created.tabs).toEqual([
      { id: created.activeTabId, name: "Query 1", sql: "SELECT current_database(), current_user;\n", savedSql: "SELECT current_database(), current_user;\n", path: null },
    ]);
  });
});

describe("reload on projects-changed", () => {
  it("waits for a running switch, then applies", async () => {
    const window = harness(state("a", project("a"), project("b")));
    await window.controller.start();
    const switching = deferred<CommandResult<unknown>>();
    window.answers.switchProject = () => switching.promise;
    const selected = window.controller.select("b");
    await vi.advanceTimersByTimeAsync(0);
    window.setStored(state("b", project("a"), project("b", "Renamed"), project("c")));
    window.controller.projectsChanged();
    expect(window.names().filter((name) => name === "loadWorkspace")).toHaveLength(1);
    switching.resolve(ok(state("b", project("a"), project("b"))));
    await selected;
    await vi.advanceTimersByTimeAsync(0);
    expect(window.names().filter((name) => name === "loadWorkspace")).toHaveLength(2);
    expect(window.controller.workspace?.projects.map((entry) => entry.name)).toEqual(["a", "Renamed", "c"]);
  });

  it("takes only the new name of its own project, and ignores an answer for another project", async () => {
    const window = harness(state("a", project("a", "Old")));
    await window.controller.start();
    window.edit(typed("SELECT 'mine';"));
    window.setStored(state("a", project("a", "New", "SELECT 'theirs';")));
    window.controller.projectsChanged();
    await vi.advanceTimersByTimeAsync(0);
    const shown = window.controller.workspace!.projects[0];
    expect(shown.name).toBe("New");
    expect(shown.tabs[0].sql).toBe("SELECT 'mine';");

    window.setStored(state("z", project("z")));
    window.controller.projectsChanged();
    await vi.advanceTimersByTimeAsync(0);
    expect(window.controller.workspace!.activeProjectId).toBe("a");
  });
});
