// The data-source records as the native side writes them: connection settings, their SSH tunnel and credential sources.

export type TlsMode = "disable" | "prefer" | "verify" | "verifyca" | "require";
export type ChannelBinding = "disable" | "prefer" | "require";
export type ConnectionEnvironment = "development" | "staging" | "production";
export type SshAuth = "agent" | "key" | "password";

export interface SshConfig {
  enabled: boolean;
  host: string;
  port: number;
  user: string;
  auth: SshAuth;
  privateKey?: string | null;
  password: string;
  passphrase: string;
  knownHostsPath?: string | null;
  hostKeyFingerprint?: string | null;
  agentSocketPath?: string | null;
}

export type SecretSource =
  | { provider: "onepassword"; reference: string; account: string }
  | { provider: "environment"; variable: string };

export interface CredentialSources {
  databasePassword?: SecretSource | null;
  sshPassword?: SecretSource | null;
  sshPassphrase?: SecretSource | null;
}

export type SecretKey = keyof CredentialSources;

export interface ConnectionConfig {
  readOnly?: boolean;
  mcpAccess?: boolean;
  environment?: ConnectionEnvironment | null;
  name: string;
  host: string;
  port: number;
  database: string;
  user: string;
  password: string;
  tls: TlsMode;
  channelBinding?: ChannelBinding | null;
  searchPath?: string | null;
  sslRootCert?: string | null;
  ssh?: SshConfig | null;
  credentialSources?: CredentialSources | null;
}

export type SshImportState = "configured" | "disabled" | "missing" | "unresolved";

export interface SshCredentialReference {
  id: string;
  host: string;
  port: number;
}

/** A data source of a project. */
export interface ImportedSource {
  id: string;
  config: ConnectionConfig;
  sourcePath?: string | null;
  sourceId?: string | null;
  warnings?: string[];
  requiresPassword?: boolean;
  sshImportState?: SshImportState | null;
  sshCredentialReference?: SshCredentialReference | null;
}

export interface CredentialSecrets {
  password: string;
  sshPassword: string;
  sshPassphrase: string;
}

export const EMPTY_SECRETS: CredentialSecrets = Object.freeze({ password: "", sshPassword: "", sshPassphrase: "" });

/** What connect_database and test_database_connection answer. */
export interface ConnectionInfo {
  readOnly: boolean;
  sessionId: string;
  name: string;
  database: string;
  user: string;
  serverVersion: string;
  host: string;
  port?: number;
}

/** The settings of a new SSH tunnel. */
export const NEW_SSH: SshConfig = Object.freeze({
  enabled: false,
  host: "",
  port: 22,
  user: "",
  auth: "agent",
  privateKey: null,
  password: "",
  passphrase: "",
  knownHostsPath: null,
  hostKeyFingerprint: null,
  agentSocketPath: null,
});

export function sshEnabled(config: ConnectionConfig): config is ConnectionConfig & { ssh: SshConfig } {
  return Boolean(config.ssh?.enabled);
}

/** The configuration without any secret: what is kept in dialog state and saved. */
export function withoutSecrets(config: ConnectionConfig): ConnectionConfig {
  const next: ConnectionConfig = { ...config, password: "" };
  if (config.ssh) next.ssh = { ...config.ssh, password: "", passphrase: "" };
  return next;
}

export function sourceWithoutSecrets(source: ImportedSource): ImportedSource {
  return { ...source, config: withoutSecrets(source.config) };
}

/** The secrets a configuration carries; SSH ones only where its tunnel uses them. */
export function configSecrets(config: ConnectionConfig): CredentialSecrets {
  return {
    password: config.password ?? "",
    sshPassword: config.ssh?.password ?? "",
    sshPassphrase: config.ssh?.passphrase ?? "",
  };
}

/** What `password_manager_status` answers about 1Password's CLI and its SSH agent. */
export interface PasswordManagerStatus {
  onepasswordAvailable: boolean;
  onepasswordVersion: string | null;
  message: string;
  onepasswordAgentSocket: string;
  onepasswordAgentAvailable: boolean;
}

export type BrowseKind = "vaults" | "items" | "fields";

export interface BrowseChoice {
  id: string;
  label: string;
  reference: string | null;
}

/** One level of 1Password's vaults, items or fields. */
export interface BrowseResult {
  kind: BrowseKind;
  choices: BrowseChoice[];
}
