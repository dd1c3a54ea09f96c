import { describe, expect, it } from "vitest";
import { buildProjectPackage, completeFolderListing, DUPLICATE_IDENTIFIERS, FOREIGN_ACTIVE_TAB, IMPORTED_SOURCE_WARNING, importNameProblem, MISSING_CONNECTION, NAME_TAKEN, prepareImportedProject, TOO_MANY_DOCUMENTS, UNSUPPORTED_FORMAT, uniqueProjectName } from "./projectPackage";
import { PROJECT_NAME_EMPTY as ENTER_NAME, PROJECT_NAME_INVALID as NAME_TOO_LONG } from "../records/projectRecords";
import type { ProjectTab, ProjectWorkspace } from "../records/workspaceRecords";
import type { PortableProject } from "../records/workspaceRecords";

type PackageProject = ProjectWorkspace;
type PackageTab = ProjectTab;

function counter(prefix = "id") {
  let n = 0;
  return () => `${prefix}-${++n}`;
}

function tab(id: string, extra: Partial<PackageTab> = {}): PackageTab {
  return { id, name: id, sql: `select '${id}'`, savedSql: `select '${id}'`, ...extra };
}

function project(extra: Partial<PackageProject> = {}): PackageProject {
  return ({
    id: "p1",
    name: "Sales",
    profiles: [
      {
        id: "s1",
        config: {
          name: "main",
          host: "db.example",
          password: "hunter2",
          mcpAccess: true,
          sslRootCert: "/home/u/ca.pem",
          credentialSources: { databasePassword: { provider: "onepassword", reference: "op://v/i/p" } },
          ssh: {
            enabled: true,
            host: "bastion",
            password: "sshpw",
            passphrase: "keypw",
            privateKey: "/home/u/.ssh/id_ed25519",
            knownHostsPath: "/home/u/.ssh/known_hosts",
            agentSocketPath: "/run/agent.sock",
            hostKeyFingerprint: "SHA256:abc",
          },
        },
        warnings: [],
        sourcePath: "/home/u/.DataGrip/dataSources.xml",
        sourceId: "dg-1",
        sshCredentialReference: { id: "r", host: "bastion", port: "22" },
      },
      { id: "s2", config: { name: "env", password: "", credentialSources: { databasePassword: { provider: "environment", variable: "PGPW" } } } },
    ],
    tabs: [
      tab("t1", {
        path: "/work/sql/a.sql",
        dataSourceId: "s1",
        databaseSessionId: "c1",
        recoveredEdits: [{ resultId: "r" }] as unknown as ProjectTab["recoveredEdits"],
        transactionInterrupted: true,
        pinnedResultRecipes: [{ id: "x" }] as unknown as ProjectTab["pinnedResultRecipes"],
        selectedPinnedResultId: "x",
      }),
      tab("t2", { databaseSessionId: "c1", dataSourceId: "s2" }),
      tab("t3"),
    ],
    activeTabId: "t2",
    history: [{ sql: "select 1", time: "now", duration: 1 }],
    schemaCache: { s1: { schemas: [] } },
    sidebarWidth: 280,
    ...extra,
  } as unknown) as PackageProject;
}

