// The Data Sources form's rules: SSH changes, validation, the source to save, copies and the change baseline.

import { BLOCKING_PREFIX } from "../records/connectionSettings";
import { hostedPoolerHint } from "./quickConnect";
import { NEW_SSH, withoutSecrets, type ConnectionConfig, type ImportedSource, type SshConfig } from "../records/sourceRecords";
import { includesControlCharacter, utf8Length } from "../text/storedText";
import { linkedSources, secretSourceError, withSecretSource } from "./secretSources";

export type ManagerTab = "general" | "ssh" | "import";

export const REVIEW_IMPORTED = "Review the imported settings before connecting.";
export const ENTER_TARGET = "Enter a host, database, and user.";
export const ENTER_PORT = "Enter a database port from 1 to 65535.";
export const ENTER_SSH_PORT = "Enter an SSH port from 1 to 65535.";
export const ENTER_SSH_TARGET = "Enter an SSH host and username.";
export const CHOOSE_SSH_KEY = "Choose an SSH private key.";

const MAX_PORT = 65535;
/** The longest host, database, user, name, SSH host or SSH username, in UTF-8 bytes; the native check (workspace/connection_fields) says the same. */
export const MAX_CONNECTION_FIELD_BYTES = 512;
export const FIELD_TEXT = {
  host: "Enter a host of at most 512 bytes without control characters.",
  database: "Enter a database of at most 512 bytes without control characters.",
  user: "Enter a user of at most 512 bytes without control characters.",
  name: "Enter a name of at most 512 bytes without control characters.",
  sshHost: "Enter an SSH host of at most 512 bytes without control characters.",
  sshUser: "Enter an SSH username of at most 512 bytes without control characters.",
} as const;

/** Whether a field can be stored: at most 512 bytes of UTF-8 and no control character. */
export function isUsableFieldText(text: string): boolean {
  return !includesControlCharacter(text) && utf8Length(text) <= MAX_CONNECTION_FIELD_BYTES;
}

export function isValidPort(port: unknown): boolean {
  return typeof port === "number" && Number.isInteger(port) && port >= 1 && port <= MAX_PORT;
}

const blank = (text: string | null | undefined) => !text || text.trim() === "";

/** Merges a change into the SSH settings and drops incomplete sources the method does not use. */
export function changeSsh(config: ConnectionConfig, change: Partial<SshConfig>): ConnectionConfig {
  const ssh: SshConfig = { ...NEW_SSH, ...(config.ssh ?? {}), ...change };
  let sources = config.credentialSources ?? null;
  const incomplete = (key: "sshPassword" | "sshPassphrase") => {
    const source = sources?.[key];
    return Boolean(source && secretSourceError(source));
  };
  if (incomplete("sshPassword") && (!ssh.enabled || ssh.auth !== "password")) sources = withSecretSource(sources, "sshPassword", null);
  if (incomplete("sshPassphrase") && ssh.auth !== "key") sources = withSecretSource(sources, "sshPassphrase", null);
  const next: ConnectionConfig = { ...config, ssh };
  if (sources) next.credentialSources = sources;
  else delete next.credentialSources;
  return next;
}

export interface FormProblem {
  message: string;
  tab: ManagerTab;
}

export interface ValidationContext {
  connecting: boolean;
  selected: ImportedSource | null;
  reviewed: boolean;
}

export function hasUnreviewedBlocking(selected: ImportedSource | null, reviewed: boolean): boolean {
  return !reviewed && Boolean(selected?.warnings?.some((warning) => warning.startsWith(BLOCKING_PREFIX)));
}

/** The first thing to fix before saving or connecting, with the tab that shows it. */
export function validateForm(config: ConnectionConfig, context: ValidationContext): FormProblem | null {
  for (const [key, source] of linkedSources(config)) {
    const message = secretSourceError(source);
    if (message) return { message, tab: key === "databasePassword" ? "general" : "ssh" };
  }
  if (context.connecting && hasUnreviewedBlocking(context.selected, context.reviewed)) {
    return { message: REVIEW_IMPORTED, tab: "general" };
  }
  if (blank(config.host) || blank(config.database) || blank(config.user)) return { message: ENTER_TARGET, tab: "general" };
  for (const field of ["host", "database", "user", "name"] as const) {
    if (!isUsableFieldText(config[field])) return { message: FIELD_TEXT[field], tab: "general" };
  }
  if (!isValidPort(config.port)) return { message: ENTER_PORT, tab: "general" };
  if (context.connecting) {
    const hint = hostedPoolerHint(config);
    if (hint) return { message: hint, tab: "general" };
  }
  const ssh = config.ssh;
  if (ssh?.enabled) {
    if (!isValidPort(ssh.port)) return { message: ENTER_SSH_PORT, tab: "ssh" };
    if (blank(ssh.host) || blank(ssh.user)) return { message: ENTER_SSH_TARGET, tab: "ssh" };
  }
  if (ssh) {
    if (!isUsableFieldText(ssh.host)) return { message: FIELD_TEXT.sshHost, tab: "ssh" };
    if (!isUsableFieldText(ssh.user)) return { message: FIELD_TEXT.sshUser, tab: "ssh" };
  }
  if (ssh?.enabled && ssh.auth === "key" && blank(ssh.privateKey)) return { message: CHOOSE_SSH_KEY, tab: "ssh" };
  return null;
}

