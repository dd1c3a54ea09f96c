import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { CommandResult } from "../bridge/callCommand";
import { commands } from "../api/commands";
import { CredentialCache } from "../workspace/credentialCache";
import { createSessionController, type SessionController } from "../sessions/sessionController";
import { TaskLanes } from "../sql/lanes";
import { installFakeShell, settle, type FakeShell } from "../testing/fakeShell";
import { connectionTargetKey } from "../records/connectionTarget";
import { NO_PASSWORD_GUIDANCE, newSourceConfig } from "../records/connectionSettings";
import { PENDING_BEFORE_CONNECT, SOURCE_REMOVED_BEFORE_RENAME, createDataSources, type DataSources } from "../dataSources/dataSourcesController";
import { EMPTY_SECRETS, NEW_SSH, withoutSecrets, type ConnectionConfig, type CredentialSecrets, type ImportedSource } from "../records/sourceRecords";
import { initialSourcesState, patchSources, type SourceRequestKind, type SourcesPatch } from "../dataSources/sourcesGroup";
import type { SourcesWindow } from "../dataSources/sourcesWindow";
import { closedModal, held, openedModal, type Modal } from "./modal";

const base: ConnectionConfig = { ...newSourceConfig(), name: "Local", host: "127.0.0.1", port: 55432 };
const local: ImportedSource = { id: "local:a", config: withoutSecrets(base) };
const info = { readOnly: false, sessionId: "1", name: "Local", database: "postgres", user: "postgres", serverVersion: "15.5", host: "127.0.0.1" };
const schema = { schemas: ["public"], tables: [], searchPath: ["public"] };

class FakeWindow {
  latest = { current: initialSourcesState() };
  /** The window's modal slot, as the data-source flows open and close their dialogs in it. */
  modal: Modal | null = null;
  sessions = new Map<string, SessionController>();
  active = "";
  status = "";
  generation = 0;
  stored: Array<[string, CredentialSecrets]> = [];
  secrets = new Map<string, CredentialSecrets>();
  saves: ImportedSource[][] = [];
  saveFails = false;
  cleared: Array<[string, boolean]> = [];
  lanes = new TaskLanes();
  loads = new Set<string>();
  credentialsReady = true;
  tab = { id: "tab-1", dataSourceId: "local:a" as string | null, schemaName: null as string | null };
  /** The requests resumed through the window's other controllers, and whether a catalog request waits there. */
  resumed: string[] = [];
  catalogWaits = true;

  constructor(profiles: ImportedSource[]) {
    this.latest.current = { ...this.latest.current, profiles };
    this.session("");
  }

  session(id: string): SessionController {
    let session = this.sessions.get(id);
    if (!session) {
      session = createSessionController(id, () => undefined);
      this.sessions.set(id, session);
    }
    return session;
  }

