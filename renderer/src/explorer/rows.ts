// The Database Explorer's visible rows, built from its sources, catalogs, expansion and search text.
import type { ColumnInfo, DatabaseTypeInfo, RoutineInfo, SchemaInfo, TableInfo } from "../sql/catalog";
import { schemaDetailsLoaded } from "../sql/partialCatalog";
import { quotedPath, quoteIdentifier } from "../sql/quote";
import { groupSources, type ExplorerSource, type ServerGroup } from "./sources";
import { closedGroupKey, folderExpansionKey, schemaExpansionKey, type ExpansionState, type ViewOptions } from "./treeState";
import { lastAtOrBefore } from "../common/sortedSearch";

export type ExplorerRowKind = "server" | "source" | "database" | "schema" | "folder" | "table" | "column" | "routine" | "type";
export type RelationFolder = "tables" | "views" | "materialized";
export type FolderId = RelationFolder | "routines" | "types";

export type RowActivation =
  | { kind: "open"; schema: string; table: string }
  | { kind: "insert"; text: string };

export interface ExplorerRow {
  key: string;
  sourceId: string;
  parent: string | null;
  depth: number;
  label: string;
  kind: ExplorerRowKind;
  schema?: string;
  folder?: FolderId;
  table?: TableInfo;
  column?: ColumnInfo;
  routine?: RoutineInfo;
  type?: DatabaseTypeInfo;
  /** Server: host; column: data type; routine: argument list; type: type kind. */
  detail?: string;
  count?: string;
  active: boolean;
  loading: boolean;
  expanded: boolean;
  expandable: boolean;
  /** A source row inside a server group. */
  grouped: boolean;
  primaryKey: boolean;
  /** The source of source rows (and of every row, for the menus). */
  source: ExplorerSource;
  activation: RowActivation | null;
}

export interface RowInput {
  sources: readonly ExplorerSource[];
  catalogs: Readonly<Record<string, SchemaInfo | undefined>>;
  expansion: ExpansionState;
  options: ViewOptions;
  /** The search text as typed; only while the search field is shown. */
  search: string;
  loadingSources: ReadonlySet<string>;
  /** Table row keys whose details load. */
  loadingTables: ReadonlySet<string>;
  /** Schema expansion keys whose details load. */
  loadingSchemas: ReadonlySet<string>;
}

export const FOLDER_LABELS: Readonly<Record<FolderId, string>> = {
  tables: "tables",
  views: "views",
  materialized: "materialized views",
  routines: "routines",
  types: "types",
};

/** The count a folder shows while its schema's details are not loaded. */
export const UNLOADED_COUNT = "…";

export function databaseKey(sourceKey: string): string {
  return `${sourceKey}:database`;
}

export function schemaRowKey(databaseRowKey: string, schema: string): string {
  return `${databaseRowKey}:schema:${schema}`;
}

export function folderRowKey(schemaKey: string, folder: FolderId): string {
  return `${schemaKey}:folder:${folder}`;
}

export function tableRowKey(sourceId: string, schema: string, table: string): string {
  return `${sourceId}:table:${encodeURIComponent(JSON.stringify([schema, table]))}`;
}

export function columnRowKey(sourceId: string, schema: string, table: string, column: string): string {
  return `${sourceId}:column:${encodeURIComponent(JSON.stringify([schema, table, column]))}`;
}

export function routineRowKey(sourceId: string, schema: string, name: string, args: string): string {
  return `${sourceId}:routine:${JSON.stringify([schema, name, args])}`;
}

export function typeRowKey(sourceId: string, schema: string, name: string): string {
  return `${sourceId}:type:${JSON.stringify([schema, name])}`;
}

/** The [schema, table] of a table row key of that source, or nothing. */
export function tableOfRowKey(sourceId: string, key: string): { schema: string; name: string } | null {
  const prefix = `${sourceId}:table:`;
  if (!key.startsWith(prefix)) return null;
  try {
    const value: unknown = JSON.parse(decodeURIComponent(key.slice(prefix.length)));
    if (Array.isArray(value) && value.length === 2 && typeof value[0] === "string" && typeof value[1] === "string") {
      return { schema: value[0], name: value[1] };
    }
  } catch {
    // Not a key this build wrote.
  }
  return null;
}

/** The folder a relation of this kind belongs to. */
export function relationFolder(kind: string): RelationFolder {
  if (kind === "view") return "views";
  if (kind === "materialized view") return "materialized";
  return kind.includes("view") ? "views" : "tables";
}

interface CatalogGroups {
  schemas: string[];
  tables: Map<string, TableInfo[]>;
  routines: Map<string, RoutineInfo[]>;
  types: Map<string, DatabaseTypeInfo[]>;
}

const groupCache = new WeakMap<SchemaInfo, CatalogGroups>();

