// Quick connect's rules: the hosted PostgreSQL services, their poolers and private addresses, and reading a pasted connection string.

import {
  CHANNEL_BINDING_MESSAGE,
  SSLMODE_MESSAGE,
  URL_PARTS_MESSAGE,
  URL_SCHEME_MESSAGE,
  parseConnectionUrl,
} from "../records/connectionSettings";
import type { ConnectionConfig, SshConfig } from "../records/sourceRecords";

export type ProviderId = "postgresql" | "supabase" | "neon" | "railway";

export interface HostedProvider {
  id: ProviderId;
  name: string;
  mark: string;
  instruction: string;
  example: string;
}

export const PROVIDERS: readonly HostedProvider[] = [
  {
    id: "postgresql",
    name: "PostgreSQL",
    mark: "PG",
    instruction: "Paste a PostgreSQL connection string, or enter the connection details below.",
    example: "postgresql://user:password@db.example.com:5432/postgres?sslmode=require",
  },
  {
    id: "supabase",
    name: "Supabase",
    mark: "S",
    instruction:
      "In your Supabase project, open Connect and copy the URI for Direct connection. On an IPv4-only network, choose Session pooler instead. Use your database password, not an API key.",
    example: "postgresql://postgres:[YOUR-PASSWORD]@db.abcdefghijklmnop.supabase.co:5432/postgres",
  },
  {
    id: "neon",
    name: "Neon",
    mark: "N",
    instruction:
      "In the Neon console, open Connect, choose your branch, database and role, then turn Connection pooling off. Copy the connection string.",
    example: "postgresql://neondb_owner:<password>@ep-cool-name-123456.eu-central-1.aws.neon.tech/neondb?sslmode=require",
  },
  {
    id: "railway",
    name: "Railway",
    mark: "R",
    instruction:
      "Open your Railway PostgreSQL service and copy DATABASE_PUBLIC_URL. The private DATABASE_URL is only reachable inside Railway.",
    example: "postgresql://postgres:${PGPASSWORD}@shuttle.proxy.rlwy.net:12345/railway",
  },
];

export function providerById(id: ProviderId): HostedProvider {
  return PROVIDERS.find((provider) => provider.id === id) ?? PROVIDERS[0];
}

// The host-name endings each service hands out.
const SUPABASE_SUFFIXES = [".supabase.co", ".pooler.supabase.com"];
const NEON_SUFFIXES = [".neon.tech"];
const RAILWAY_PUBLIC_SUFFIXES = [".proxy.rlwy.net"];
const RAILWAY_PRIVATE_SUFFIXES = [".railway.internal"];

const endsWithAny = (host: string, suffixes: readonly string[]) => suffixes.some((suffix) => host.endsWith(suffix));
const normalHost = (host: string) => host.trim().toLowerCase();

export function isRailwayPrivateHost(host: string): boolean {
  return endsWithAny(normalHost(host), RAILWAY_PRIVATE_SUFFIXES);
}

/** The hosted service a host belongs to, or "postgresql". */
export function providerForHost(host: string): ProviderId {
  const name = normalHost(host);
  if (endsWithAny(name, SUPABASE_SUFFIXES)) return "supabase";
  if (endsWithAny(name, NEON_SUFFIXES)) return "neon";
  if (endsWithAny(name, RAILWAY_PUBLIC_SUFFIXES) || endsWithAny(name, RAILWAY_PRIVATE_SUFFIXES)) return "railway";
  return "postgresql";
}

export const SUPABASE_POOLER_MESSAGE =
  "This is a Supabase transaction pooler. In Supabase → Connect, copy the Direct connection or Session pooler URI on port 5432. Sorvel needs a persistent database session.";
export const NEON_POOLER_MESSAGE =
  "This is a Neon transaction pooler. In Neon → Connect, turn Connection pooling off and copy the direct connection string. Sorvel needs a persistent database session.";
export const RAILWAY_PRIVATE_MESSAGE =
  "This Railway address is private. Copy DATABASE_PUBLIC_URL from your PostgreSQL service to connect from this computer, or configure an SSH tunnel into its network.";

const SUPABASE_TRANSACTION_POOLER_PORT = 6543;

