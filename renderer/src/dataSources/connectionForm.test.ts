import { describe, expect, it } from "vitest";
import {
  CHOOSE_SSH_KEY,
  ENTER_PORT,
  ENTER_SSH_PORT,
  ENTER_SSH_TARGET,
  ENTER_TARGET,
  FIELD_TEXT,
  REVIEW_IMPORTED,
  baselineOf,
  changeSsh,
  chooseEnvironment,
  duplicateConfig,
  filterSources,
  hostKeyApplies,
  hostKeyOffer,
  isDirty,
  sourceToSave,
  validateForm,
} from "./connectionForm";
import { newSourceConfig } from "../records/connectionSettings";
import { SUPABASE_POOLER_MESSAGE } from "./quickConnect";
import { NEW_SSH, type ConnectionConfig, type ImportedSource } from "../records/sourceRecords";
import { ENVIRONMENT_NAME_MESSAGE, ONEPASSWORD_REFERENCE_MESSAGE } from "./secretSources";

const base: ConnectionConfig = { ...newSourceConfig(), name: "Local" };
const tunnel = { ...NEW_SSH, enabled: true, host: "bastion", user: "me" };
const imported: ImportedSource = {
  id: "dg:1",
  config: base,
  sourcePath: "/home/u/dataSources.xml",
  sourceId: "uuid-1",
  warnings: ["Blocking: SSH proxy jump is not supported.", "Keep-alive was dropped."],
  sshImportState: "configured",
};
const saveCheck = { connecting: false, selected: null, reviewed: false };
const connectCheck = { ...saveCheck, connecting: true };

describe("validateForm", () => {
  it.each<[string, ConnectionConfig, typeof saveCheck, { message: string; tab: string } | null]>([
    ["valid settings", base, connectCheck, null],
    ["a blank host", { ...base, host: "  " }, saveCheck, { message: ENTER_TARGET, tab: "general" }],
    ["a blank user", { ...base, user: "" }, saveCheck, { message: ENTER_TARGET, tab: "general" }],
    ["port 0", { ...base, port: 0 }, saveCheck, { message: ENTER_PORT, tab: "general" }],
    ["port 65536", { ...base, port: 65536 }, saveCheck, { message: ENTER_PORT, tab: "general" }],
    ["a fractional port", { ...base, port: 5432.5 }, saveCheck, { message: ENTER_PORT, tab: "general" }],
    ["an empty port", { ...base, port: Number.NaN }, saveCheck, { message: ENTER_PORT, tab: "general" }],
    ["a two-part reference", { ...base, credentialSources: { databasePassword: { provider: "onepassword", reference: "op://v/i", account: "" } } }, saveCheck,
      { message: ONEPASSWORD_REFERENCE_MESSAGE, tab: "general" }],
    ["a bad SSH password variable", { ...base, ssh: { ...tunnel, auth: "password" }, credentialSources: { sshPassword: { provider: "environment", variable: "1X" } } },
      saveCheck, { message: ENVIRONMENT_NAME_MESSAGE, tab: "ssh" }],
    ["a pooler when connecting", { ...base, host: "aws-0-x.pooler.supabase.com", port: 6543 }, connectCheck, { message: SUPABASE_POOLER_MESSAGE, tab: "general" }],
    ["a pooler when saving", { ...base, host: "aws-0-x.pooler.supabase.com", port: 6543 }, saveCheck, null],
    ["an SSH port 0", { ...base, ssh: { ...tunnel, port: 0 } }, saveCheck, { message: ENTER_SSH_PORT, tab: "ssh" }],
    ["a blank SSH user", { ...base, ssh: { ...tunnel, user: " " } }, saveCheck, { message: ENTER_SSH_TARGET, tab: "ssh" }],
    ["a key without a file", { ...base, ssh: { ...tunnel, auth: "key" } }, saveCheck, { message: CHOOSE_SSH_KEY, tab: "ssh" }],
    ["a disabled tunnel's settings", { ...base, ssh: { ...NEW_SSH, port: 0 } }, saveCheck, null],
    ["a NUL in the host", { ...base, host: "h\u0000evil" }, saveCheck, { message: FIELD_TEXT.host, tab: "general" }],
    ["a tab in the database", { ...base, database: "sa\tles" }, saveCheck, { message: FIELD_TEXT.database, tab: "general" }],
    ["a C1 control in the user", { ...base, user: "an\u0085alyst" }, saveCheck, { message: FIELD_TEXT.user, tab: "general" }],
    ["an escape in the name", { ...base, name: "Sales\u001b[2J" }, saveCheck, { message: FIELD_TEXT.name, tab: "general" }],
    ["a name of 513 bytes", { ...base, name: "n".repeat(513) }, saveCheck, { message: FIELD_TEXT.name, tab: "general" }],
    ["a host of 513 bytes", { ...base, host: "h".repeat(513) }, saveCheck, { message: FIELD_TEXT.host, tab: "general" }],
    ["a host of 512 bytes", { ...base, host: "h".repeat(512) }, saveCheck, null],
    ["a user of 256 two-byte letters", { ...base, user: "é".repeat(256) }, saveCheck, null],
    ["a user of 257 two-byte letters", { ...base, user: "é".repeat(257) }, saveCheck, { message: FIELD_TEXT.user, tab: "general" }],
    ["a newline in the SSH host", { ...base, ssh: { ...tunnel, host: "bastion\n" } }, saveCheck, { message: FIELD_TEXT.sshHost, tab: "ssh" }],
    ["an oversized SSH user", { ...base, ssh: { ...tunnel, user: "u".repeat(513) } }, saveCheck, { message: FIELD_TEXT.sshUser, tab: "ssh" }],
  ])("%s", (_name, config, context, problem) => {
    expect(validateForm(config, context)).toEqual(problem);
  });

  it("refuses connecting, not saving, an imported source with an unreviewed blocking warning", () => {
    expect(validateForm(base, { connecting: true, selected: imported, reviewed: false })).toEqual({ message: REVIEW_IMPORTED, tab: "general" });
    expect(validateForm(base, { connecting: true, selected: imported, reviewed: true })).toBeNull();
    expect(validateForm(base, { connecting: false, selected: imported, reviewed: false })).toBeNull();
  });
});