function push<T>(map: Map<string, T[]>, key: string, value: T) {
  const list = map.get(key);
  if (list) list.push(value);
  else map.set(key, [value]);
}

/** A catalog's objects by schema; its schemas are the listed ones, then those its objects name. */
export function catalogGroups(info: SchemaInfo): CatalogGroups {
  let groups = groupCache.get(info);
  if (groups) return groups;
  const schemas = new Set(info.schemas);
  groups = { schemas: [], tables: new Map(), routines: new Map(), types: new Map() };
  for (const table of info.tables) {
    schemas.add(table.schema);
    push(groups.tables, table.schema, table);
  }
  for (const routine of info.routines ?? []) {
    schemas.add(routine.schema);
    push(groups.routines, routine.schema, routine);
  }
  for (const type of info.types ?? []) {
    schemas.add(type.schema);
    push(groups.types, type.schema, type);
  }
  groups.schemas = [...schemas];
  groupCache.set(info, groups);
  return groups;
}

interface TableText {
  /** Lower-case "schema.name". */
  path: string;
  /** Each column's lower-case name, as its place in the catalog's list of distinct names. */
  names: Int32Array;
  /** Lower-case "schema.table.column" of each column, made for the first text with a dot. */
  columns: string[] | null;
  /** What the last build's matching found in the table (see ColumnMatch.found), and that matching. */
  found: readonly number[] | null;
  foundBy: ColumnMatch | null;
}

/** What the search compares in one catalog: many tables share their column names, which are matched once per text. */
interface CatalogText {
  /** Distinct lower-case column names. */
  names: string[];
  tables: Map<TableInfo, TableText>;
  /** The last search text and which names hold it. */
  filter: string;
  matches: Uint8Array;
}

const catalogTextCache = new WeakMap<SchemaInfo, CatalogText>();

interface LowerNames {
  path: string;
  columns: string[];
}

// A catalog that comes again with some details loaded keeps most of its table records: their names are lowered once.
const lowerCache = new WeakMap<TableInfo, LowerNames>();

function lowerNames(table: TableInfo): LowerNames {
  let lower = lowerCache.get(table);
  if (!lower) {
    lower = { path: `${table.schema}.${table.name}`.toLowerCase(), columns: table.columns.map((column) => column.name.toLowerCase()) };
    lowerCache.set(table, lower);
  }
  return lower;
}

function catalogText(catalog: SchemaInfo): CatalogText {
  let text = catalogTextCache.get(catalog);
  if (text) return text;
  const ids = new Map<string, number>();
  const names: string[] = [];
  const tables = new Map<TableInfo, TableText>();
  // Tables with the same column names share one list of ordinals, so that the search finds their columns once.
  const shared = new Map<string, Int32Array>();
  for (const table of catalog.tables) {
    const lower = lowerNames(table);
    const ordinals = new Int32Array(lower.columns.length);
    lower.columns.forEach((name, index) => {
      let id = ids.get(name);
      if (id === undefined) {
        id = names.length;
        ids.set(name, id);
        names.push(name);
      }
      ordinals[index] = id;
    });
    const signature = ordinals.join(",");
    let same = shared.get(signature);
    if (!same) {
      same = ordinals;
      shared.set(signature, same);
    }
    tables.set(table, { path: lower.path, names: same, columns: null, found: null, foundBy: null });
  }
  text = { names, tables, filter: "", matches: new Uint8Array(0) };
  catalogTextCache.set(catalog, text);
  return text;
}

/** Makes what the search compares in a catalog (every name in lower case) ahead of the first key. */
export function prepareSearch(catalog: SchemaInfo): void {
  catalogText(catalog);
}

/**
 * Builds the rows for a one-letter search and drops them: the search's code then runs compiled at the first key
 * instead of for the first time over every table. The letter is the first column name's, so that the build walks
 * tables whose paths do not hold it and picks among their columns, as most first keys do. Leaves no trace but caches.
 */
export function rehearseSearch(input: RowInput): void {
  let letter = "";
  for (const catalog of Object.values(input.catalogs)) {
    letter = catalog?.tables.find((table) => table.columns.length > 0)?.columns[0].name.charAt(0).toLowerCase() ?? "";
    if (letter) break;
  }
  if (letter) new RowBuilder({ ...input, search: letter }, letter).build();
}

/** Which of the catalog's distinct column names hold the text (1) or not (0). */
function nameMatches(text: CatalogText, filter: string): Uint8Array {
  if (text.filter !== filter || text.matches.length !== text.names.length) {
    text.matches = Uint8Array.from(text.names, (name) => (name.includes(filter) ? 1 : 0));
    text.filter = filter;
  }
  return text.matches;
}