  window(): SourcesWindow {
    const update = (patch: SourcesPatch) => void patchSources(this.latest, patch);
    return {
      generation: () => this.generation,
      ready: () => true,
      closing: () => false,
      projectOperation: () => false,
      sources: {
        latest: this.latest,
        update,
        replaceProfiles: (profiles) => update({ profiles }),
        catalogRequests: this.lanes,
        sourceLoads: this.loads,
        sourceMutation: { current: false },
        managerRequest: { current: 0 },
      },
      openSourceDialog: (dialog) => void (this.modal = openedModal(this.modal, { ...dialog, under: null })),
      closeSourceDialog: (kind) => void (this.modal = closedModal(this.modal, kind ?? (this.modal?.kind === "passwordPrompt" ? "passwordPrompt" : "dataSources"))),
      activeSession: () => this.session(this.active),
      sessions: () => [...this.sessions.values()],
      activeTab: () => this.tab,
      bindActiveTab: (sourceId, schemaName) => Object.assign(this.tab, { dataSourceId: sourceId, schemaName }),
      clearTabSources: (sourceId) => {
        if (this.tab.dataSourceId === sourceId) Object.assign(this.tab, { dataSourceId: null, schemaName: null });
      },
      finishExecutionOperation: (session) => {
        session.executionOperation.current = false;
      },
      setStatusError: (message) => {
        this.status = message;
      },
      credentials: {
        ensureCredentials: async () => this.credentialsReady,
        storeCredentials: async (source, secrets) => {
          this.stored.push([source.id, secrets]);
          this.secrets.set(source.id, secrets);
          return true;
        },
        rememberedCredentials: (source) => this.secrets.get(source.id) ?? EMPTY_SECRETS,
        savedProfileConfig: (source) => ({ ...source.config, password: this.secrets.get(source.id)?.password ?? "" }),
        sourceConfig: (source) => ({ ...source.config, password: this.secrets.get(source.id)?.password ?? "" }),
        importProfileCredentials: async () => true,
        importDataGripCredentials: async () => ({ ok: true, value: [] }),
        invalidateCredentials: (id) => void this.secrets.delete(id),
        loadingCredentials: 0,
      },
      saveProfiles: async (profiles): Promise<CommandResult<ImportedSource[]>> => {
        this.saves.push(profiles);
        return this.saveFails ? { ok: false, error: { message: "Project could not be saved: disk full" } } : { ok: true, value: profiles };
      },
      results: {
        gridResultIds: () => ["kept-result"],
        syncTransaction: async () => undefined,
        clearSessionResults: (session, keep) => void this.cleared.push([session.id, keep]),
        gridOperationRunning: () => false,
      },
      closeGettingStarted: () => undefined,
      waiting: {
        retryCatalog: (kind, sourceId) => {
          if (!this.catalogWaits) return null;
          this.resumed.push(`${kind}:${sourceId}`);
          return Promise.resolve(true);
        },
        connectAssistant: async (config) => {
          this.resumed.push(`assistant:${config.name}`);
          return true;
        },
      },
    };
  }
}

let fake: FakeShell;
let win: FakeWindow;
let sources: DataSources;

beforeEach(() => {
  fake = installFakeShell();
  fake.handle("connect_database", () => info);
  fake.handle("get_schema", () => schema);
  fake.handle("transaction_status", () => ({ state: "idle", gridPending: false }));
  fake.handle("manage_grid_results", () => null);
  fake.handle("database_session_statuses", () => [{ sessionId: null, transaction: { state: "idle", gridPending: false } }]);
  win = new FakeWindow([local]);
  sources = createDataSources(() => win.window());
});

afterEach(() => fake.uninstall());

