// Small rules about data-source settings: a new source, reading a connection URL, and failures as sentences.

import type { AppErrorRecord } from "../bridge/callCommand";
import type { ChannelBinding, ConnectionConfig, ImportedSource, TlsMode } from "./sourceRecords";
import { messageOf } from "../text/errorMessage";

/** The settings of a new data source. */
export function newSourceConfig(): ConnectionConfig {
  return { name: "", host: "localhost", port: 5432, database: "postgres", user: "postgres", password: "", tls: "prefer" };
}

export interface TransactionState {
  state: "idle" | "transaction" | "failed";
  gridPending: boolean;
  connectionLost?: boolean;
}

/** The transaction state of a console that was reset. */
export const IDLE_TRANSACTION: TransactionState = Object.freeze({ state: "idle", gridPending: false });

export const URL_SCHEME_MESSAGE = "Use a postgres:// or postgresql:// connection URL.";
export const URL_PARTS_MESSAGE = "The URL needs a host, username, and database name.";
export const SSLMODE_MESSAGE = "Use sslmode disable, prefer, require, verify-ca, or verify-full.";
export const CHANNEL_BINDING_MESSAGE = "Use channel_binding disable, prefer, or require.";
const MALFORMED_URL_MESSAGE = "Enter a complete connection URL.";

const SSL_MODES: Record<string, TlsMode> = {
  disable: "disable",
  prefer: "prefer",
  require: "require",
  "verify-ca": "verifyca",
  "verify-full": "verify",
};
const CHANNEL_BINDINGS: readonly ChannelBinding[] = ["disable", "prefer", "require"];
// Loopback hosts default to no TLS; every other host to full verification.
const LOOPBACK_HOSTS = new Set(["localhost", "127.0.0.1", "[::1]"]);

export type ParsedConnectionUrl = Pick<
  ConnectionConfig,
  "name" | "host" | "port" | "database" | "user" | "password" | "tls" | "searchPath" | "sslRootCert" | "channelBinding"
>;

export type UrlReading = { ok: true; value: ParsedConnectionUrl; url: URL } | { ok: false; error: string };

function fail(error: string): UrlReading {
  return { ok: false, error };
}

/** Reads a postgres:// URL into connection settings. */
export function parseConnectionUrl(text: string): UrlReading {
  let url: URL;
  try {
    url = new URL(text.trim());
  } catch (error) {
    return fail(messageOf(error, MALFORMED_URL_MESSAGE));
  }
  if (url.protocol !== "postgres:" && url.protocol !== "postgresql:") return fail(URL_SCHEME_MESSAGE);
  if (!url.hostname || !url.username || url.pathname.length < 2 || !url.pathname.startsWith("/")) {
    return fail(URL_PARTS_MESSAGE);
  }
  const sslmode = url.searchParams.get("sslmode");
  if (sslmode !== null && !Object.hasOwn(SSL_MODES, sslmode)) return fail(SSLMODE_MESSAGE);
  const channelBinding = url.searchParams.get("channel_binding");
  if (channelBinding !== null && !CHANNEL_BINDINGS.includes(channelBinding as ChannelBinding)) {
    return fail(CHANNEL_BINDING_MESSAGE);
  }
  let database: string, user: string, password: string;
  try {
    database = decodeURIComponent(url.pathname.slice(1));
    user = decodeURIComponent(url.username);
    password = decodeURIComponent(url.password);
  } catch (error) {
    return fail(messageOf(error, MALFORMED_URL_MESSAGE));
  }
  const host = url.hostname.startsWith("[") && url.hostname.endsWith("]") ? url.hostname.slice(1, -1) : url.hostname;
  const value: ParsedConnectionUrl = {
    name: database,
    host,
    port: url.port ? Number(url.port) : 5432,
    database,
    user,
    password,
    tls: sslmode !== null ? SSL_MODES[sslmode] : LOOPBACK_HOSTS.has(url.hostname.toLowerCase()) ? "disable" : "verify",
  };
  const searchPath = url.searchParams.get("currentSchema");
  if (searchPath !== null) value.searchPath = searchPath;
  const sslRootCert = url.searchParams.get("sslrootcert");
  if (sslRootCert !== null) value.sslRootCert = sslRootCert;
  if (channelBinding !== null) value.channelBinding = channelBinding as ChannelBinding;
  return { ok: true, value, url };
}

const SQLSTATE = /^[A-Z0-9]{5}$/;

export const LINKED_PASSWORD_GUIDANCE =
  "The linked credential source supplied this connection’s database password. Check its reference and current value, or change Password source in Data Sources.";
export const SUPPLIED_PASSWORD_GUIDANCE =
  "A database password was supplied for this attempt. Check Host, Port, Database and User against your database settings, and confirm the current database password. An SSH password is separate.";
export const NO_PASSWORD_GUIDANCE =
  "No database password was supplied for this attempt. Enter the database password in General, choose a linked password source, or use Import saved passwords from DataGrip for an imported data source. An SSH password is separate.";

function joined(parts: Array<string | undefined | null>): string {
  return parts.filter((part): part is string => Boolean(part)).join(" ");
}

/** The sentence shown for a connection or catalog failure. */
export function connectionErrorText(error: AppErrorRecord, config: ConnectionConfig | null | undefined): string {
  const code = error.code ? (SQLSTATE.test(error.code) ? `SQLSTATE ${error.code}` : error.code) : "";
  let guidance = "";
  if (error.code === "28P01") {
    if (config?.credentialSources?.databasePassword) guidance = LINKED_PASSWORD_GUIDANCE;
    else if (config?.password) guidance = SUPPLIED_PASSWORD_GUIDANCE;
    else guidance = NO_PASSWORD_GUIDANCE;
  }
  return joined([error.message, code, error.detail, error.hint, guidance]);
}

/** The sentence shown for other failures. */
export function errorText(error: AppErrorRecord): string {
  return joined([error.message, error.code ? `(${error.code})` : "", error.detail, error.hint]);
}

export const BLOCKING_PREFIX = "Blocking:";

/** An imported source that must be reviewed before it may be used. */
export function isBlockingImportedSource(source: Pick<ImportedSource, "sshImportState" | "warnings">): boolean {
  return source.sshImportState === "unresolved" || (source.warnings ?? []).some((warning) => warning.startsWith(BLOCKING_PREFIX));
}
