import { describe, expect, it } from "vitest";
import { isDirty } from "./connectionForm";
import { newSourceConfig } from "../records/connectionSettings";
import { locks, managerForm, reduceManagerForm, type ManagerAction, type ManagerForm, type ManagerOperation } from "./managerForm";
import type { ConnectionConfig } from "../records/sourceRecords";

const saved: ConnectionConfig = { ...newSourceConfig(), name: "Orders", host: "db.internal", database: "orders", user: "app", password: "secret" };
const offer = { host: "bastion", port: 22, fingerprint: "SHA256:abc" };

/** A form showing `saved`, with lines, marks and a tested host key to see what an action clears. */
function busyForm(overrides: Partial<ManagerForm> = {}): ManagerForm {
  return {
    ...managerForm(saved, "s1", "ssh"),
    error: "Could not connect.",
    notice: "Data source saved.",
    reports: [{ profileId: "s1", name: "Orders", databasePassword: true, sshPassword: false, sshPassphrase: false, warnings: [] }],
    reviewed: true,
    verified: true,
    testedKey: offer,
    ...overrides,
  };
}

const run = (state: ManagerForm, ...actions: ManagerAction[]) => actions.reduce(reduceManagerForm, state);

describe("the Data Sources form's operation", () => {
  const cases: { name: string; from: ManagerOperation; actions: ManagerAction[]; operation: ManagerOperation }[] = [
    { name: "a save runs until it ends", from: "idle", actions: [{ type: "begin", operation: "saving" }], operation: "saving" },
    { name: "an ended save leaves the form idle", from: "saving", actions: [{ type: "end" }], operation: "idle" },
    { name: "1Password waits on an idle form", from: "idle", actions: [{ type: "begin", operation: "authorizing" }], operation: "authorizing" },
    { name: "a save started while 1Password waits takes over", from: "authorizing", actions: [{ type: "begin", operation: "saving" }], operation: "saving" },
    {
      name: "1Password's end does not end a save",
      from: "authorizing",
      actions: [
        { type: "begin", operation: "saving" },
        { type: "end", operation: "authorizing" },
      ],
      operation: "saving",
    },
    { name: "1Password never unlocks a running test", from: "testing", actions: [{ type: "begin", operation: "authorizing" }], operation: "testing" },
    { name: "1Password's own end leaves the form idle", from: "authorizing", actions: [{ type: "end", operation: "authorizing" }], operation: "idle" },
  ];

  it.each(cases)("$name", ({ from, actions, operation }) => {
    expect(run(busyForm({ operation: from }), ...actions).operation).toBe(operation);
  });

  it.each<[ManagerOperation, boolean]>([
    ["idle", false],
    ["authorizing", false],
    ["loading", true],
    ["saving", true],
    ["testing", true],
    ["removing", true],
    ["importing", true],
  ])("%s locks the form: %s", (operation, locked) => {
    expect(locks(operation)).toBe(locked);
  });
});

describe("the Data Sources form", () => {
  it("marks an edit, clears the lines and the tested key, and keeps the marks", () => {
    const next = run(busyForm(), { type: "edit", config: { ...saved, port: 6543 } });
    expect(next).toMatchObject({ error: "", notice: "", reports: [], testedKey: null, reviewed: true, verified: true, tab: "ssh" });
    expect(isDirty(next.config, next.baseline)).toBe(true);
    expect(next.baseline.secretsEdited).toBe(false);
  });

  it("remembers that a secret was edited even when the form comes back to its text", () => {
    const next = run(busyForm(), { type: "edit", config: { ...saved, password: "other" } }, { type: "edit", config: saved });
    expect(next.baseline.secretsEdited).toBe(true);
    expect(isDirty(next.config, next.baseline)).toBe(true);
  });

  it("shows a loaded configuration clean, on its tab, with the connection-string field started over", () => {
    const loaded = { ...saved, name: "Billing" };
    const next = run(busyForm({ quickKey: 3 }), { type: "show", config: loaded, id: "s2" });
    expect(next).toMatchObject({ config: loaded, selectedId: "s2", tab: "general", error: "", notice: "", reports: [], reviewed: false, verified: false, testedKey: null, quickKey: 4 });
    expect(isDirty(next.config, next.baseline)).toBe(false);
  });

  it("duplicates into a new, unsaved source", () => {
    const next = run(busyForm(), { type: "duplicate" });
    expect(next).toMatchObject({ selectedId: null, tab: "general", reviewed: false, error: "", notice: "" });
    expect(next.config.name).toBe("Orders copy");
    expect(isDirty(next.config, next.baseline)).toBe(true);
  });

  it("takes a trusted fingerprint and asks for the check again", () => {
    const ssh = { enabled: true, host: "bastion", port: 22, user: "ops", auth: "agent", password: "", passphrase: "" } as const;
    const trusted: ConnectionConfig = { ...saved, ssh: { ...ssh, hostKeyFingerprint: offer.fingerprint } };
    const next = run(busyForm(), { type: "trust", config: trusted });
    expect(next).toMatchObject({ config: trusted, testedKey: null, verified: false, error: "", notice: "" });
  });

  it("saves: the saved source becomes the baseline and the notice says so", () => {
    const edited = run(managerForm(newSourceConfig(), null), { type: "edit", config: saved });
    const next = run(edited, { type: "saved", id: "s9", config: saved, notice: "Data source saved." });
    expect(next).toMatchObject({ selectedId: "s9", notice: "Data source saved." });
    expect(isDirty(next.config, next.baseline)).toBe(false);
  });

  it("puts a secret loaded from the keyring into the form without marking it edited", () => {
    const next = run(managerForm(saved, "s1"), { type: "secretLoaded", config: (current) => ({ ...current, password: "from keyring" }) });
    expect(next.config.password).toBe("from keyring");
    expect(next.baseline.secretsEdited).toBe(false);
  });

  it("keeps what the form holds as its baseline when the changes are discarded", () => {
    const next = run(managerForm(saved, "s1"), { type: "edit", config: { ...saved, port: 1 } }, { type: "keepAsBaseline" });
    expect(isDirty(next.config, next.baseline)).toBe(false);
  });

  it.each<[string, ManagerAction, Partial<ManagerForm>]>([
    ["a failure on a tab opens it", { type: "fail", error: "Enter a host.", tab: "general" }, { error: "Enter a host.", tab: "general" }],
    ["a failure without a tab stays", { type: "fail", error: "Could not save." }, { error: "Could not save.", tab: "ssh" }],
    ["the pending-string error clears itself", { type: "clearError", only: "Could not connect." }, { error: "" }],
    ["another error stays when the pending string is used", { type: "clearError", only: "Use or clear the pasted connection string." }, { error: "Could not connect." }],
    ["clearing the lines keeps the host key", { type: "clearLines" }, { error: "", notice: "", reports: [], testedKey: offer }],
  ])("%s", (_name, action, expected) => {
    expect(run(busyForm(), action)).toMatchObject(expected);
  });
});