/** The data source Apply and Connect hand to the host. */
export function sourceToSave(
  config: ConnectionConfig,
  selected: ImportedSource | null,
  reviewed: boolean,
  newId: () => string = () => `local:${crypto.randomUUID()}`,
): ImportedSource {
  const name = config.name.trim() || config.database.trim();
  const warnings = (selected?.warnings ?? []).filter((warning) => !(reviewed && warning.startsWith(BLOCKING_PREFIX)));
  const source: ImportedSource = {
    id: selected?.id ?? newId(),
    config: { ...config, name },
    sourcePath: selected?.sourcePath ?? null,
    sourceId: selected?.sourceId ?? null,
    warnings,
    requiresPassword: !config.password && !config.credentialSources?.databasePassword,
    sshImportState: selected?.sshImportState ?? null,
    sshCredentialReference: selected?.sshCredentialReference ?? null,
  };
  return source;
}

/** The connection's display name: its name, else its database. */
export function sourceName(config: Pick<ConnectionConfig, "name" | "database">): string {
  return config.name.trim() || config.database.trim();
}

/** The form's copy of a source, secrets and sources kept, left unsaved. */
export function duplicateConfig(config: ConnectionConfig): ConnectionConfig {
  return { ...config, name: `${sourceName(config)} copy` };
}

/**
 * What a form's changes are measured against: the settings without secrets, plus
 * whether any secret was typed since. No secret is kept for the comparison.
 */
export interface FormBaseline {
  text: string;
  secretsEdited: boolean;
}

export function baselineOf(config: ConnectionConfig | null): FormBaseline {
  return { text: config ? JSON.stringify(withoutSecrets(config)) : "", secretsEdited: false };
}

export function isDirty(config: ConnectionConfig, baseline: FormBaseline): boolean {
  return baseline.secretsEdited || JSON.stringify(withoutSecrets(config)) !== baseline.text;
}

/** Whether a change of the form touched a secret. */
export function secretsChanged(before: ConnectionConfig, after: ConnectionConfig): boolean {
  return (
    before.password !== after.password ||
    (before.ssh?.password ?? "") !== (after.ssh?.password ?? "") ||
    (before.ssh?.passphrase ?? "") !== (after.ssh?.passphrase ?? "")
  );
}

/** The environment list's choice: "Production" also turns read-only on. */
export function chooseEnvironment(config: ConnectionConfig, environment: ConnectionConfig["environment"]): ConnectionConfig {
  const next: ConnectionConfig = { ...config, readOnly: environment === "production" ? true : config.readOnly };
  if (environment) next.environment = environment;
  else delete next.environment;
  return next;
}

export const FINGERPRINT = /^SHA256:[A-Za-z0-9+/]+={0,2}$/;

export interface HostKeyOffer {
  host: string;
  port: number;
  fingerprint: string;
}

/** An unknown SSH host key worth offering for trust, from a failure and the settings it was for. */
export function hostKeyOffer(error: { code?: string; detail?: string }, config: ConnectionConfig): HostKeyOffer | null {
  const ssh = config.ssh;
  if (error.code !== "SSH_HOST_KEY_UNKNOWN" || !ssh?.enabled || !error.detail || !FINGERPRINT.test(error.detail)) return null;
  return { host: ssh.host, port: ssh.port, fingerprint: error.detail };
}

/** A host key is shown only while it names the form's SSH host and port. */
export function hostKeyApplies(offer: HostKeyOffer | null | undefined, config: ConnectionConfig): offer is HostKeyOffer {
  return Boolean(offer && config.ssh && offer.host === config.ssh.host && offer.port === config.ssh.port);
}

/** The list's filter: sources whose name holds the text, lower-cased. */
export function filterSources(sources: readonly ImportedSource[], filter: string): ImportedSource[] {
  const needle = filter.trim().toLowerCase();
  return needle ? sources.filter((source) => source.config.name.toLowerCase().includes(needle)) : [...sources];
}