describe("connect", () => {
  it("records the target, closes the dialog with the secrets emptied and loads the catalog through the console", async () => {
    win.modal = { kind: "dataSources", under: null };
    const config = { ...base, password: "pw", ssh: { ...NEW_SSH, enabled: true, host: "bastion", user: "me", port: 2222, password: "sshpw" } };
    expect(await sources.connect(config, "local:a")).toBe(true);
    const session = win.session("");
    expect(session.target.current).toBe(connectionTargetKey(config));
    expect(session.profileId).toBe("local:a");
    expect(session.connection).toEqual(info);
    expect(session.tunnel).toBe("me@bastion:2222");
    expect(session.metadata).toEqual(schema);
    expect(win.modal).toBeNull();
    expect(win.latest.current.config.password).toBe("");
    expect(win.latest.current.config.ssh?.password).toBe("");
    expect(fake.callsOf("connect_database")[0].args).toEqual({ config, sessionId: null });
    expect(fake.callsOf("get_schema")[0].args).toEqual({ request: { mode: "summary" }, sessionId: null });
  });

  it("refuses a console with unsent grid edits and sends nothing", async () => {
    win.session("").drafts.current.set("edit-token", { changes: 1 });
    expect(await sources.connect(base, "local:a")).toBe(false);
    expect(win.latest.current.connectError).toBe(PENDING_BEFORE_CONNECT);
    expect(fake.callsOf("connect_database")).toHaveLength(0);
  });

  it("shows the failure with its guidance and offers only a well-formed host key", async () => {
    fake.handle("connect_database", () => {
      throw { message: "password authentication failed for user \"postgres\"", code: "28P01" };
    });
    expect(await sources.connect(base, "local:a")).toBe(false);
    expect(win.latest.current.connectError).toBe(`password authentication failed for user "postgres" SQLSTATE 28P01 ${NO_PASSWORD_GUIDANCE}`);

    const tunnel = { ...base, ssh: { ...NEW_SSH, enabled: true, host: "bastion", user: "me" } };
    fake.handle("connect_database", () => {
      throw { message: "The SSH host key is not trusted.", code: "SSH_HOST_KEY_UNKNOWN", detail: "not-a-fingerprint" };
    });
    await sources.connect(tunnel, "local:a");
    expect(win.latest.current.sshHostKey).toBeNull();
    fake.handle("connect_database", () => {
      throw { message: "The SSH host key is not trusted.", code: "SSH_HOST_KEY_UNKNOWN", detail: "SHA256:AbCd+/12=" };
    });
    await sources.connect(tunnel, "local:a");
    expect(win.latest.current.sshHostKey).toEqual({ host: "bastion", port: 22, fingerprint: "SHA256:AbCd+/12=" });
  });
});

describe("navigationFailure", () => {
  it("asks for the password of a keyring source and opens the dialog for a linked one", async () => {
    const error = { message: "password authentication failed", code: "28P01" };
    sources.navigationFailure(error, local, "introspect");
    expect(held(win.modal, "passwordPrompt")?.prompt).toMatchObject({ sourceId: "local:a", kind: "introspect" });
    expect(win.modal?.kind).toBe("passwordPrompt");

    const linked: ImportedSource = { ...local, config: { ...local.config, credentialSources: { databasePassword: { provider: "environment", variable: "PW" } } } };
    win.latest.current.profiles = [linked];
    sources.navigationFailure(error, linked, "connect");
    await settle();
    expect(held(win.modal, "passwordPrompt")).toBeNull();
    expect(win.latest.current.pendingSourceRequest).toEqual({ sourceId: "local:a", kind: "connect", table: null });
    expect(win.modal?.kind).toBe("dataSources");
    expect(win.latest.current.connectError).toContain("The linked credential source supplied");
  });

  it("only shows other failures", () => {
    sources.navigationFailure({ message: "Schema refresh timed out." }, local, "introspect");
    expect(win.status).toBe("Schema refresh timed out.");
    expect(win.modal).toBeNull();
    expect(held(win.modal, "passwordPrompt")).toBeNull();
  });
});

