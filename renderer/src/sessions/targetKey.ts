// The fingerprint of the server, database, user, TLS and tunnel a configuration reaches; names and secrets never enter it.

import type { ConnectionConfig, SecretSource } from "../dataSources/records";

type Source = SecretSource | null;

// Member order is part of the fingerprint: the text is compared and stored as it is.
function fingerprint(config: ConnectionConfig, searchPath: string | null | undefined) {
  const sources = config.credentialSources;
  const linked = sources && (sources.databasePassword || sources.sshPassword || sources.sshPassphrase);
  const ssh = config.ssh?.enabled ? config.ssh : null;
  return {
    name: "",
    host: config.host,
    port: config.port,
    database: config.database,
    user: config.user,
    password: "",
    credentialSources: linked
      ? {
          databasePassword: (sources.databasePassword ?? null) as Source,
          sshPassword: (sources.sshPassword ?? null) as Source,
          sshPassphrase: (sources.sshPassphrase ?? null) as Source,
        }
      : null,
    tls: config.tls,
    readOnly: config.readOnly === true,
    channelBinding: config.channelBinding ?? "prefer",
    searchPath: searchPath ?? null,
    sslRootCert: config.sslRootCert ?? null,
    ssh: ssh
      ? {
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
        }
      : null,
  };
}

/** Two configurations reach the same target exactly when these texts are equal. */
export function connectionTargetKey(config: ConnectionConfig): string {
  return JSON.stringify(fingerprint(config, config.searchPath));
}

/** The target regardless of the schema search path: the key of the window's credential cache. */
export function connectionIdentityKey(config: ConnectionConfig): string {
  return JSON.stringify(fingerprint(config, null));
}

/** A configuration read back from a stored fingerprint, or null. */
export function configFromTargetKey(key: string | null | undefined): ConnectionConfig | null {
  if (!key) return null;
  try {
    const value: unknown = JSON.parse(key);
    return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as ConnectionConfig) : null;
  } catch {
    return null;
  }
}

/** Whether a stored target (a schema cache's) still names the configuration's target. */
export function targetKeyMatches(stored: string | null | undefined, config: ConnectionConfig): boolean {
  const parsed = configFromTargetKey(stored);
  return parsed !== null && connectionTargetKey(parsed) === connectionTargetKey(config);
}