/** Which columns a search text finds in a table (and whether the table's own path holds it). */
class ColumnMatch {
  /** Set while the text holds no dot: then "schema.table.column" holds it only where the path or the name does. */
  private readonly byName: Uint8Array | null;
  /** The columns found, by list of column names (without a dot) or by table. */
  private readonly picks = new Map<Int32Array | TableText, readonly number[]>();
  constructor(private readonly catalog: CatalogText, private readonly tests: TextTests) {
    const filter = tests.filter;
    this.byName = filter.includes(".") ? null : nameMatches(catalog, filter);
    if (this.byName) catalog.names.forEach((name, id) => tests.note(name, this.byName![id] === 1));
  }

  text(table: TableInfo): TableText {
    return this.catalog.tables.get(table)!;
  }

  path(text: TableText): boolean {
    return this.tests.lowerHolds(text.path);
  }

  /** Whether the column's "schema.table.column" holds the text, for a table whose path does not. */
  column(table: TableInfo, text: TableText, index: number): boolean {
    if (this.byName) return this.byName[text.names[index]] === 1;
    text.columns ??= lowerNames(table).columns.map((name) => `${text.path}.${name}`);
    return this.tests.lowerHolds(text.columns[index]);
  }

  /** Nothing when the table's path holds the text, else the places of the columns that do; found once per build. */
  found(table: TableInfo, text: TableText): readonly number[] | null {
    if (text.foundBy !== this) {
      text.found = this.path(text) ? null : this.columns(table, text);
      text.foundBy = this;
    }
    return text.found;
  }

  /**
   * The places of the columns whose "schema.table.column" holds the text, for a table whose path does not: found
   * once per list of column names while the text has no dot, once per table otherwise.
   */
  columns(table: TableInfo, text: TableText): readonly number[] {
    const key = this.byName ? text.names : text;
    let picks = this.picks.get(key);
    if (!picks) {
      const found: number[] = [];
      for (let index = 0; index < text.names.length; index++) if (this.column(table, text, index)) found.push(index);
      picks = found;
      this.picks.set(key, picks);
    }
    return picks;
  }
}

interface TableKeys {
  sourceId: string;
  table: string;
  columns: string[];
  inserts: RowActivation[];
}

const keyCache = new WeakMap<TableInfo, TableKeys>();

/** The row keys of a table and its columns, made once per catalog record and source. */
function tableKeys(sourceId: string, table: TableInfo): TableKeys {
  let keys = keyCache.get(table);
  if (!keys || keys.sourceId !== sourceId) {
    keys = {
      sourceId,
      table: tableRowKey(sourceId, table.schema, table.name),
      columns: table.columns.map((column) => columnRowKey(sourceId, table.schema, table.name, column.name)),
      inserts: table.columns.map((column) => ({ kind: "insert", text: quoteIdentifier(column.name) })),
    };
    keyCache.set(table, keys);
  }
  return keys;
}

/**
 * The search's comparisons in one build, in the order made. The build takes its course from their answers alone,
 * so a build for another text whose answers to the same comparisons are all the same makes the same rows.
 */
class TextTests {
  readonly texts: string[] = [];
  readonly held: boolean[] = [];
  constructor(readonly filter: string) {}

  /** Whether the text, in lower case, holds the search text. */
  holds(text: string): boolean {
    return this.lowerHolds(text.toLowerCase());
  }

  lowerHolds(lower: string): boolean {
    const held = lower.includes(this.filter);
    this.note(lower, held);
    return held;
  }

  /** A comparison made elsewhere. */
  note(lower: string, held: boolean) {
    this.texts.push(lower);
    this.held.push(held);
  }

  /** Whether another search text answers every comparison of this build the same. */
  sameFor(filter: string): boolean {
    // A dot changes how columns are compared (by name alone or by their whole path).
    if (filter === "" || this.filter === "" || filter.includes(".") !== this.filter.includes(".")) return false;
    const { texts, held } = this;
    for (let i = 0; i < texts.length; i++) if (texts[i].includes(filter) !== held[i]) return false;
    return true;
  }
}

interface TableRows {
  source: ExplorerSource;
  parent: string;
  depth: number;
  closed: ExplorerRow;
  open: ExplorerRow;
  /** Every column's row, made when first shown. */
  columns: ExplorerRow[] | null;
  /** Whether the table is open in the expansion set `openIn` (the last one asked). */
  openIn: ReadonlySet<string> | null;
  opened: boolean;
}

// Rows hold nothing that depends on their place in the list, so a build reuses the table and column rows of an
// earlier one: a keystroke in the search over 100,000 rows allocates (and later collects) almost nothing.
const rowCache = new WeakMap<TableInfo, TableRows>();

