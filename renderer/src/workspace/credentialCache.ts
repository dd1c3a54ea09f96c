// The window's data-source secrets, kept in memory per source and bound to the source's connection identity.
import type { CommandResult } from "../bridge/callCommand";
import { connectionIdentityKey } from "../records/connectionTarget";
import { EMPTY_SECRETS, type ConnectionConfig, type CredentialSecrets, type ImportedSource } from "../records/sourceRecords";
import { quoteIdentifier } from "../sql/quote";
import type { Answer } from "../api/commandMap";

export const DATAGRIP_PROJECT_CHANGED = "The project changed while importing saved passwords.";
export const DATAGRIP_RELOAD_FAILED =
  "Settings were retained, but Sorvel could not reload passwords from the system keyring. Retry importing saved passwords.";

export interface CredentialCommands {
  loadCredentials(profileId: string, config: ConnectionConfig): Answer<"load_credentials">;
  saveCredentials(profileId: string, config: ConnectionConfig, secrets: CredentialSecrets): Answer<"save_credentials">;
  importDataGripCredentials(profileIds: string[]): Answer<"import_datagrip_credentials">;
}

export interface CredentialHost {
  /** The window's data sources as they are now. */
  profiles(): readonly ImportedSource[];
  /** The project generation; a change drops every result in flight. */
  generation(): number;
  /** Shows a failure in the Data Sources dialog and the status bar. */
  report(message: string): void;
  /** Called whenever the number of running loads changes. */
  changed(): void;
}

interface Entry {
  target: string;
  secrets: CredentialSecrets;
}

interface Pending {
  target: string;
  result: Promise<boolean>;
}

function readSecrets(value: unknown): CredentialSecrets {
  const record = (typeof value === "object" && value !== null ? value : {}) as Partial<Record<keyof CredentialSecrets, unknown>>;
  const text = (member: unknown) => (typeof member === "string" ? member : "");
  return { password: text(record.password), sshPassword: text(record.sshPassword), sshPassphrase: text(record.sshPassphrase) };
}

function sshMethod(config: ConnectionConfig): string | null {
  return config.ssh?.enabled ? config.ssh.auth : null;
}

export class CredentialCache {
  private entries = new Map<string, Entry>();
  private pending = new Map<string, Pending>();
  private loads = 0;

  constructor(
    private readonly commands: CredentialCommands,
    private readonly host: CredentialHost,
  ) {}

  get loadingCredentials(): number {
    return this.loads;
  }

  private setLoads(count: number): void {
    this.loads = count;
    this.host.changed();
  }

  private current(source: ImportedSource, target: string): boolean {
    return this.host.profiles().some((entry) => entry.id === source.id && connectionIdentityKey(entry.config) === target);
  }

  /** Runs one load or store; its result counts only while project, pending entry and settings are unchanged. */
  private track<T>(source: ImportedSource, target: string, run: () => Promise<CommandResult<T>>, secretsOf: (value: T) => CredentialSecrets): Promise<boolean> {
    const generation = this.host.generation();
    let pending!: Pending;
    const result = (async () => {
      try {
        const outcome = await run();
        const counts =
          this.host.generation() === generation && this.pending.get(source.id) === pending && this.current(source, target);
        if (!counts) return false;
        if (!outcome.ok) {
          this.host.report(outcome.error.message);
          return false;
        }
        this.entries.set(source.id, { target, secrets: secretsOf(outcome.value) });
        return true;
      } finally {
        if (this.pending.get(source.id) === pending) this.pending.delete(source.id);
      }
    })();
    pending = { target, result };
    this.pending.set(source.id, pending);
    return result;
  }

  ensureCredentials = async (source: ImportedSource): Promise<boolean> => {
    const target = connectionIdentityKey(source.config);
    if (!this.current(source, target)) return false;
    const pending = this.pending.get(source.id);
    if (pending?.target === target) return pending.result;
    if (this.entries.get(source.id)?.target === target) return true;
    this.invalidateCredentials(source.id);
    const generation = this.host.generation();
    this.setLoads(this.loads + 1);
    try {
      return await this.track(source, target, () => this.commands.loadCredentials(source.id, source.config), readSecrets);
    } finally {
      if (this.host.generation() === generation) this.setLoads(Math.max(0, this.loads - 1));
    }
  };

