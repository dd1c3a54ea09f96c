// The Database Explorer's data sources, their catalogs and their grouping by server.
import type { SchemaInfo } from "../sql/catalog";

/** What the explorer reads of a project's data source (`ImportedSource`). */
export interface ExplorerDataSource {
  id: string;
  config: {
    name: string;
    host: string;
    port: number;
    database: string;
    user: string;
    ssh?: { enabled: boolean; host: string; port: number } | null;
  };
}

/** The console's live connection, as far as the explorer shows it. */
export interface ExplorerConnection {
  name: string;
  database: string;
}

export interface ExplorerSource {
  id: string;
  key: string;
  name: string;
  database: string;
  active: boolean;
  source: ExplorerDataSource | null;
}

/** The id of the explorer source of a console connected without a data source of the project. */
export const SESSION_SOURCE_ID = "session";

export function sourceKey(id: string): string {
  return `source:${id}`;
}

/**
 * The project's data sources in project order; the console's connected one
 * carries the live connection's name, and a connection without a data source
 * of the project becomes the "session" source.
 */
export function explorerSources(
  profiles: readonly ExplorerDataSource[],
  connection: ExplorerConnection | null,
  connectedProfileId: string | null,
): ExplorerSource[] {
  const connectedKnown = connection !== null && connectedProfileId !== null && profiles.some((p) => p.id === connectedProfileId);
  const sources = profiles.map((profile): ExplorerSource => {
    const active = connectedKnown && profile.id === connectedProfileId;
    return {
      id: profile.id,
      key: sourceKey(profile.id),
      name: active && connection ? connection.name : profile.config.name,
      database: profile.config.database,
      active,
      source: profile,
    };
  });
  if (connection && !connectedKnown) {
    sources.push({
      id: SESSION_SOURCE_ID,
      key: sourceKey(SESSION_SOURCE_ID),
      name: connection.name,
      database: connection.database,
      active: true,
      source: null,
    });
  }
  return sources;
}

/** The window's loaded catalogs plus the console's own, under its data source or "session". */
export function explorerCatalogs(
  loaded: Readonly<Record<string, SchemaInfo | undefined>>,
  consoleCatalog: SchemaInfo | null,
  connectedProfileId: string | null,
): Record<string, SchemaInfo> {
  const catalogs: Record<string, SchemaInfo> = {};
  for (const [id, schema] of Object.entries(loaded)) if (schema) catalogs[id] = schema;
  if (consoleCatalog) {
    const id = connectedProfileId ?? SESSION_SOURCE_ID;
    if (!catalogs[id]) catalogs[id] = consoleCatalog;
  }
  return catalogs;
}

export interface ServerGroup {
  /** "server:" followed by the server id. */
  key: string;
  name: string;
  host: string;
  members: ExplorerSource[];
  /** Source id to the label the member shows inside the group. */
  labels: Map<string, string>;
}

/** One entry of the explorer's source order: a lone source or a server group. */
export type SourceEntry = { kind: "source"; source: ExplorerSource } | { kind: "group"; group: ServerGroup };

function serverIdentity(source: ExplorerDataSource): { id: string; host: string } {
  const { host, port, ssh } = source.config;
  const tunnel = ssh?.enabled ? `@${ssh.host}:${ssh.port}` : "";
  return { id: `${host}:${port}${tunnel}`, host: ssh?.enabled ? ssh.host : host };
}

function words(name: string): string[] {
  return name.trim().split(/\s+/).filter(Boolean);
}

/** The longest run of leading words shared by every name, compared without case. */
function commonLeadingWords(names: readonly string[]): string {
  const split = names.map(words);
  const first = split[0] ?? [];
  let count = 0;
  while (count < first.length && split.every((w) => w[count]?.toLowerCase() === first[count].toLowerCase())) count++;
  return first.slice(0, count).join(" ");
}

function memberLabels(members: readonly ExplorerSource[]): Map<string, string> {
  const labels = new Map<string, string>();
  for (const member of members) {
    const sameDatabase = members.filter((other) => other.database === member.database);
    if (sameDatabase.length === 1) {
      labels.set(member.id, member.database);
      continue;
    }
    const user = member.source?.config.user ?? "";
    const sameUser = sameDatabase.filter((other) => (other.source?.config.user ?? "") === user);
    labels.set(member.id, sameUser.length === 1 ? `${member.database} (${user})` : member.name);
  }
  return labels;
}

/**
 * The sources in display order: with grouping on, sources sharing a server
 * (two or more) form a group at the position of its first member.
 */
export function groupSources(sources: readonly ExplorerSource[], byServer: boolean): SourceEntry[] {
  if (!byServer) return sources.map((source) => ({ kind: "source", source }));
  const byId = new Map<string, { host: string; members: ExplorerSource[] }>();
  for (const source of sources) {
    if (!source.source) continue;
    const server = serverIdentity(source.source);
    const entry = byId.get(server.id);
    if (entry) entry.members.push(source);
    else byId.set(server.id, { host: server.host, members: [source] });
  }
  const entries: SourceEntry[] = [];
  const placed = new Set<string>();
  for (const source of sources) {
    const serverId = source.source ? serverIdentity(source.source).id : null;
    const server = serverId === null ? undefined : byId.get(serverId);
    if (!server || server.members.length < 2) {
      entries.push({ kind: "source", source });
      continue;
    }
    if (placed.has(serverId!)) continue;
    placed.add(serverId!);
    const name = commonLeadingWords(server.members.map((member) => member.name)) || server.host;
    entries.push({
      kind: "group",
      group: { key: `server:${serverId}`, name, host: server.host, members: server.members, labels: memberLabels(server.members) },
    });
  }
  return entries;
}
