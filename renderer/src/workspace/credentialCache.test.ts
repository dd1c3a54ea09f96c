import { describe, expect, it, vi } from "vitest";
import type { CommandResult } from "../bridge/callCommand";
import type { ConnectionConfig, CredentialSecrets, ImportedSource, SshConfig } from "../records/sourceRecords";
import { CredentialCache, DATAGRIP_PROJECT_CHANGED, type CredentialCommands } from "./credentialCache";
import type { CredentialTransferReport } from "../records/dataGripRecords";

const ssh = (auth: SshConfig["auth"], enabled = true): SshConfig => ({
  enabled, host: "bastion", port: 22, user: "me", auth, password: "", passphrase: "",
});

function source(extra: Partial<ConnectionConfig> = {}, id = "s1"): ImportedSource {
  return { id, config: { name: "db", host: "localhost", port: 5432, database: "app", user: "me", password: "", tls: "prefer", ...extra } };
}

function harness(profiles: ImportedSource[], stored: CredentialSecrets = { password: "pw", sshPassword: "", sshPassphrase: "" }) {
  let shown = profiles;
  let generation = 0;
  const reports: string[] = [];
  let release: (() => void) | null = null;
  const commands = {
    loadCredentials: vi.fn(async (): Promise<CommandResult<CredentialSecrets>> => {
      await new Promise<void>((done) => (release = done));
      return { ok: true, value: stored };
    }),
    saveCredentials: vi.fn(async (): Promise<CommandResult<null>> => ({ ok: true, value: null })),
    importDataGripCredentials: vi.fn(async (): Promise<CommandResult<CredentialTransferReport[]>> => ({ ok: true, value: [] })),
  } satisfies CredentialCommands;
  const cache = new CredentialCache(commands, {
    profiles: () => shown,
    generation: () => generation,
    report: (message) => reports.push(message),
    changed: () => undefined,
  });
  return {
    cache,
    commands,
    reports,
    release: async () => {
      while (!release) await Promise.resolve();
      release();
      release = null;
    },
    show: (next: ImportedSource[]) => (shown = next),
    nextGeneration: () => (generation += 1),
  };
}

describe("credential cache", () => {
  it("shares one keyring read between callers of the same source", async () => {
    const one = source();
    const window = harness([one]);
    const first = window.cache.ensureCredentials(one);
    const second = window.cache.ensureCredentials(one);
    expect(window.cache.loadingCredentials).toBe(1);
    await window.release();
    expect(await Promise.all([first, second])).toEqual([true, true]);
    expect(window.commands.loadCredentials).toHaveBeenCalledTimes(1);
    expect(window.cache.loadingCredentials).toBe(0);
    expect(await window.cache.ensureCredentials(one)).toBe(true);
    expect(window.commands.loadCredentials).toHaveBeenCalledTimes(1);
    expect(window.cache.savedProfileConfig(one).password).toBe("pw");
  });

  it("loads again for a changed port and forgets the old secrets meanwhile", async () => {
    const one = source();
    const window = harness([one]);
    const loaded = window.cache.ensureCredentials(one);
    await window.release();
    await loaded;
    const moved = source({ port: 6543 });
    window.show([moved]);
    expect(window.cache.rememberedCredentials(moved)).toEqual({ password: "", sshPassword: "", sshPassphrase: "" });
    const reloaded = window.cache.ensureCredentials(moved);
    expect(window.commands.loadCredentials).toHaveBeenCalledTimes(2);
    await window.release();
    expect(await reloaded).toBe(true);
  });

  it.each([
    ["SSH off", ssh("password", false), { sshPassword: "", sshPassphrase: "" }],
    ["SSH agent", ssh("agent"), { sshPassword: "", sshPassphrase: "" }],
    ["SSH key", ssh("key"), { sshPassword: "", sshPassphrase: "phrase" }],
    ["SSH password", ssh("password"), { sshPassword: "sshpw", sshPassphrase: "" }],
  ])("stores only the secrets the tunnel uses (%s)", async (_name, tunnel, expected) => {
    const one = source({ ssh: tunnel });
    const window = harness([one]);
    expect(await window.cache.storeCredentials(one, { password: "pw", sshPassword: "sshpw", sshPassphrase: "phrase" })).toBe(true);
    expect(window.commands.saveCredentials).toHaveBeenCalledWith("s1", one.config, { password: "pw", ...expected });
    expect(window.cache.rememberedCredentials(one)).toEqual({ password: "pw", ...expected });
  });

  it("stores an imported SSH password together with the password loaded from the keyring", async () => {
    const imported = source({ ssh: { ...ssh("password"), password: "from-import" } });
    const window = harness([{ ...imported, config: { ...imported.config, ssh: { ...ssh("password") } } }]);
    const done = window.cache.importProfileCredentials(imported);
    await window.release();
    expect(await done).toBe(true);
    expect((window.commands.saveCredentials.mock.calls[0] as unknown[])[2]).toEqual({ password: "pw", sshPassword: "from-import", sshPassphrase: "" });
  });

  it("drops a result for a changed project or a source that is gone, without a message", async () => {
    const one = source();
    const window = harness([one]);
    const loading = window.cache.ensureCredentials(one);
    window.nextGeneration();
    await window.release();
    expect(await loading).toBe(false);
    expect(window.reports).toEqual([]);
    expect(await window.cache.ensureCredentials(source({}, "unknown"))).toBe(false);
  });

  it("reports a failed load", async () => {
    const one = source();
    const window = harness([one]);
    window.commands.loadCredentials.mockResolvedValueOnce({ ok: false, error: { message: "The Keychain operation could not complete." } });
    expect(await window.cache.ensureCredentials(one)).toBe(false);
    expect(window.reports).toEqual(["The Keychain operation could not complete."]);
  });

  it("quotes a chosen schema as the search path", () => {
    const one = source({ searchPath: "public" });
    const window = harness([one]);
    expect(window.cache.sourceConfig(one, 'my "schema"').searchPath).toBe('"my ""schema"""');
    expect(window.cache.sourceConfig(one).searchPath).toBe("public");
    expect(window.cache.savedProfileConfig(one).ssh).toBeNull();
  });

  it("refuses a DataGrip import that finishes in another project", async () => {
    const window = harness([source()]);
    window.commands.importDataGripCredentials.mockImplementationOnce(async () => {
      window.nextGeneration();
      return { ok: true, value: [] };
    });
    expect(await window.cache.importDataGripCredentials(["s1"])).toEqual({ ok: false, error: { message: DATAGRIP_PROJECT_CHANGED } });
  });
});