/** Why a hosted address cannot carry a persistent session, or nothing. */
export function hostedPoolerHint(config: Pick<ConnectionConfig, "host" | "port" | "ssh">): string | null {
  const provider = providerForHost(config.host);
  if (provider === "supabase" && Number(config.port) === SUPABASE_TRANSACTION_POOLER_PORT) return SUPABASE_POOLER_MESSAGE;
  if (provider === "neon" && normalHost(config.host).split(".")[0].endsWith("-pooler")) return NEON_POOLER_MESSAGE;
  if (isRailwayPrivateHost(config.host) && !config.ssh?.enabled) return RAILWAY_PRIVATE_MESSAGE;
  return null;
}

export const PASTE_MESSAGE =
  "Paste a complete postgres:// or postgresql:// connection string with a host, user and database. Encode special characters in a password, or leave it out and enter it below.";
export const UNSUPPORTED_OPTIONS_MESSAGE =
  "This connection string includes unsupported options. Use a plain PostgreSQL URI with sslmode, sslrootcert, currentSchema or channel_binding, or enter the settings manually.";
export const CHECK_STRING_MESSAGE = "Check the connection string. Encode special characters in the database name and password.";

const READER_SENTENCES = new Set([URL_SCHEME_MESSAGE, URL_PARTS_MESSAGE, SSLMODE_MESSAGE, CHANNEL_BINDING_MESSAGE]);
const SUPPORTED_PARAMETERS = new Set(["sslmode", "sslrootcert", "currentSchema", "channel_binding"]);
const MAX_PORT = 65535;

// What people paste around a URL: a psql command, a shell assignment, quotation marks.
const PSQL_PREFIX = /^psql\s+/;
const ASSIGNMENT_PREFIX = /^(?:export\s+)?(?:DATABASE_URL|DATABASE_PUBLIC_URL)\s*=\s*/;
// A password that only stands for the real one: [YOUR-PASSWORD], [DB_PASSWORD], <your password>, ${PGPASSWORD}.
const PASSWORD_PLACEHOLDERS = [
  /^\[(?:YOUR[-_ ]?)?(?:DB[-_ ]?)?PASSWORD\]$/i,
  /^<(?:YOUR[-_ ]?)?PASSWORD>$/i,
  /^\$\{[A-Za-z_][A-Za-z0-9_]*\}$/,
];

export function isPasswordPlaceholder(password: string): boolean {
  return PASSWORD_PLACEHOLDERS.some((pattern) => pattern.test(password));
}

function unwrap(text: string): string {
  let value = text.trim().replace(PSQL_PREFIX, "").replace(ASSIGNMENT_PREFIX, "").trim();
  const first = value[0];
  if (value.length >= 2 && (first === '"' || first === "'") && value.endsWith(first)) value = value.slice(1, -1);
  return value;
}

export interface ConnectionStringReading {
  config: Partial<ConnectionConfig> & Pick<ConnectionConfig, "name" | "host" | "port" | "database" | "user" | "password" | "tls">;
  provider: ProviderId;
  passwordNeeded: boolean;
}

/** Reads a pasted connection string, or answers the sentence that says what to fix. */
export function readConnectionString(
  text: string,
  chosen: ProviderId,
  ssh: SshConfig | null | undefined,
): { ok: true; value: ConnectionStringReading } | { ok: false; error: string } {
  const parsed = parseConnectionUrl(unwrap(text));
  // The reader's own sentences name the fix; text that is no URL at all gets the paste hint.
  if (!parsed.ok) return { ok: false, error: READER_SENTENCES.has(parsed.error) ? parsed.error : PASTE_MESSAGE };
  const { value, url } = parsed;
  const hint = hostedPoolerHint({ host: value.host, port: value.port, ssh });
  if (hint) return { ok: false, error: hint };
  for (const name of url.searchParams.keys()) {
    if (!SUPPORTED_PARAMETERS.has(name)) return { ok: false, error: UNSUPPORTED_OPTIONS_MESSAGE };
  }
  if (url.href.includes("#") || value.database.includes("/") || !Number.isInteger(value.port) || value.port < 1 || value.port > MAX_PORT) {
    return { ok: false, error: CHECK_STRING_MESSAGE };
  }
  const byHost = providerForHost(value.host);
  const provider = byHost === "postgresql" ? chosen : byHost;
  const config = { ...value };
  if (isPasswordPlaceholder(config.password)) config.password = "";
  if (provider !== "postgresql") config.name = `${providerById(provider).name} · ${config.database}`;
  return { ok: true, value: { config, provider, passwordNeeded: config.password === "" } };
}