describe("sourceToSave", () => {
  it("names a new source after its database and notes a missing password", () => {
    expect(sourceToSave({ ...base, name: "  " }, null, false, () => "local:new")).toEqual({
      id: "local:new",
      config: { ...base, name: "postgres" },
      sourcePath: null,
      sourceId: null,
      warnings: [],
      requiresPassword: true,
      sshImportState: null,
      sshCredentialReference: null,
    });
  });

  it("keeps the origin of an imported source and drops reviewed blocking warnings", () => {
    const saved = sourceToSave({ ...base, name: " Shop ", password: "pw" }, imported, true);
    expect(saved).toMatchObject({
      id: "dg:1", sourcePath: imported.sourcePath, sourceId: "uuid-1", sshImportState: "configured",
      warnings: ["Keep-alive was dropped."], requiresPassword: false, config: { name: "Shop" },
    });
    expect(sourceToSave(base, imported, false).warnings).toEqual(imported.warnings);
  });
});

describe("changeSsh", () => {
  it("starts from the defaults of a new tunnel", () => {
    expect(changeSsh(base, { enabled: true }).ssh).toEqual({ ...NEW_SSH, enabled: true });
  });

  it("drops incomplete sources the method does not use and keeps complete ones", () => {
    const withSources: ConnectionConfig = {
      ...base,
      ssh: { ...tunnel, auth: "password" },
      credentialSources: {
        sshPassword: { provider: "environment", variable: "" },
        sshPassphrase: { provider: "environment", variable: "PASS" },
      },
    };
    const agent = changeSsh(withSources, { auth: "agent" });
    expect(agent.credentialSources).toEqual({ sshPassphrase: { provider: "environment", variable: "PASS" } });
    const complete = changeSsh({ ...withSources, credentialSources: { sshPassword: { provider: "environment", variable: "P" } } }, { enabled: false });
    expect(complete.credentialSources).toEqual({ sshPassword: { provider: "environment", variable: "P" } });
    const none = changeSsh({ ...withSources, credentialSources: { sshPassword: { provider: "environment", variable: "" } } }, { auth: "key" });
    expect(none.credentialSources).toBeUndefined();
  });
});

describe("the change baseline", () => {
  it("keeps no secret and still sees a typed one", () => {
    const loaded = { ...base, password: "s3cret", ssh: { ...tunnel, passphrase: "pp" } };
    const baseline = baselineOf(loaded);
    expect(baseline.text).not.toContain("s3cret");
    expect(baseline.text).not.toContain('"pp"');
    expect(isDirty(loaded, baseline)).toBe(false);
    expect(isDirty({ ...loaded, port: 6000 }, baseline)).toBe(true);
    expect(isDirty(loaded, { ...baseline, secretsEdited: true })).toBe(true);
    expect(isDirty(loaded, { text: "", secretsEdited: false })).toBe(true);
  });
});

describe("small form rules", () => {
  it("turns read-only on for production only", () => {
    const production = chooseEnvironment(base, "production");
    expect(production).toMatchObject({ environment: "production", readOnly: true });
    expect(chooseEnvironment(production, "development")).toMatchObject({ environment: "development", readOnly: true });
    expect(chooseEnvironment(base, "staging").readOnly).toBeFalsy();
    expect("environment" in chooseEnvironment(production, null)).toBe(false);
  });

  it("names a duplicate after the source or its database", () => {
    expect(duplicateConfig({ ...base, password: "x" })).toMatchObject({ name: "Local copy", password: "x" });
    expect(duplicateConfig({ ...base, name: "" }).name).toBe("postgres copy");
  });

  it("offers a well-formed unknown host key for the form's tunnel only", () => {
    const config = { ...base, ssh: { ...tunnel, port: 2222 } };
    const error = { code: "SSH_HOST_KEY_UNKNOWN", detail: "SHA256:AbC+/9xyz=" };
    const offer = hostKeyOffer(error, config);
    expect(offer).toEqual({ host: "bastion", port: 2222, fingerprint: "SHA256:AbC+/9xyz=" });
    expect(hostKeyOffer({ ...error, detail: "MD5:aa:bb" }, config)).toBeNull();
    expect(hostKeyOffer({ ...error, detail: "SHA256:abc===" }, config)).toBeNull();
    expect(hostKeyOffer(error, base)).toBeNull();
    expect(hostKeyApplies(offer, config)).toBe(true);
    expect(hostKeyApplies(offer, { ...config, ssh: { ...config.ssh, port: 22 } })).toBe(false);
  });

  it("filters the list by name", () => {
    const sources = [imported, { ...imported, id: "b", config: { ...base, name: "Sales DB" } }];
    expect(filterSources(sources, " sales ").map((source) => source.id)).toEqual(["b"]);
    expect(filterSources(sources, "")).toHaveLength(2);
  });
});