  storeCredentials = (source: ImportedSource, secrets: CredentialSecrets): Promise<boolean> => {
    const target = connectionIdentityKey(source.config);
    if (!this.current(source, target)) return Promise.resolve(false);
    const method = sshMethod(source.config);
    const stored: CredentialSecrets = {
      password: secrets.password,
      sshPassword: method === "password" ? secrets.sshPassword : "",
      sshPassphrase: method === "key" ? secrets.sshPassphrase : "",
    };
    return this.track(source, target, () => this.commands.saveCredentials(source.id, source.config, stored), () => stored);
  };

  rememberedCredentials = (source: ImportedSource): CredentialSecrets => {
    const entry = this.entries.get(source.id);
    return entry && entry.target === connectionIdentityKey(source.config) ? entry.secrets : EMPTY_SECRETS;
  };

  savedProfileConfig = (source: ImportedSource): ConnectionConfig => {
    const entry = this.entries.get(source.id);
    const cached = entry && entry.target === connectionIdentityKey(source.config) ? entry.secrets : null;
    const config: ConnectionConfig = { ...source.config, password: cached?.password ?? "" };
    if (!source.config.ssh) config.ssh = null;
    else if (cached) config.ssh = { ...source.config.ssh, password: cached.sshPassword, passphrase: cached.sshPassphrase };
    return config;
  };

  sourceConfig = (source: ImportedSource, schemaName?: string | null): ConnectionConfig => ({
    ...this.savedProfileConfig(source),
    searchPath: schemaName ? quoteIdentifier(schemaName) : (source.config.searchPath ?? null),
  });

  importProfileCredentials = async (source: ImportedSource): Promise<boolean> => {
    this.invalidateCredentials(source.id);
    const imported = {
      password: source.config.password ?? "",
      sshPassword: source.config.ssh?.password ?? "",
      sshPassphrase: source.config.ssh?.passphrase ?? "",
    };
    const saved = { ...source, config: { ...source.config, password: "", ssh: source.config.ssh ? { ...source.config.ssh, password: "", passphrase: "" } : source.config.ssh } };
    if (!(await this.ensureCredentials(saved))) return false;
    if (!imported.password && !imported.sshPassword && !imported.sshPassphrase) return true;
    const loaded = this.rememberedCredentials(saved);
    return this.storeCredentials(saved, {
      password: imported.password || loaded.password,
      sshPassword: imported.sshPassword || loaded.sshPassword,
      sshPassphrase: imported.sshPassphrase || loaded.sshPassphrase,
    });
  };

  importDataGripCredentials = async (profileIds: string[]): Answer<"import_datagrip_credentials"> => {
    const generation = this.host.generation();
    this.setLoads(this.loads + 1);
    try {
      const result = await this.commands.importDataGripCredentials(profileIds);
      if (this.host.generation() !== generation) return { ok: false, error: { message: DATAGRIP_PROJECT_CHANGED } };
      let reloaded = true;
      for (const id of profileIds) {
        this.invalidateCredentials(id);
        const source = this.host.profiles().find((entry) => entry.id === id);
        if (source && !(await this.ensureCredentials(source))) reloaded = false;
      }
      if (!reloaded) return { ok: false, error: { message: DATAGRIP_RELOAD_FAILED } };
      return result;
    } finally {
      if (this.host.generation() === generation) this.setLoads(Math.max(0, this.loads - 1));
    }
  };

  invalidateCredentials = (sourceId: string): void => {
    this.entries.delete(sourceId);
    this.pending.delete(sourceId);
  };

  resetCredentials = (): void => {
    this.entries = new Map();
    this.pending = new Map();
    this.setLoads(0);
  };
}