function tableRows(source: ExplorerSource, table: TableInfo, parent: string, depth: number): TableRows {
  let cached = rowCache.get(table);
  if (!cached || cached.source !== source || cached.parent !== parent || cached.depth !== depth) {
    const row: ExplorerRow = {
      key: tableKeys(source.id, table).table, sourceId: source.id, parent, depth, label: table.name, kind: "table", schema: table.schema,
      table, active: false, loading: false, expanded: false, expandable: true, grouped: false, primaryKey: false, source,
      activation: { kind: "open", schema: table.schema, table: table.name },
    };
    cached = { source, parent, depth, closed: row, open: { ...row, expanded: true }, columns: null, openIn: null, opened: false };
    rowCache.set(table, cached);
  }
  return cached;
}

function columnRows(source: ExplorerSource, table: TableInfo, cached: TableRows): ExplorerRow[] {
  if (cached.columns) return cached.columns;
  const keys = tableKeys(source.id, table);
  const parent = keys.table;
  const depth = cached.depth + 1;
  cached.columns = table.columns.map((column, index) => ({
    key: keys.columns[index], sourceId: source.id, parent, depth, label: column.name, kind: "column", schema: table.schema, table, column,
    detail: column.dataType, active: false, loading: false, expanded: false, expandable: false, grouped: false,
    primaryKey: column.primaryKey === true, source, activation: keys.inserts[index],
  }));
  return cached.columns;
}

/** Rows in tree order as a reader sees them: an array, or a build's row list. */
export interface RowSequence {
  readonly length: number;
  /** The row at a place from 0 to length - 1; nothing elsewhere. */
  at(index: number): ExplorerRow | undefined;
}

/**
 * The visible rows in tree order, held as spans: runs of single rows (servers to tables) and, for each open table,
 * its column rows (all of them, or the places of those the search finds). A build costs what its tables and folders
 * cost, not what their 100,000 columns would; a row is looked up by its place when it is drawn or read.
 */
export class RowList implements RowSequence {
  readonly length: number;
  /** The place of each span's first row; one more entry holds the length. */
  private readonly starts: Int32Array;
  /** Place among siblings and their number, of each single row (by its place in `singles`). */
  private readonly singlePosition: Int32Array;
  private readonly singleSetSize: Int32Array;
  /** The span of the last lookup: rows are mostly read in order. */
  private cursor = 0;

  constructor(
    singles: readonly ExplorerRow[],
    private readonly lists: ReadonlyArray<readonly ExplorerRow[]>,
    private readonly bases: readonly number[],
    private readonly picks: ReadonlyArray<readonly number[] | null>,
    private readonly counts: readonly number[],
    /** The depth of a span of columns; -1 for a span of single rows. */
    private readonly runDepths: readonly number[],
  ) {
    const spans = counts.length;
    this.starts = new Int32Array(spans + 1);
    for (let s = 0; s < spans; s++) this.starts[s + 1] = this.starts[s] + counts[s];
    this.length = this.starts[spans];
    // A column's place is its place in its span, among as many siblings as the span holds. The single rows are
    // counted as in siblingPositions; a span of columns closes deeper levels like a row would.
    const position = new Int32Array(singles.length);
    const setSize = new Int32Array(singles.length);
    const outline = new OutlineCount(singles.length, position);
    for (let s = 0; s < spans; s++) {
      const runDepth = runDepths[s];
      if (runDepth >= 0) {
        outline.close(runDepth);
        continue;
      }
      for (let i = bases[s], end = bases[s] + counts[s]; i < end; i++) outline.place(i, singles[i].depth);
    }
    for (let s = 0; s < spans; s++) {
      if (runDepths[s] >= 0) continue;
      for (let i = bases[s], end = bases[s] + counts[s]; i < end; i++) setSize[i] = outline.siblings(i);
    }
    this.singlePosition = position;
    this.singleSetSize = setSize;
  }

  at(index: number): ExplorerRow | undefined {
    if (!(index >= 0 && index < this.length)) return undefined;
    const s = this.span(index);
    const j = index - this.starts[s];
    const picks = this.picks[s];
    return this.lists[s][picks ? picks[j] : this.bases[s] + j];
  }

  /** The row's 1-based place among its siblings. */
  position(index: number): number {
    const s = this.span(index);
    const j = index - this.starts[s];
    return this.runDepths[s] >= 0 ? j + 1 : this.singlePosition[this.bases[s] + j];
  }

  /** The number of the row's siblings, itself included. */
  setSize(index: number): number {
    const s = this.span(index);
    return this.runDepths[s] >= 0 ? this.counts[s] : this.singleSetSize[this.bases[s] + index - this.starts[s]];
  }