describe("a request that waited in the Data Sources dialog", () => {
  const table = { schema: "public", name: "orders" };
  // Each request goes on as itself once the dialog connects, never as a console connect in its place.
  it.each([
    { kind: "definition", resumed: ["definition:local:a"], connects: 0 },
    { kind: "usages", resumed: ["usages:local:a"], connects: 0 },
    { kind: "assistant", resumed: ["assistant:Local"], connects: 0 },
    { kind: "introspect", resumed: [], connects: 0, introspects: 1 },
    { kind: "object", table, resumed: [], connects: 0, tables: 1 },
  ] as { kind: SourceRequestKind; table?: typeof table; resumed: string[]; connects: number; introspects?: number; tables?: number }[])("$kind resumes as that request and closes the dialog", async (entry) => {
    fake.handle("introspect_source", () => schema);
    fake.handle("introspect_table", () => null);
    win.modal = { kind: "dataSources", under: null };
    win.latest.current = {
      ...win.latest.current,
      pendingSourceRequest: { sourceId: "local:a", kind: entry.kind, table: entry.table ?? null },
      sourceErrors: { "local:a": "password authentication failed", "local:b": "kept" },
    };
    expect(await sources.connectFromManager(base, "local:a")).toBe(true);
    expect(win.resumed).toEqual(entry.resumed);
    expect(fake.callsOf("connect_database")).toHaveLength(entry.connects);
    expect(fake.callsOf("introspect_source")).toHaveLength(entry.introspects ?? 0);
    expect(fake.callsOf("introspect_table")).toHaveLength(entry.tables ?? 0);
    expect(win.modal).toBeNull();
    expect(win.latest.current.pendingSourceRequest).toBeNull();
    expect(win.latest.current.sourceErrors).toEqual({ "local:b": "kept" });
  });

  it("connects the console when the navigation gave its request up, or when the request is for another source", async () => {
    win.catalogWaits = false;
    win.modal = { kind: "dataSources", under: null };
    win.latest.current = { ...win.latest.current, pendingSourceRequest: { sourceId: "local:a", kind: "definition", table: null } };
    expect(await sources.connectFromManager(base, "local:a")).toBe(true);
    expect(fake.callsOf("connect_database")).toHaveLength(1);
    expect(win.latest.current.pendingSourceRequest).toBeNull();

    win.modal = { kind: "dataSources", under: null };
    win.latest.current = { ...win.latest.current, pendingSourceRequest: { sourceId: "local:b", kind: "assistant", table: null } };
    expect(await sources.completePendingRequest(base, "local:a")).toBeNull();
    expect(win.resumed).toEqual([]);
    expect(win.latest.current.pendingSourceRequest).toBeNull();
  });
});

describe("renameSource", () => {
  it("saves the list with the new name and renames the live connection and the open form", async () => {
    await sources.connect(base, "local:a");
    win.latest.current = { ...win.latest.current, managerId: "local:a", config: { ...base } };
    expect(await sources.renameSource("local:a", "Reporting")).toBe(true);
    expect(win.saves.at(-1)?.map((source) => source.config.name)).toEqual(["Reporting"]);
    expect(win.latest.current.profiles[0].config.name).toBe("Reporting");
    expect(win.session("").connection?.name).toBe("Reporting");
    expect(win.latest.current.config.name).toBe("Reporting");
  });

  it("fails with the save's sentence, keeps the name, and refuses a source removed meanwhile", async () => {
    win.saveFails = true;
    await expect(sources.renameSource("local:a", "Reporting")).rejects.toThrow("Project could not be saved: disk full");
    expect(win.latest.current.profiles[0].config.name).toBe("Local");
    await expect(sources.renameSource("local:gone", "Reporting")).rejects.toThrow(SOURCE_REMOVED_BEFORE_RENAME);
  });

  it("ends without closing when the project changed while saving", async () => {
    const window = win.window();
    const saving = window.saveProfiles;
    sources = createDataSources(() => ({
      ...win.window(),
      saveProfiles: async (profiles) => {
        win.generation += 1;
        return saving(profiles);
      },
    }));
    expect(await sources.renameSource("local:a", "Reporting")).toBe(false);
    expect(win.latest.current.profiles[0].config.name).toBe("Local");
  });
});

describe("saveProfile", () => {
  beforeEach(async () => {
    await sources.connect(base, "local:a");
    win.latest.current.schemaCache = { "local:a": { target: connectionTargetKey(base), schema } };
  });

  it("keeps results and the cached catalog when only the search path changes", async () => {
    const saved = await sources.saveProfile({ ...local, config: { ...base, searchPath: "app", password: "new" } });
    expect(saved).toBe(true);
    expect(win.cleared).toEqual([["", false]]);
    expect(win.latest.current.schemaCache["local:a"]).toBeDefined();
    expect(win.saves[0][0].config.password).toBe("");
    expect(win.stored).toEqual([["local:a", { password: "new", sshPassword: "", sshPassphrase: "" }]]);
  });

  it("releases results and drops the catalog when the target changes", async () => {
    expect(await sources.saveProfile({ ...local, config: { ...base, port: 6000 } })).toBe(true);
    expect(win.cleared).toEqual([["", false], ["", true]]);
    expect(win.latest.current.schemaCache["local:a"]).toBeUndefined();
    await settle();
    expect(fake.callsOf("manage_grid_results").at(-1)?.args).toMatchObject({ release: ["kept-result"] });
  });

  it("refuses to change the target under a console with an open transaction", async () => {
    win.session("").set("transaction", { state: "transaction", gridPending: false });
    expect(await sources.saveProfile({ ...local, config: { ...base, port: 6000 } })).toBe(false);
    expect(win.latest.current.connectError).toBe("Commit, roll back, or revert pending changes in every console using this data source first.");
    expect(win.saves).toHaveLength(0);
  });
});

