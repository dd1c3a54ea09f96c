// The explorer's expansion sets and view options, and their per-project stored forms.
import { storageGet, storageSet, type KeyValueStorage } from "../preferences/storage";

/** Which nodes are open; each set is replaced, never changed in place. */
export interface ExpansionState {
  /** Expanded source ids, plus "closed:" and the key of each collapsed server group. */
  sources: ReadonlySet<string>;
  /** Source ids whose database row is expanded. */
  databases: ReadonlySet<string>;
  /** Source id, ":" and schema name. */
  schemas: ReadonlySet<string>;
  /** Source id, ":", schema name, ":" and folder id. */
  folders: ReadonlySet<string>;
  /** Table row keys. */
  tables: ReadonlySet<string>;
  /** Sources whose catalog was seen once. */
  initialized: ReadonlySet<string>;
  /** The selected key followed by its ancestors' keys. */
  selection: readonly string[];
}

export interface StoredTreeState extends ExpansionState {
  scrollTop: number;
}

export interface ViewOptions {
  /** Group schema objects into folders. */
  groups: boolean;
  columnTypes: boolean;
  toolbar: boolean;
  /** Group data sources by server. */
  servers: boolean;
}

export const TREE_STATE_PREFIX = "sorvel.explorer.tree.v1:";
export const VIEW_OPTIONS_PREFIX = "sorvel.explorer.view.v1:";
/** Longest entry kept in a stored set. */
export const MAX_STORED_KEY_LENGTH = 8_192;
/** Most entries kept per stored set. */
export const MAX_STORED_KEYS = 100_000;

const SET_NAMES = ["sources", "databases", "schemas", "folders", "tables", "initialized"] as const;

export function emptyExpansion(): ExpansionState {
  return {
    sources: new Set(),
    databases: new Set(),
    schemas: new Set(),
    folders: new Set(),
    tables: new Set(),
    initialized: new Set(),
    selection: [],
  };
}

export const DEFAULT_VIEW_OPTIONS: ViewOptions = Object.freeze({ groups: true, columnTypes: true, toolbar: true, servers: true });

export function schemaExpansionKey(sourceId: string, schema: string): string {
  return `${sourceId}:${schema}`;
}

export function folderExpansionKey(sourceId: string, schema: string, folder: string): string {
  return `${sourceId}:${schema}:${folder}`;
}

export function closedGroupKey(serverKey: string): string {
  return `closed:${serverKey}`;
}

/** Distinct strings of bounded length, at most the stored limit; anything else is dropped. */
function storedKeys(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  const kept = new Set<string>();
  for (const entry of value) {
    if (kept.size >= MAX_STORED_KEYS) break;
    if (typeof entry === "string" && entry.length <= MAX_STORED_KEY_LENGTH) kept.add(entry);
  }
  return [...kept];
}

export function parseTreeState(text: string | null): StoredTreeState {
  let value: unknown = null;
  try {
    value = text === null ? null : JSON.parse(text);
  } catch {
    value = null;
  }
  const record = value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  const state = emptyExpansion() as { -readonly [K in keyof ExpansionState]: ExpansionState[K] };
  for (const name of SET_NAMES) state[name] = new Set(storedKeys(record[name]));
  state.selection = storedKeys(record.selection);
  const scroll = record.scrollTop;
  return { ...state, scrollTop: typeof scroll === "number" && Number.isFinite(scroll) && scroll >= 0 ? scroll : 0 };
}

export function serializeTreeState(state: StoredTreeState): string {
  const out: Record<string, unknown> = {};
  for (const name of SET_NAMES) out[name] = [...state[name]].slice(0, MAX_STORED_KEYS);
  out.selection = state.selection.slice(0, MAX_STORED_KEYS);
  out.scrollTop = Number.isFinite(state.scrollTop) && state.scrollTop >= 0 ? state.scrollTop : 0;
  return JSON.stringify(out);
}

export function loadTreeState(storage: KeyValueStorage, projectId: string): StoredTreeState {
  return parseTreeState(storageGet(TREE_STATE_PREFIX + projectId, storage));
}

/** Writes the tree state; a storage that refuses is ignored. */
export function saveTreeState(storage: KeyValueStorage, projectId: string, state: StoredTreeState): void {
  storageSet(TREE_STATE_PREFIX + projectId, serializeTreeState(state), storage);
}

export function parseViewOptions(text: string | null): ViewOptions {
  let value: unknown = null;
  try {
    value = text === null ? null : JSON.parse(text);
  } catch {
    value = null;
  }
  const record = value !== null && typeof value === "object" ? (value as Record<string, unknown>) : {};
  return {
    groups: record.groups !== false,
    columnTypes: record.columnTypes !== false,
    toolbar: record.toolbar !== false,
    servers: record.servers !== false,
  };
}

export function loadViewOptions(storage: KeyValueStorage, projectId: string): ViewOptions {
  return parseViewOptions(storageGet(VIEW_OPTIONS_PREFIX + projectId, storage));
}

export function saveViewOptions(storage: KeyValueStorage, projectId: string, options: ViewOptions): void {
  storageSet(VIEW_OPTIONS_PREFIX + projectId, JSON.stringify(options), storage);
}

/** A copy of a set with entries added or removed. */
export function withKeys(set: ReadonlySet<string>, add: Iterable<string>, remove: Iterable<string> = []): ReadonlySet<string> {
  const next = new Set(set);
  for (const key of remove) next.delete(key);
  for (const key of add) next.add(key);
  return next;
}

export function toggled(set: ReadonlySet<string>, key: string, on: boolean): ReadonlySet<string> {
  if (set.has(key) === on) return set;
  return on ? withKeys(set, [key]) : withKeys(set, [], [key]);
}