  /**
   * The place of the row whose key has the lowest rank, or -1 when no key is ranked. A column's key is ranked only
   * with its table's (a selection chain holds the row and its ancestors), so a span of columns whose table is not
   * ranked is passed over whole.
   */
  lowestRanked(rank: ReadonlyMap<string, number>): number {
    let best = Infinity;
    let found = -1;
    for (let s = 0; s < this.counts.length && best > 0; s++) {
      const list = this.lists[s];
      const picks = this.picks[s];
      if (this.runDepths[s] >= 0 && !rank.has(list[0].parent ?? "")) continue;
      for (let j = 0; j < this.counts[s]; j++) {
        const candidate = rank.get(list[picks ? picks[j] : this.bases[s] + j].key);
        if (candidate !== undefined && candidate < best) {
          best = candidate;
          found = this.starts[s] + j;
        }
      }
    }
    return found;
  }

  toArray(): ExplorerRow[] {
    return Array.from({ length: this.length }, (_, index) => this.at(index)!);
  }

  /** The span holding a place (within the rows): the last span whose first row is at or before it. */
  private span(index: number): number {
    const { starts } = this;
    const spans = this.counts.length;
    const at = this.cursor;
    if (starts[at] <= index && index < starts[at + 1]) return at;
    if (at + 1 < spans && starts[at + 1] <= index && index < starts[at + 2]) return (this.cursor = at + 1);
    return (this.cursor = lastAtOrBefore(spans, index, (s) => starts[s]));
  }
}

/** Collects a build's rows: single rows, and spans of a table's column rows. */
class SpanBuilder {
  private readonly singles: ExplorerRow[] = [];
  private readonly lists: Array<readonly ExplorerRow[]> = [];
  private readonly bases: number[] = [];
  private readonly picks: Array<readonly number[] | null> = [];
  private readonly counts: number[] = [];
  private readonly runDepths: number[] = [];
  length = 0;

  row(row: ExplorerRow) {
    const last = this.counts.length - 1;
    if (last >= 0 && this.runDepths[last] < 0) this.counts[last]++;
    else this.span(this.singles, this.singles.length, null, 1, -1);
    this.singles.push(row);
    this.length++;
  }

  /** `count` rows of `rows` at depth `depth`: the first ones, or those at the places `picks` names. */
  run(rows: readonly ExplorerRow[], picks: readonly number[] | null, count: number, depth: number) {
    if (count === 0) return;
    this.span(rows, 0, picks, count, depth);
    this.length += count;
  }

  private span(rows: readonly ExplorerRow[], base: number, picks: readonly number[] | null, count: number, depth: number) {
    this.lists.push(rows);
    this.bases.push(base);
    this.picks.push(picks);
    this.counts.push(count);
    this.runDepths.push(depth);
  }

  /** The rows, less the single rows at the places in `dropped`. */
  list(dropped?: ReadonlySet<number>): RowList {
    if (!dropped) return new RowList(this.singles, this.lists, this.bases, this.picks, this.counts, this.runDepths);
    const kept = new SpanBuilder();
    let start = 0;
    for (let s = 0; s < this.counts.length; s++) {
      const count = this.counts[s];
      if (this.runDepths[s] >= 0) {
        kept.span(this.lists[s], this.bases[s], this.picks[s], count, this.runDepths[s]);
      } else {
        let base = this.bases[s];
        for (let j = 0; j <= count; j++) {
          if (j < count && !dropped.has(start + j)) continue;
          if (this.bases[s] + j > base) kept.span(this.singles, base, null, this.bases[s] + j - base, -1);
          base = this.bases[s] + j + 1;
        }
      }
      start += count;
    }
    return new RowList(this.singles, kept.lists, kept.bases, kept.picks, kept.counts, kept.runDepths);
  }
}

class RowBuilder {
  readonly spans = new SpanBuilder();
  /** Where the server, source and database rows are, the only rows a search can drop. */
  private readonly structural: number[] = [];
  private readonly matches = new Map<SchemaInfo, ColumnMatch>();
  readonly tests: TextTests;
  constructor(private readonly input: RowInput, private readonly filter: string) {
    this.tests = new TextTests(filter);
  }

  build(): RowList {
    const { expansion, options } = this.input;
    for (const entry of groupSources(this.input.sources, options.servers)) {
      if (entry.kind === "source") {
        if (this.shown(entry.source)) this.source(entry.source, null, 0, entry.source.name, false);
        continue;
      }
      const members = entry.group.members.filter((member) => this.shown(member));
      if (members.length === 0) continue;
      const open = this.filter !== "" || !expansion.sources.has(closedGroupKey(entry.group.key));
      this.server(entry.group, members[0], open);
      if (!open) continue;
      for (const member of members) this.source(member, entry.group.key, 1, entry.group.labels.get(member.id) ?? member.name, true);
    }
    const list = this.spans.list();
    return this.filter ? this.pruned(list) : list;
  }

  private add(row: ExplorerRow) {
    this.spans.row(row);
  }

  private shown(source: ExplorerSource): boolean {
    if (!this.filter || this.sourceMatches(source)) return true;
    const catalog = this.input.catalogs[source.id];
    return catalog !== undefined && catalogGroups(catalog).schemas.length > 0;
  }

