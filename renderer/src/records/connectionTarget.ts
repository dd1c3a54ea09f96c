// The connection target fingerprint: which server, database, user and tunnel a configuration reaches.
import type { ConnectionConfig, CredentialSources } from "./sourceRecords";

function sourcesPart(sources: CredentialSources | null | undefined) {
  if (!sources || !(sources.databasePassword || sources.sshPassword || sources.sshPassphrase)) return null;
  return {
    databasePassword: sources.databasePassword ?? null,
    sshPassword: sources.sshPassword ?? null,
    sshPassphrase: sources.sshPassphrase ?? null,
  };
}

function sshPart(config: ConnectionConfig) {
  const ssh = config.ssh;
  if (!ssh?.enabled) return null;
  return {
    enabled: true,
    host: ssh.host,
    port: ssh.port,
    user: ssh.user,
    auth: ssh.auth,
    privateKey: ssh.privateKey ?? null,
    password: "",
    passphrase: "",
    knownHostsPath: ssh.knownHostsPath ?? null,
    hostKeyFingerprint: ssh.hostKeyFingerprint ?? null,
    agentSocketPath: ssh.agentSocketPath ?? null,
  };
}

/**
 * The fingerprint text; names, secrets, the environment and MCP access never
 * enter it, and members missing from the configuration are left out.
 */
export function connectionTargetKey(config: ConnectionConfig): string {
  return JSON.stringify({
    name: "",
    host: config.host,
    port: config.port,
    database: config.database,
    user: config.user,
    password: "",
    credentialSources: sourcesPart(config.credentialSources),
    tls: config.tls,
    readOnly: config.readOnly === true,
    channelBinding: config.channelBinding ?? "prefer",
    searchPath: config.searchPath ?? null,
    sslRootCert: config.sslRootCert ?? null,
    ssh: sshPart(config),
  });
}

/** The fingerprint regardless of the search path: the key of the window's credential cache. */
export function connectionIdentityKey(config: ConnectionConfig): string {
  return connectionTargetKey({ ...config, searchPath: null });
}

/** The identity of the data source `sourceId` among `profiles`; undefined when it is gone. */
export function sourceIdentityKey(profiles: readonly { id: string; config: ConnectionConfig }[], sourceId: string): string | undefined {
  const source = profiles.find((profile) => profile.id === sourceId);
  return source ? connectionIdentityKey(source.config) : undefined;
}

/** Whether a stored fingerprint (a cached catalog's target) still names this configuration's target. */
export function storedTargetMatches(target: string | null | undefined, config: ConnectionConfig): boolean {
  if (!target) return false;
  let parsed: unknown;
  try {
    parsed = JSON.parse(target);
  } catch {
    return false;
  }
  if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return false;
  return connectionTargetKey(parsed as ConnectionConfig) === connectionTargetKey(config);
}
