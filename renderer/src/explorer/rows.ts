// The Database Explorer's visible rows, built from its sources, catalogs, expansion and search text.
import type { ColumnInfo, DatabaseTypeInfo, RoutineInfo, SchemaInfo, TableInfo } from "../sql/catalog";
import { schemaDetailsLoaded } from "../sql/partialCatalog";
import { quotedPath, quoteIdentifier } from "../sql/quote";
import { groupSources, type ExplorerSource, type ServerGroup } from "./sources";
import { closedGroupKey, folderExpansionKey, schemaExpansionKey, type ExpansionState, type ViewOptions } from "./treeState";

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
    tables.set(table, { path: lower.path, names: ordinals, columns: null });
  }
  text = { names, tables, filter: "", matches: new Uint8Array(0) };
  catalogTextCache.set(catalog, text);
  return text;
}

/** Makes what the search compares in a catalog (every name in lower case) ahead of the first key. */
export function prepareSearch(catalog: SchemaInfo): void {
  catalogText(catalog);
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

  /** Whether some column's "schema.table.column" holds the text, for a table whose path does not. */
  anyColumn(table: TableInfo, text: TableText): boolean {
    for (let index = 0; index < text.names.length; index++) if (this.column(table, text, index)) return true;
    return false;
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
    cached = { source, parent, depth, closed: row, open: { ...row, expanded: true }, columns: null };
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

class RowBuilder {
  readonly rows: ExplorerRow[] = [];
  /** Each row's depth, kept beside the rows so that counting siblings reads this array instead of every row. */
  private readonly depths: number[] = [];
  /** Where the server, source and database rows are, the only rows a search can drop. */
  private readonly structural: number[] = [];
  private readonly matches = new Map<SchemaInfo, ColumnMatch>();
  readonly tests: TextTests;
  constructor(private readonly input: RowInput, private readonly filter: string) {
    this.tests = new TextTests(filter);
  }

  build(): { rows: ExplorerRow[]; depths: number[] } {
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
    return this.filter ? this.pruned() : { rows: this.rows, depths: this.depths };
  }

  private add(row: ExplorerRow) {
    this.rows.push(row);
    this.depths.push(row.depth);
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
    this.structural.push(this.rows.length);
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
    this.structural.push(this.rows.length);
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
      this.structural.push(this.rows.length);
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
          const text = match.text(table);
          return match.path(text) || match.anyColumn(table, text);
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
    const text = match?.text(table);
    const pathMatch = match !== null && text !== undefined && match.path(text);
    // A column counts as found when the match needs its name, not when the table's own path holds the text.
    const columnMatch = match !== null && text !== undefined && !pathMatch && match.anyColumn(table, text);
    const open = this.input.expansion.tables.has(key) || columnMatch;
    const row = open ? cached.open : cached.closed;
    this.rows.push(this.input.loadingTables.has(key) ? { ...row, loading: true } : row);
    this.depths.push(depth);
    if (!open) return;
    const columns = columnRows(source, table, cached);
    const { rows, depths } = this;
    const columnDepth = depth + 1;
    if (match !== null && text !== undefined && !sourceMatch && !pathMatch) {
      for (let index = 0; index < columns.length; index++) {
        if (!match.column(table, text, index)) continue;
        rows.push(columns[index]);
        depths.push(columnDepth);
      }
    } else {
      for (const column of columns) {
        rows.push(column);
        depths.push(columnDepth);
      }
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
  private pruned(): { rows: ExplorerRow[]; depths: number[] } {
    const rows = this.rows;
    // Only those few rows can go: find them first, last to first, so that a search keeping them all copies
    // nothing and the other rows are not visited. A row goes when the next row that stays is not its child.
    const dropped = new Set<number>();
    for (let s = this.structural.length - 1; s >= 0; s--) {
      const i = this.structural[s];
      const row = rows[i];
      let next = i + 1;
      while (dropped.has(next)) next++;
      const nextDepth = next < rows.length ? rows[next].depth : -1;
      if (nextDepth <= row.depth && !this.tests.holds(`${row.label}${row.source.name}`)) dropped.add(i);
    }
    if (dropped.size === 0) return { rows, depths: this.depths };
    return { rows: rows.filter((_, i) => !dropped.has(i)), depths: this.depths.filter((_, i) => !dropped.has(i)) };
  }
}

/** The visible rows in tree order. */
export function buildExplorerRows(input: RowInput): ExplorerRow[] {
  return buildExplorerTree(input).rows;
}

/** The visible rows in tree order, with each row's place among its siblings. */
export interface ExplorerTree {
  rows: ExplorerRow[];
  positions: SiblingPositions;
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
 * comparisons instead of building 100,000 rows again.
 */
export function buildExplorerTree(input: RowInput, previous: BuiltTree | null = null): BuiltTree {
  const filter = input.search.trim().toLowerCase();
  if (previous && sameButSearch(previous.input, input) && previous.tests.sameFor(filter)) {
    return { rows: previous.rows, positions: previous.positions, input, tests: previous.tests };
  }
  const builder = new RowBuilder(input, filter);
  const { rows, depths } = builder.build();
  return { rows, positions: depthPositions(depths), input, tests: builder.tests };
}

/** Each row's 1-based position among its siblings, and their number. */
export interface SiblingPositions {
  position: Int32Array;
  setSize: Int32Array;
}

export function siblingPositions(rows: readonly ExplorerRow[]): SiblingPositions {
  return depthPositions(rows.map((row) => row.depth));
}

/** The sibling positions of rows in tree order given by their depths. */
function depthPositions(depths: readonly number[]): SiblingPositions {
  const count = depths.length;
  const position = new Int32Array(count);
  const setSize = new Int32Array(count);
  // Rows come in tree order: a row's parent is the last row one level up. Children are counted on the
  // parent's slot (slot 0 for the top level).
  // Only the entries up to the last row's depth are current (-1: no row at that level); those above belong to
  // closed subtrees and are ignored rather than cut off, since cutting an array's length on every row cost more
  // than the rest of the pass.
  const children = new Int32Array(count + 1);
  const parentSlot = new Int32Array(count);
  const lastAtDepth: number[] = [];
  let deepest = -1;
  for (let i = 0; i < count; i++) {
    const depth = depths[i];
    const slot = depth > 0 && depth - 1 <= deepest ? lastAtDepth[depth - 1] + 1 : 0;
    parentSlot[i] = slot;
    position[i] = ++children[slot];
    for (let skipped = deepest + 1; skipped < depth; skipped++) lastAtDepth[skipped] = -1;
    lastAtDepth[depth] = i;
    deepest = depth;
  }
  for (let i = 0; i < count; i++) setSize[i] = children[parentSlot[i]];
  return { position, setSize };
}

/** Row positions by key; built on first use, since most renders of a large tree never ask. */
export interface RowIndex {
  get(key: string): number | undefined;
  has(key: string): boolean;
}

export function lazyRowIndex(rows: readonly ExplorerRow[]): RowIndex {
  let positions: Map<string, number> | null = null;
  const built = () => (positions ??= new Map(rows.map((row, position) => [row.key, position])));
  return { get: (key) => built().get(key), has: (key) => built().has(key) };
}

/** The position of the first key of the selection chain that is visible, else 0; -1 without rows. */
export function selectedRowPosition(rows: readonly ExplorerRow[], selection: readonly string[]): number {
  if (rows.length === 0) return -1;
  const rank = new Map<string, number>();
  selection.forEach((key, position) => {
    if (!rank.has(key)) rank.set(key, position);
  });
  if (rank.size === 0) return 0;
  let best = Infinity;
  let found = 0;
  for (let position = 0; position < rows.length && best > 0; position++) {
    const candidate = rank.get(rows[position].key);
    if (candidate !== undefined && candidate < best) {
      best = candidate;
      found = position;
    }
  }
  return found;
}

/** The first key of the selection chain that is visible, else the first row's key. */
export function selectedRowKey(rows: readonly ExplorerRow[], selection: readonly string[]): string | null {
  return rows[selectedRowPosition(rows, selection)]?.key ?? null;
}

/** The key of a row followed by its ancestors' keys. */
export function selectionChain(rows: readonly ExplorerRow[], key: string, index: RowIndex = lazyRowIndex(rows)): string[] {
  const chain: string[] = [];
  let current: ExplorerRow | undefined = rows[index.get(key) ?? -1];
  if (!current) return [key];
  while (current) {
    chain.push(current.key);
    current = current.parent === null ? undefined : rows[index.get(current.parent) ?? -1];
  }
  return chain;
}