  private sourceMatches(source: ExplorerSource): boolean {
    return this.tests.holds(source.name) || this.tests.holds(source.database);
  }

  private server(group: ServerGroup, first: ExplorerSource, open: boolean) {
    this.structural.push(this.spans.length);
    this.add({
      key: group.key, sourceId: first.id, parent: null, depth: 0, label: group.name, kind: "server",
      detail: group.host, count: String(group.members.length), active: group.members.some((member) => member.active),
      loading: false, expanded: open, expandable: true, grouped: false, primaryKey: false, source: first, activation: null,
    });
  }

  private source(source: ExplorerSource, parent: string | null, depth: number, label: string, grouped: boolean) {
    const { expansion, catalogs, loadingSources } = this.input;
    const catalog = catalogs[source.id];
    const expanded = this.filter !== "" || expansion.sources.has(source.id);
    this.structural.push(this.spans.length);
    this.add({
      key: source.key, sourceId: source.id, parent, depth, label, kind: "source",
      count: catalog ? String(catalogGroups(catalog).schemas.length) : undefined, active: source.active,
      loading: loadingSources.has(source.id), expanded, expandable: true, grouped, primaryKey: false, source, activation: null,
    });
    if (!expanded) return;
    let schemaParent = source.key;
    if (!grouped) {
      schemaParent = databaseKey(source.key);
      const open = this.filter !== "" || expansion.databases.has(source.id);
      this.structural.push(this.spans.length);
      this.add({
        key: schemaParent, sourceId: source.id, parent: source.key, depth: 1, label: source.database, kind: "database",
        active: false, loading: false, expanded: open, expandable: true, grouped: false, primaryKey: false, source, activation: null,
      });
      if (!open) return;
    }
    if (catalog) this.schemas(source, catalog, schemaParent);
  }

  private schemas(source: ExplorerSource, catalog: SchemaInfo, parent: string) {
    const { expansion, loadingSchemas } = this.input;
    const filter = this.filter;
    const groups = catalogGroups(catalog);
    const sourceMatch = !filter || this.sourceMatches(source);
    for (const schema of groups.schemas) {
      let tables = groups.tables.get(schema) ?? [];
      let routines = groups.routines.get(schema) ?? [];
      let types = groups.types.get(schema) ?? [];
      const schemaMatch = sourceMatch || this.tests.holds(schema);
      if (!schemaMatch) {
        const match = this.match(catalog);
        tables = tables.filter((table) => {
          const found = match.found(table, match.text(table));
          return found === null || found.length > 0;
        });
        routines = routines.filter((routine) => this.tests.holds(`${routine.schema}.${routine.name}`));
        types = types.filter((type) => this.tests.holds(`${type.schema}.${type.name}`));
        if (tables.length === 0 && routines.length === 0 && types.length === 0) continue;
      }
      const key = schemaRowKey(parent, schema);
      const expandKey = schemaExpansionKey(source.id, schema);
      const open = filter !== "" || expansion.schemas.has(expandKey);
      this.add({
        key, sourceId: source.id, parent, depth: 2, label: schema, kind: "schema", schema, active: false,
        loading: loadingSchemas.has(expandKey), expanded: open, expandable: true, grouped: false, primaryKey: false, source, activation: null,
      });
      if (!open) continue;
      const detailsLoaded = schemaDetailsLoaded(catalog, schema);
      const relations: Record<RelationFolder, TableInfo[]> = { tables: [], views: [], materialized: [] };
      for (const table of tables) relations[relationFolder(table.kind)].push(table);
      const folders: Array<[FolderId, number, boolean]> = [
        ["tables", relations.tables.length, true],
        ["views", relations.views.length, relations.views.length > 0],
        ["materialized", relations.materialized.length, relations.materialized.length > 0],
        ["routines", routines.length, routines.length > 0 || !detailsLoaded || !filter],
        ["types", types.length, types.length > 0 || !detailsLoaded],
      ];
      for (const [folder, size, visible] of folders) {
        if (!visible) continue;
        let itemParent = key;
        let depth = 3;
        if (this.input.options.groups) {
          itemParent = folderRowKey(key, folder);
          const folderOpen = filter !== "" || expansion.folders.has(folderExpansionKey(source.id, schema, folder));
          const unloaded = (folder === "routines" || folder === "types") && !detailsLoaded;
          this.add({
            key: itemParent, sourceId: source.id, parent: key, depth: 3, label: FOLDER_LABELS[folder], kind: "folder", schema, folder,
            count: unloaded ? UNLOADED_COUNT : String(size), active: false, loading: false, expanded: folderOpen, expandable: true,
            grouped: false, primaryKey: false, source, activation: null,
          });
          if (!folderOpen) continue;
          depth = 4;
        }
        if (folder === "routines") for (const routine of routines) this.routine(source, routine, itemParent, depth);
        else if (folder === "types") for (const type of types) this.type(source, type, itemParent, depth);
        else for (const table of relations[folder]) this.table(source, catalog, table, itemParent, depth, sourceMatch);
      }
    }
  }

