// Where each secret of a data source comes from: the keyring store, a 1Password field or an environment variable.

import { includesControlCharacter, utf8Length } from "../text/storedText";
import type { ConnectionConfig, CredentialSources, SecretKey, SecretSource } from "../records/sourceRecords";

export const ENVIRONMENT_NAME_MESSAGE = "Enter an environment variable name such as SORVEL_DB_PASSWORD.";
export const ONEPASSWORD_REFERENCE_MESSAGE = "Paste a 1Password secret reference such as op://vault/item/password.";

// The same limits the native side enforces, counted in UTF-8 bytes as it counts them.
export const MAX_ENVIRONMENT_NAME_BYTES = 256;
export const MAX_REFERENCE_BYTES = 4096;
export const MAX_ACCOUNT_BYTES = 256;

const ENVIRONMENT_NAME = /^[A-Za-z_][A-Za-z0-9_]{0,255}$/;
const REFERENCE_FORBIDDEN = /[?#\\]/;
const REFERENCE_SCHEME = "op://";

export function isValidOnepasswordReference(reference: string): boolean {
  if (utf8Length(reference) > MAX_REFERENCE_BYTES || includesControlCharacter(reference) || REFERENCE_FORBIDDEN.test(reference)) return false;
  if (!reference.startsWith(REFERENCE_SCHEME)) return false;
  const parts = reference.slice(REFERENCE_SCHEME.length).split("/");
  return (parts.length === 3 || parts.length === 4) && parts.every((part) => part.trim() !== "");
}

/** Why a source cannot be used, or null. */
export function secretSourceError(source: SecretSource): string | null {
  if (source.provider === "environment") return ENVIRONMENT_NAME.test(source.variable) ? null : ENVIRONMENT_NAME_MESSAGE;
  const accountValid = utf8Length(source.account) <= MAX_ACCOUNT_BYTES && !includesControlCharacter(source.account);
  return isValidOnepasswordReference(source.reference) && accountValid ? null : ONEPASSWORD_REFERENCE_MESSAGE;
}

export type SourceChoice = "keyring" | "onepassword" | "environment";

/** The source a choice in the list starts with. */
export function sourceForChoice(choice: SourceChoice): SecretSource | null {
  if (choice === "onepassword") return { provider: "onepassword", reference: "", account: "" };
  if (choice === "environment") return { provider: "environment", variable: "" };
  return null;
}

export function choiceOf(source: SecretSource | null | undefined): SourceChoice {
  return source ? source.provider : "keyring";
}

export const SECRET_KEYS: readonly SecretKey[] = ["databasePassword", "sshPassword", "sshPassphrase"];

/** The sources with one changed; none when nothing is left. */
export function withSecretSource(
  sources: CredentialSources | null | undefined,
  key: SecretKey,
  source: SecretSource | null,
): CredentialSources | null {
  const next: CredentialSources = { ...(sources ?? {}) };
  if (source) next[key] = source;
  else delete next[key];
  return SECRET_KEYS.some((name) => next[name]) ? next : null;
}

/** The sources a configuration sets, in the order the form checks them. */
export function linkedSources(config: Pick<ConnectionConfig, "credentialSources">): Array<[SecretKey, SecretSource]> {
  const sources = config.credentialSources;
  if (!sources) return [];
  return SECRET_KEYS.flatMap((key) => (sources[key] ? [[key, sources[key] as SecretSource] as [SecretKey, SecretSource]] : []));
}