describe("removeProfile, duplicateSource and catalog details", () => {
  it("puts the secrets back when the list cannot be saved", async () => {
    fake.handle("delete_credentials", () => null);
    win.secrets.set("local:a", { password: "pw", sshPassword: "", sshPassphrase: "" });
    win.saveFails = true;
    expect(await sources.removeProfile("local:a")).toBe(false);
    expect(win.stored).toEqual([["local:a", { password: "pw", sshPassword: "", sshPassphrase: "" }]]);
    expect(win.tab.dataSourceId).toBe("local:a");
  });

  it("cuts a long name on whole characters before \" copy\"", async () => {
    const name = `${"n".repeat(114)}😀tail`;
    win.latest.current.profiles = [{ ...local, sourceId: "dg-1", config: { ...local.config, name } }];
    await sources.duplicateSource("local:a");
    const copy = win.saves[0][1];
    expect(copy.config.name).toBe(`${"n".repeat(114)}😀 copy`);
    expect(copy.id).toMatch(/^local:[0-9a-f-]{36}$/);
    expect(copy.sourceId).toBeNull();
  });

  it("does not send a failed details request again until forced", async () => {
    const partial = { ...schema, catalog: { complete: false, loadedTables: [], loadedSchemas: [], stale: false }, tables: [{ schema: "public", name: "t", kind: "table", columns: [] }] };
    win.latest.current.schemaCache = { "local:a": { target: connectionTargetKey(local.config), schema: partial } };
    fake.handle("introspect_source", () => {
      throw { message: "Schema refresh timed out." };
    });
    const request = { mode: "details" as const, tables: [{ schema: "public", name: "t" }], schemas: [] };
    await sources.loadCatalogDetails("local:a", request);
    await sources.loadCatalogDetails("local:a", request);
    expect(fake.callsOf("introspect_source")).toHaveLength(1);
    await sources.loadCatalogDetails("local:a", request, true);
    expect(fake.callsOf("introspect_source")).toHaveLength(2);
  });
});