  private table(source: ExplorerSource, catalog: SchemaInfo, table: TableInfo, parent: string, depth: number, sourceMatch: boolean) {
    const cached = tableRows(source, table, parent, depth);
    const key = cached.closed.key;
    const match = this.filter ? this.match(catalog) : null;
    // Nothing without a search or where the table's own path holds the text; else the columns that hold it. A column
    // counts as found when the match needs its name, not when the table's own path holds the text.
    const picks = match === null ? null : match.found(table, match.text(table));
    const columnMatch = picks !== null && picks.length > 0;
    const tables = this.input.expansion.tables;
    if (cached.openIn !== tables) {
      cached.openIn = tables;
      cached.opened = tables.has(key);
    }
    const open = cached.opened || columnMatch;
    const row = open ? cached.open : cached.closed;
    this.add(this.input.loadingTables.has(key) ? { ...row, loading: true } : row);
    if (!open) return;
    const columns = columnRows(source, table, cached);
    // The columns go in as one span of the table's column rows: a build costs what its tables cost.
    if (picks !== null && !sourceMatch) {
      this.spans.run(columns, picks.length === columns.length ? null : picks, picks.length, depth + 1);
    } else {
      this.spans.run(columns, null, columns.length, depth + 1);
    }
  }

  /** The column matching of a catalog for this build's text, made once per catalog. */
  private match(catalog: SchemaInfo): ColumnMatch {
    let match = this.matches.get(catalog);
    if (!match) {
      match = new ColumnMatch(catalogText(catalog), this.tests);
      this.matches.set(catalog, match);
    }
    return match;
  }

  private routine(source: ExplorerSource, routine: RoutineInfo, parent: string, depth: number) {
    this.add({
      key: routineRowKey(source.id, routine.schema, routine.name, routine.arguments), sourceId: source.id, parent, depth,
      label: routine.name, kind: "routine", schema: routine.schema, routine, detail: routine.arguments, active: false, loading: false,
      expanded: false, expandable: false, grouped: false, primaryKey: false, source,
      activation: { kind: "insert", text: `${quotedPath(routine.schema, routine.name)}(` },
    });
  }

  private type(source: ExplorerSource, type: DatabaseTypeInfo, parent: string, depth: number) {
    this.add({
      key: typeRowKey(source.id, type.schema, type.name), sourceId: source.id, parent, depth, label: type.name, kind: "type",
      schema: type.schema, type, detail: type.kind, active: false, loading: false, expanded: false, expandable: false,
      grouped: false, primaryKey: false, source, activation: { kind: "insert", text: quotedPath(type.schema, type.name) },
    });
  }

  /** Drops server, source and database rows left without children that the search does not name. */
  private pruned(list: RowList): RowList {
    // Only those few rows can go: find them first, last to first, so that a search keeping them all copies
    // nothing and the other rows are not visited. A row goes when the next row that stays is not its child.
    const dropped = new Set<number>();
    for (let s = this.structural.length - 1; s >= 0; s--) {
      const i = this.structural[s];
      const row = list.at(i)!;
      let next = i + 1;
      while (dropped.has(next)) next++;
      const nextDepth = next < list.length ? list.at(next)!.depth : -1;
      if (nextDepth <= row.depth && !this.tests.holds(`${row.label}${row.source.name}`)) dropped.add(i);
    }
    return dropped.size === 0 ? list : this.spans.list(dropped);
  }
}

/** The visible rows in tree order. */
export function buildExplorerRows(input: RowInput): ExplorerRow[] {
  return buildExplorerTree(input).rows.toArray();
}

/** The visible rows in tree order, each with its place among its siblings. */
export interface ExplorerTree {
  rows: RowList;
}

/** A built tree with what it was built from, for the next build. */
export interface BuiltTree extends ExplorerTree {
  input: RowInput;
  tests: TextTests;
}

function sameButSearch(a: RowInput, b: RowInput): boolean {
  return a.sources === b.sources && a.catalogs === b.catalogs && a.expansion === b.expansion && a.options === b.options &&
    a.loadingSources === b.loadingSources && a.loadingTables === b.loadingTables && a.loadingSchemas === b.loadingSchemas;
}

/**
 * The visible rows in tree order, with each row's place among its siblings. Given the previous build, a search
 * text that finds exactly what the previous one found (most keys of a word typed over a large catalog: "co",
 * "col", … "column_") answers the previous tree itself, checked by asking the new text the previous build's
 * comparisons instead of building the tree again.
 */