describe("buildProjectPackage", () => {
  it("holds no secret, credential reference or local path, and keeps the documents", () => {
    const result = buildProjectPackage(project(), { theme: "light" });
    expect(result.ok).toBe(true);
    if (!result.ok) return;
    const text = JSON.stringify(result.value);
    for (const secret of ["hunter2", "sshpw", "keypw", "op://", "PGPW", "id_ed25519", "known_hosts", "agent.sock", "ca.pem", "dataSources.xml", "dg-1", "/work/sql"]) {
      expect(text).not.toContain(secret);
    }
    const { project: packed } = result.value;
    expect(packed.profiles[0].config).toMatchObject({ password: "", mcpAccess: false, sslRootCert: null });
    expect(packed.profiles[0].config).not.toHaveProperty("credentialSources");
    expect(packed.profiles[0].config.ssh).toMatchObject({ hostKeyFingerprint: "SHA256:abc", password: "", passphrase: "" });
    expect(packed.profiles[1].config.ssh).toBeNull();
    expect(packed.tabs[0]).toMatchObject({
      id: "t1",
      path: null,
      recoveredEdits: [],
      transactionInterrupted: false,
      pinnedResultRecipes: [],
      selectedPinnedResultId: null,
      databaseSessionId: "c1",
      sql: "select 't1'",
    });
    expect(packed).toMatchObject({ history: [], schemaCache: {}, sidebarWidth: 280, activeTabId: "t2" });
    expect(result.value).toMatchObject({ format: "sorvel-project", version: 1, preferences: { theme: "light" } });
  });

  it("adds folder files not already open, through their aliases too", () => {
    const files = [
      { path: "/real/sql/a.sql", name: "a.sql", sql: "a" },
      { path: "/real/sql/b.SQL", name: "b.SQL", sql: "b" },
    ];
    const result = buildProjectPackage(project(), {}, files, { "/work/sql/a.sql": "/real/sql/a.sql" }, counter("new"));
    expect(result.ok && result.value.project.tabs.map((t) => [t.id, t.name, t.sql, t.savedSql, t.path])).toEqual([
      ["t1", "t1", "select 't1'", "select 't1'", null],
      ["t2", "t2", "select 't2'", "select 't2'", null],
      ["t3", "t3", "select 't3'", "select 't3'", null],
      ["new-1", "b", "b", "b", null],
    ]);
  });

  it("counts documents against the 256 limit after dropping open files", () => {
    const tabs = Array.from({ length: 250 }, (_, i) => tab(`t${i}`));
    const files = (n: number) => Array.from({ length: n }, (_, i) => ({ path: `/f/${i}.sql`, name: `${i}.sql`, sql: "" }));
    const base = project({ tabs, activeTabId: "t0" });
    expect(buildProjectPackage(base, {}, files(6)).ok).toBe(true);
    expect(buildProjectPackage(base, {}, files(7))).toEqual({ ok: false, message: TOO_MANY_DOCUMENTS });
  });

  it.each([
    ["duplicate data source", { profiles: [{ id: "s", config: {} }, { id: "s", config: {} }], tabs: [tab("t")], activeTabId: "t" }, DUPLICATE_IDENTIFIERS],
    ["duplicate tab", { tabs: [tab("t"), tab("t")], activeTabId: "t" }, DUPLICATE_IDENTIFIERS],
    ["missing connection", { tabs: [tab("t", { dataSourceId: "gone" })], activeTabId: "t" }, MISSING_CONNECTION],
    ["foreign active tab", { activeTabId: "nope" }, FOREIGN_ACTIVE_TAB],
    ["active tab without tabs", { tabs: [], activeTabId: "t1" }, FOREIGN_ACTIVE_TAB],
  ])("refuses a %s", (_label, change, message) => {
    expect(buildProjectPackage(project(change as Partial<PackageProject>), {})).toEqual({ ok: false, message });
  });

  it("accepts a project without tabs and an empty active id", () => {
    expect(buildProjectPackage(project({ tabs: [], activeTabId: "" }), {}).ok).toBe(true);
  });
});