describe("a catalog load's busy mark", () => {
  const key = connectionTargetKey(local.config);
  const partial = { ...schema, catalog: { complete: false, loadedTables: [], loadedSchemas: [], stale: false }, tables: [] };
  const request = { mode: "details" as const, tables: [], schemas: ["public"] };
  const marks = () => [...win.latest.current.loadingSources, ...Object.keys(win.latest.current.catalogLoading)];
  const setProfiles = (profiles: ImportedSource[]) => void (win.latest.current = { ...win.latest.current, profiles });
  // What a project restore does to the window's loads: a new generation, the marks and queues dropped.
  const restore = () => {
    win.generation += 1;
    win.lanes.clear();
    win.loads.clear();
    win.latest.current = { ...initialSourcesState(), profiles: [local], schemaCache: { [local.id]: { target: key, schema: partial } } };
  };
  type Load = "summary" | "details";
  const start = (load: Load) =>
    load === "summary" ? sources.introspectSource(local.id, true) : sources.loadCatalogDetails(local.id, request);

  beforeEach(() => {
    win.latest.current.schemaCache = { [local.id]: { target: key, schema: partial } };
    fake.handle("introspect_source", () => partial);
  });

  it.each<[string, Load[], () => void]>([
    ["the catalog arrives", ["summary", "details"], () => undefined],
    ["the server refuses", ["summary", "details"], () => fake.handle("introspect_source", () => { throw { message: "permission denied" }; })],
    ["the source is removed", ["summary", "details"], () => setProfiles([])],
    ["the source's server changes", ["summary", "details"], () => setProfiles([{ ...local, config: { ...local.config, port: 5999 } }])],
    ["a newer catalog replaces the one it completes", ["details"], () => {
      win.latest.current = { ...win.latest.current, catalogVersions: { [local.id]: 3 } };
    }],
    ["the project is switched", ["summary", "details"], restore],
  ])("is cleared when %s", async (_end, loads, end) => {
    for (const load of loads) {
      const held = fake.hold("introspect_source");
      const running = start(load);
      await settle();
      expect(held.waiting()).toBe(1);
      expect(marks()).toHaveLength(1);
      end();
      held.release();
      await running;
      expect(marks()).toEqual([]);
      expect(win.loads.size).toBe(0);
      setProfiles([local]);
      win.latest.current = { ...win.latest.current, schemaCache: { [local.id]: { target: key, schema: partial } } };
    }
  });

  it("is not set when the credentials cannot be read, nor for a request dropped from the queue by a switch", async () => {
    win.credentialsReady = false;
    expect(await sources.introspectSource(local.id, true)).toBe(false);
    await sources.loadCatalogDetails(local.id, request);
    expect(marks()).toEqual([]);
    win.credentialsReady = true;
    const held = fake.hold("introspect_source");
    const first = sources.loadCatalogDetails(local.id, request);
    const queued = sources.loadCatalogDetails(local.id, { ...request, schemas: ["other"] });
    await settle();
    restore();
    held.release();
    await Promise.all([first, queued]);
    expect(marks()).toEqual([]);
    expect(fake.callsOf("introspect_source")).toHaveLength(1);
  });

  it.each<Load>(["summary", "details"])("of the new project stays when a %s load of the old one ends after the switch", async (load) => {
    // The first answer is the old project's catalog: it must not reach the new project's cache.
    const oldTable = { schema: "public", name: "old_project_table", kind: "table", columns: [] };
    let answers = 0;
    fake.handle("introspect_source", () => (answers++ === 0 ? { ...partial, tables: [oldTable] } : partial));
    const old = fake.hold("introspect_source");
    const leaving = start(load);
    await settle();
    restore();
    old.release();
    const held = fake.hold("introspect_source");
    const current = start(load);
    await settle();
    await leaving;
    expect(win.latest.current.schemaCache[local.id].schema.tables).toEqual([]);
    expect(marks()).toHaveLength(1);
    expect(win.loads.size).toBe(load === "summary" ? 1 : 0);
    held.release();
    await current;
    expect(marks()).toEqual([]);
  });
});

describe("with the window's credential cache", () => {
  it("asks the keyring once when the dialog and a connection want the same source's secrets at once", async () => {
    fake.handle("load_credentials", () => ({ password: "pw", sshPassword: "", sshPassphrase: "" }));
    const cache = new CredentialCache(commands, {
      profiles: () => win.latest.current.profiles,
      generation: () => win.generation,
      report: () => undefined,
      changed: () => undefined,
    });
    const withCache = createDataSources(() => ({ ...win.window(), credentials: cache }));
    const held = fake.hold("load_credentials");
    const opening = withCache.manage(local);
    const connecting = withCache.connectSource("local:a");
    await settle();
    held.release();
    expect(await connecting).toBe(true);
    await opening;
    expect(fake.callsOf("load_credentials")).toHaveLength(1);
    expect(fake.callsOf("connect_database")[0].args.config).toMatchObject({ password: "pw" });
    expect(win.modal).toBeNull();
  });
});