export function buildExplorerTree(input: RowInput, previous: BuiltTree | null = null): BuiltTree {
  const filter = input.search.trim().toLowerCase();
  if (previous && sameButSearch(previous.input, input) && previous.tests.sameFor(filter)) {
    return { rows: previous.rows, input, tests: previous.tests };
  }
  const builder = new RowBuilder(input, filter);
  return { rows: builder.build(), input, tests: builder.tests };
}

/** Each row's 1-based position among its siblings, and their number. */
export interface SiblingPositions {
  position: Int32Array;
  setSize: Int32Array;
}

export function siblingPositions(rows: readonly ExplorerRow[]): SiblingPositions {
  return depthPositions(rows.map((row) => row.depth));
}

/** The sibling positions of rows in tree order given by their depths: a count of the whole outline. */
function depthPositions(depths: readonly number[]): SiblingPositions {
  const count = depths.length;
  const position = new Int32Array(count);
  const setSize = new Int32Array(count);
  const outline = new OutlineCount(count, position);
  for (let i = 0; i < count; i++) outline.place(i, depths[i]);
  for (let i = 0; i < count; i++) setSize[i] = outline.siblings(i);
  return { position, setSize };
}

/**
 * Places among siblings, counted over rows in tree order: a row's parent is the last row one level up, its children
 * counted on the parent's slot (slot 0 for the top level).
 */
class OutlineCount {
  private readonly children: Int32Array;
  private readonly parentSlot: Int32Array;
  // Only the entries up to the last row's depth are current (-1: no row at that level); those above belong to closed
  // subtrees and are ignored rather than cut off, since cutting an array's length on every row cost more than the
  // rest of the pass.
  private readonly lastAtDepth: number[] = [];
  private deepest = -1;

  constructor(rows: number, private readonly position: Int32Array) {
    this.children = new Int32Array(rows + 1);
    this.parentSlot = new Int32Array(rows);
  }

  place(row: number, depth: number) {
    const slot = depth > 0 && depth - 1 <= this.deepest ? this.lastAtDepth[depth - 1] + 1 : 0;
    this.parentSlot[row] = slot;
    this.position[row] = ++this.children[slot];
    for (let skipped = this.deepest + 1; skipped < depth; skipped++) this.lastAtDepth[skipped] = -1;
    this.lastAtDepth[depth] = row;
    this.deepest = depth;
  }

  /** Closes the levels from `depth` down, as a row counted elsewhere at that depth would. */
  close(depth: number) {
    for (let skipped = this.deepest + 1; skipped <= depth; skipped++) this.lastAtDepth[skipped] = -1;
    this.deepest = depth;
  }

  /** How many siblings a placed row has, itself included; final once every row is placed. */
  siblings(row: number) {
    return this.children[this.parentSlot[row]];
  }
}

/** Row positions by key; built on first use, since most renders of a large tree never ask. */
export interface RowIndex {
  get(key: string): number | undefined;
  has(key: string): boolean;
}

export function lazyRowIndex(rows: RowSequence): RowIndex {
  let positions: Map<string, number> | null = null;
  const built = () => {
    if (!positions) {
      positions = new Map();
      for (let position = 0; position < rows.length; position++) positions.set(rows.at(position)!.key, position);
    }
    return positions;
  };
  return { get: (key) => built().get(key), has: (key) => built().has(key) };
}

/** The position of the first key of the selection chain that is visible, else 0; -1 without rows. */
export function selectedRowPosition(rows: RowSequence, selection: readonly string[]): number {
  if (rows.length === 0) return -1;
  const rank = new Map<string, number>();
  selection.forEach((key, position) => {
    if (!rank.has(key)) rank.set(key, position);
  });
  if (rank.size === 0) return 0;
  if (rows instanceof RowList) return Math.max(0, rows.lowestRanked(rank));
  let best = Infinity;
  let found = 0;
  for (let position = 0; position < rows.length && best > 0; position++) {
    const candidate = rank.get(rows.at(position)!.key);
    if (candidate !== undefined && candidate < best) {
      best = candidate;
      found = position;
    }
  }
  return found;
}

/** The first key of the selection chain that is visible, else the first row's key. */
export function selectedRowKey(rows: RowSequence, selection: readonly string[]): string | null {
  return rows.at(selectedRowPosition(rows, selection))?.key ?? null;
}

/** The key of a row followed by its ancestors' keys. */
export function selectionChain(rows: RowSequence, key: string, index: RowIndex = lazyRowIndex(rows)): string[] {
  const chain: string[] = [];
  let current: ExplorerRow | undefined = rows.at(index.get(key) ?? -1);
  if (!current) return [key];
  while (current) {
    chain.push(current.key);
    current = current.parent === null ? undefined : rows.at(index.get(current.parent) ?? -1);
  }
  return chain;
}