describe("prepareImportedProject", () => {
  function packed(): PortableProject {
    const result = buildProjectPackage(project(), {});
    if (!result.ok) throw new Error(result.message);
    return result.value;
  }

  it("gives every project, data source, tab and console session a new id, twice over", () => {
    const pkg = packed();
    const first = prepareImportedProject(pkg, "Sales", () => crypto.randomUUID());
    const second = prepareImportedProject(pkg, "Sales (2)", () => crypto.randomUUID());
    if (!first.ok || !second.ok) throw new Error("import failed");
    const ids = (p: PackageProject): string[] => [
      p.id,
      ...p.profiles.map((s) => s.id),
      ...p.tabs.map((t) => t.id),
      ...p.tabs.flatMap((t) => (t.databaseSessionId ? [t.databaseSessionId] : [])),
    ];
    const all = [...ids(pkg.project), ...ids(first.value), ...ids(second.value)];
    // Tabs t1 and t2 share one console session in each copy.
    expect(new Set(all).size).toBe(all.length - 3);
    expect(second.value.name).toBe("Sales (2)");
  });

  it("maps references to the new ids and appends the review warning", () => {
    const result = prepareImportedProject(packed(), "Copy", counter());
    if (!result.ok) throw new Error(result.message);
    const p = result.value;
    expect(p.id).toBe("id-7");
    expect(p.profiles.map((s) => [s.id, s.warnings])).toEqual([
      ["id-1", [IMPORTED_SOURCE_WARNING]],
      ["id-2", [IMPORTED_SOURCE_WARNING]],
    ]);
    expect(p.tabs.map((t) => [t.id, t.dataSourceId, t.databaseSessionId])).toEqual([
      ["id-4", "id-1", "id-3"],
      ["id-5", "id-2", "id-3"],
      ["id-6", null, null],
    ]);
    expect(p.activeTabId).toBe(p.tabs[1].id);
  });

  it("refuses another format or version and a package whose active tab is not its own", () => {
    expect(prepareImportedProject({ ...packed(), version: 2 }, "x")).toEqual({ ok: false, message: UNSUPPORTED_FORMAT });
    expect(prepareImportedProject({ ...packed(), format: "other" }, "x")).toEqual({ ok: false, message: UNSUPPORTED_FORMAT });
    const foreign = packed();
    foreign.project.activeTabId = "gone";
    expect(prepareImportedProject(foreign, "x")).toEqual({ ok: false, message: FOREIGN_ACTIVE_TAB });
  });
});

describe("project names", () => {
  const projects = ["Sales", "sales (2)", "x".repeat(120), "x".repeat(116) + " (2)"].map((name, i) => ({ id: `p${i}`, name }));

  it.each([
    ["Reports", "Reports"],
    ["SALES", "SALES (3)"],
    ["x".repeat(120), "x".repeat(116) + " (3)"],
  ])("uniqueProjectName(%s)", (name, expected) => {
    expect(uniqueProjectName(name, projects)).toBe(expected);
  });

  it("cuts on whole characters", () => {
    const name = "😀".repeat(120);
    const unique = uniqueProjectName(name, [{ name }]);
    expect(Array.from(unique)).toHaveLength(120);
    expect(unique.endsWith("😀 (2)")).toBe(true);
  });

  it.each([
    ["   ", ENTER_NAME],
    ["a".repeat(121), NAME_TOO_LONG],
    [" tab\there ", NAME_TOO_LONG],
    ["trailing\n", NAME_TOO_LONG],
    ["  sales  ", NAME_TAKEN],
    ["😀".repeat(120), ""],
    ["New", ""],
  ])("importNameProblem(%j)", (field, message) => {
    expect(importNameProblem(field, projects)).toBe(message);
  });
});

describe("completeFolderListing", () => {
  const listing = { projectId: "p1", roots: ["/r"], files: [{ path: "/r/a.sql", name: "a.sql", sql: "" }], aliases: { "/x": "/r/a.sql" }, warnings: [], truncated: false };

  it("takes a whole listing of this project", () => {
    expect(completeFolderListing(listing, "p1")).toEqual({ files: listing.files, aliases: listing.aliases });
  });

  it.each([
    ["another project", { ...listing, projectId: "p2" }],
    ["a truncated listing", { ...listing, truncated: true }],
    ["a warning", { ...listing, warnings: ["Skipped symbolic link: /r/l.sql"] }],
    ["no listing", null],
  ])("refuses %s", (_label, reply) => {
    expect(completeFolderListing(reply, "p1")).toBeNull();
  });
});
