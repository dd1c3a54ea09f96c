import { describe, expect, it } from "vitest";
import type { SchemaInfo, TableInfo } from "../sql/catalog";
import { buildExplorerRows, buildExplorerTree, columnRowKey, rehearseSearch, selectedRowKey, selectionChain, siblingPositions, tableOfRowKey, tableRowKey, type ExplorerRow, type RowInput, type RowList } from "./rows";
import { explorerCatalogs, explorerSources, groupSources, type ExplorerDataSource } from "./sources";
import { emptyExpansion, DEFAULT_VIEW_OPTIONS, type ExpansionState } from "./treeState";

function dataSource(id: string, name: string, database: string, extra: Partial<ExplorerDataSource["config"]> = {}): ExplorerDataSource {
  return { id, config: { name, host: "db.local", port: 5432, database, user: "app", ...extra } };
}

const orders: TableInfo = {
  schema: "public",
  name: "orders",
  kind: "table",
  columns: [
    { name: "id", dataType: "bigint", primaryKey: true },
    { name: "customer_email", dataType: "text" },
  ],
};
const customers: TableInfo = {
  schema: "public",
  name: "customers",
  kind: "table",
  columns: [{ name: "email", dataType: "text" }, { name: "name", dataType: "text" }],
};
const catalog: SchemaInfo = {
  schemas: ["public", "sales"],
  searchPath: ["public"],
  tables: [
    customers,
    orders,
    { schema: "public", name: "order_totals", kind: "view", columns: [] },
    { schema: "public", name: "daily", kind: "materialized view", columns: [] },
    { schema: "sales", name: "leads", kind: "partitioned table", columns: [{ name: "id", dataType: "int" }] },
  ],
  routines: [{ schema: "public", name: "total", kind: "function", arguments: "o bigint", returnType: "numeric" }],
  types: [{ schema: "public", name: "mood", kind: "enum", values: ["sad"] }],
  foreignKeys: [],
};

function expansion(change: Partial<ExpansionState> = {}): ExpansionState {
  return { ...emptyExpansion(), ...change };
}

const baseInput: RowInput = {
  sources: explorerSources([dataSource("a", "Main", "app")], null, null),
  catalogs: { a: catalog },
  expansion: expansion(),
  options: DEFAULT_VIEW_OPTIONS,
  search: "",
  loadingSources: new Set(),
  loadingTables: new Set(),
  loadingSchemas: new Set(),
};

function rows(input: Partial<RowInput>): ExplorerRow[] {
  return buildExplorerRows({ ...baseInput, ...input });
}

/** A row list's own positions, in the form of siblingPositions. */
function listedPositions(list: RowList) {
  const position = new Int32Array(list.length);
  const setSize = new Int32Array(list.length);
  for (let index = 0; index < list.length; index++) {
    position[index] = list.position(index);
    setSize[index] = list.setSize(index);
  }
  return { position, setSize };
}

const outline = (list: ExplorerRow[]) => list.map((row) => `${"  ".repeat(row.depth)}${row.kind}:${row.label}${row.count ? ` (${row.count})` : ""}`);

describe("explorer sources and server groups", () => {
  it("groups sources that share a server and labels the members", () => {
    const sources = explorerSources(
      [
        dataSource("1", "Acme prod app", "app"),
        dataSource("2", "other", "x", { host: "elsewhere" }),
        dataSource("3", "acme Prod analytics", "analytics"),
      ],
      null,
      null,
    );
    const entries = groupSources(sources, true);
    expect(entries.map((entry) => entry.kind)).toEqual(["group", "source"]);
    const group = entries[0].kind === "group" ? entries[0].group : null;
    expect(group?.key).toBe("server:db.local:5432");
    expect(group?.name).toBe("Acme prod");
    expect([...group!.labels.values()]).toEqual(["app", "analytics"]);
    expect(groupSources(sources, false).every((entry) => entry.kind === "source")).toBe(true);
  });

  it.each([
    ["different users of one database", [["1", "a", "db", "ann"], ["2", "b", "db", "bob"]], ["db (ann)", "db (bob)"], "db.local"],
    ["the same user twice", [["1", "first", "db", "ann"], ["2", "second", "db", "ann"], ["3", "x y", "other", "ann"]], ["first", "second", "other"], "db.local"],
  ])("labels %s", (_, specs, labels, name) => {
    const sources = explorerSources(specs.map(([id, n, db, user]) => dataSource(id, n, db, { user })), null, null);
    const [entry] = groupSources(sources, true);
    expect(entry.kind === "group" && [...entry.group.labels.values()]).toEqual(labels);
    expect(entry.kind === "group" && entry.group.name).toBe(name);
  });

  it("tells tunnels apart and names the group after the SSH host", () => {
    const ssh = { enabled: true, host: "bastion", port: 22 };
    const sources = explorerSources(
      [dataSource("1", "x", "a", { ssh }), dataSource("2", "y", "b", { ssh }), dataSource("3", "z", "c")],
      null,
      null,
    );
    const entries = groupSources(sources, true);
    expect(entries[0].kind === "group" && [entries[0].group.key, entries[0].group.name]).toEqual(["server:db.local:5432@bastion:22", "bastion"]);
    expect(entries[1].kind).toBe("source");
  });

  it("adds the session source and the console's catalog", () => {
    const live = { name: "live", database: "db" };
    const own = explorerSources([dataSource("a", "Main", "app")], live, "a");
    expect(own.map((s) => [s.id, s.name, s.active])).toEqual([["a", "live", true]]);
    const foreign = explorerSources([dataSource("a", "Main", "app")], live, null);
    expect(foreign.map((s) => [s.key, s.active])).toEqual([["source:a", false], ["source:session", true]]);
    expect(Object.keys(explorerCatalogs({ a: catalog }, catalog, null))).toEqual(["a", "session"]);
    expect(explorerCatalogs({}, catalog, "a").a).toBe(catalog);
  });
});

describe("explorer rows", () => {
  const open = expansion({
    sources: new Set(["a"]),
    databases: new Set(["a"]),
    schemas: new Set(["a:public"]),
    folders: new Set(["a:public:tables", "a:public:routines"]),
    tables: new Set([tableRowKey("a", "public", "orders")]),
  });

  it("shows databases, schemas, folders, tables and columns", () => {
    expect(outline(rows({ expansion: open }))).toEqual([
      "source:Main (2)",
      "  database:app",
      "    schema:public",
      "      folder:tables (2)",
      "        table:customers",
      "        table:orders",
      "          column:id",
      "          column:customer_email",
      "      folder:views (1)",
      "      folder:materialized views (1)",
      "      folder:routines (1)",
      "        routine:total",
      "      folder:types (1)",
      "    schema:sales",
    ]);
  });

  it("hangs objects under the schema without folders", () => {
    const list = rows({ expansion: open, options: { ...DEFAULT_VIEW_OPTIONS, groups: false } });
    expect(outline(list).slice(2, 9)).toEqual([
      "    schema:public",
      "      table:customers",
      "      table:orders",
      "        column:id",
      "        column:customer_email",
      "      table:order_totals",
      "      table:daily",
    ]);
    expect(list.find((row) => row.kind === "routine")?.depth).toBe(3);
  });

  it("keys, actions, positions and parents", () => {
    const list = rows({ expansion: open, loadingTables: new Set([tableRowKey("a", "public", "orders")]) });
    const table = list.find((row) => row.label === "orders")!;
    expect(table.key).toBe(`a:table:${encodeURIComponent('["public","orders"]')}`);
    expect(tableOfRowKey("a", table.key)).toEqual({ schema: "public", name: "orders" });
    expect(table).toMatchObject({ loading: true, expanded: true, activation: { kind: "open", table: "orders" } });
    const positions = siblingPositions(list);
    const at = list.indexOf(table);
    expect([positions.position[at], positions.setSize[at]]).toEqual([2, 2]);
    const id = list.find((row) => row.key === columnRowKey("a", "public", "orders", "id"))!;
    expect(id).toMatchObject({ parent: table.key, primaryKey: true, detail: "bigint", activation: { kind: "insert", text: '"id"' } });
    const routine = list.find((row) => row.kind === "routine")!;
    expect(routine.key).toBe('a:routine:["public","total","o bigint"]');
    expect(routine.activation).toEqual({ kind: "insert", text: '"public"."total"(' });
    expect(list.find((row) => row.label === "public")!.key).toBe("source:a:database:schema:public");
  });

  it("counts routines and types as unknown until the schema's details arrive", () => {
    const partial: SchemaInfo = { ...catalog, routines: [], types: [], catalog: { complete: false, loadedTables: [], loadedSchemas: [], stale: false } };
    const list = rows({ catalogs: { a: partial }, expansion: open, loadingSchemas: new Set(["a:public"]) });
    const folders = list.filter((row) => row.kind === "folder").map((row) => `${row.label}:${row.count}`);
    expect(folders).toEqual(["tables:2", "views:1", "materialized views:1", "routines:…", "types:…"]);
    expect(list.find((row) => row.label === "public")?.loading).toBe(true);
  });

  it("puts sources of one server under a server row that can close", () => {
    const sources = explorerSources([dataSource("a", "Acme app", "app"), dataSource("b", "Acme stats", "stats")], { name: "Acme app", database: "app" }, "a");
    const input = { sources, catalogs: { a: catalog }, expansion: expansion({ sources: new Set(["a"]), schemas: new Set(["a:sales"]) }) };
    const list = rows(input);
    expect(outline(list)).toEqual(["server:Acme (2)", "  source:app (2)", "    schema:public", "    schema:sales", "      folder:tables (1)", "      folder:routines (0)", "  source:stats"]);
    expect(list[0]).toMatchObject({ active: true, detail: "db.local", expanded: true });
    expect(list[1]).toMatchObject({ grouped: true, parent: "server:db.local:5432", active: true });
    const closed = rows({ ...input, expansion: expansion({ sources: new Set(["a", "closed:server:db.local:5432"]) }) });
    expect(outline(closed)).toEqual(["server:Acme (2)"]);
  });
});

describe("explorer search", () => {
  const sources = explorerSources([dataSource("a", "Main", "app"), dataSource("b", "Spare", "spare", { host: "spare.local" })], null, null);

  it("finds columns and opens the way to them", () => {
    const list = rows({ sources, search: " EMAIL " });
    expect(outline(list)).toEqual([
      "source:Main (2)",
      "  database:app",
      "    schema:public",
      "      folder:tables (2)",
      "        table:customers",
      "          column:email",
      "        table:orders",
      "          column:customer_email",
    ]);
    expect(list.every((row) => row.expandable === false || row.expanded)).toBe(true);
  });

  it("shows everything below a matching source or schema", () => {
    const bySource = rows({ sources, search: "main" });
    expect(bySource.filter((row) => row.kind === "schema").map((row) => row.label)).toEqual(["public", "sales"]);
    expect(bySource.filter((row) => row.kind === "column").length).toBe(0);
    const bySchema = rows({ sources, search: "sal" });
    expect(outline(bySchema)).toEqual([
      "source:Main (2)",
      "  database:app",
      "    schema:sales",
      "      folder:tables (1)",
      "        table:leads",
    ]);
  });

  it("keeps a matching source without a catalog and drops the rest", () => {
    expect(outline(rows({ sources, search: "spare" }))).toEqual(["source:Spare", "  database:spare"]);
    expect(rows({ sources, search: "nothing-like-this" })).toEqual([]);
    expect(outline(rows({ sources, search: "mood" }))).toEqual([
      "source:Main (2)",
      "  database:app",
      "    schema:public",
      "      folder:tables (0)",
      "      folder:types (1)",
      "        type:mood",
    ]);
  });
});

describe("explorer search from the previous build", () => {
  // Column names shared by several tables, one with capitals and a dot of its own.
  const wide: SchemaInfo = {
    ...catalog,
    tables: [
      ...catalog.tables,
      { schema: "sales", name: "Events", kind: "table", columns: [{ name: "id", dataType: "int" }, { name: "Payload.Kind", dataType: "text" }] },
      { schema: "sales", name: "refunds", kind: "table", columns: [{ name: "id", dataType: "int" }, { name: "customer_email", dataType: "text" }] },
    ],
  };
  const sources = explorerSources([dataSource("a", "Main", "app"), dataSource("b", "Spare", "spare", { host: "spare.local" })], null, null);
  const base: RowInput = { ...baseInput, sources, catalogs: { a: wide } };
  const tree = (built: { rows: RowList }) => ({ rows: built.rows.toArray(), positions: listedPositions(built.rows) });
  // A build from scratch over a copy of the catalog: nothing of it was seen by an earlier build.
  const fresh = (input: RowInput) => {
    const catalogs = Object.fromEntries(Object.entries(input.catalogs).map(([id, info]) => [id, structuredClone(info)]));
    return tree(buildExplorerTree({ ...input, catalogs }));
  };

  it.each([
    ["extending the text", ["e", "em", "ema", "email"]],
    ["shortening it", ["email", "emai", "em", "e"]],
    ["replacing it", ["orders", "mood", "sal", "zzz", "id", "main"]],
    ["texts that find the same objects", ["cu", "cus", "cust", "custo"]],
    ["texts with a dot", ["s.", "s.i", "s.id", "rs.cu", "payload.k", "payload", "d.k", "s.events.p", "s.event"]],
    ["clearing it and typing again", ["ema", "", "ema", " EMA ", "Ema"]],
    ["keys typed faster than the tree is drawn (texts skipping keys)", ["c", "customer_e", "cu", "", "email", "e", "payload.kind", "id"]],
  ])("%s gives the rows of a fresh search", (_, texts) => {
    let previous: ReturnType<typeof buildExplorerTree> | null = null;
    for (const search of texts) {
      const input = { ...base, search };
      previous = buildExplorerTree(input, previous);
      expect(tree(previous), search).toEqual(fresh(input));
    }
  });

  // A text with a dot may span the schema, table and column names; one without is held by one name or the path.
  it.each([
    ["rs.cu", ["table:orders", "  column:customer_email"]],
    ["s.id", ["table:orders", "  column:id", "table:leads", "  column:id", "table:Events", "  column:id", "table:refunds", "  column:id"]],
    ["payload.k", ["table:Events", "  column:Payload.Kind"]],
    ["events.p", ["table:Events", "  column:Payload.Kind"]],
    ["d.kind", ["table:Events", "  column:Payload.Kind"]],
    ["ayload", ["table:Events", "  column:Payload.Kind"]],
    ["cust", ["table:customers", "table:orders", "  column:customer_email", "table:refunds", "  column:customer_email"]],
  ])("finds %s in table and column names", (search, expected) => {
    const found = buildExplorerTree({ ...base, search }).rows.toArray().filter((row) => row.kind === "table" || row.kind === "column");
    expect(found.map((row) => `${row.kind === "column" ? "  " : ""}${row.kind}:${row.label}`)).toEqual(expected);
  });

  it("a rehearsed search leaves every later search as a fresh one finds it", () => {
    const empty = buildExplorerTree(base);
    rehearseSearch(empty.input);
    let previous: ReturnType<typeof buildExplorerTree> | null = empty;
    for (const search of ["i", "id", "", "c", "s.id", "e"]) {
      const input = { ...base, search };
      previous = buildExplorerTree(input, previous);
      expect(tree(previous), search).toEqual(fresh(input));
    }
  });

  it("answers the previous rows when the text finds the same objects", () => {
    const first = buildExplorerTree({ ...base, search: "cu" });
    expect(buildExplorerTree({ ...base, search: "cust" }, first).rows).toBe(first.rows);
    expect(buildExplorerTree({ ...base, search: "custo" }, first).rows).toBe(first.rows);
    expect(buildExplorerTree({ ...base, search: "e" }, first).rows).not.toBe(first.rows);
  });

  const orders = tableRowKey("a", "public", "orders");
  it.each([
    ["the catalog", (input: RowInput) => ({ ...input, catalogs: { a: { ...wide, tables: wide.tables.filter((table) => table.name !== "orders") } } })],
    ["the catalog of another source arriving", (input: RowInput) => ({ ...input, catalogs: { ...input.catalogs, b: { ...wide, tables: wide.tables.slice(1) } } })],
    ["a table opened", (input: RowInput) => ({ ...input, expansion: expansion({ tables: new Set([orders]) }) })],
    ["a table's details loading", (input: RowInput) => ({ ...input, loadingTables: new Set([orders]) })],
    ["the view options", (input: RowInput) => ({ ...input, options: { ...DEFAULT_VIEW_OPTIONS, groups: false } })],
    ["a source renamed", (input: RowInput) => ({ ...input, sources: explorerSources([dataSource("a", "Orders", "app")], null, null) })],
  ] as Array<[string, (input: RowInput) => RowInput]>)("a change of %s during a search shows at once and after the next key", (_, change) => {
    const before = buildExplorerTree({ ...base, search: "order" });
    const changed = change({ ...base, search: "order" });
    const after = buildExplorerTree(changed, before);
    expect(tree(after)).toEqual(fresh(changed));
    expect(tree(after)).not.toEqual(tree(before));
    const next = { ...changed, search: "orders" };
    expect(tree(buildExplorerTree(next, after))).toEqual(fresh(next));
  });
});

describe("explorer row list", () => {
  const customersKey = tableRowKey("a", "public", "customers");
  const ordersKey = tableRowKey("a", "public", "orders");
  const open = (tables: string[]) =>
    expansion({
      sources: new Set(["a", "b", "c"]),
      databases: new Set(["a", "b", "c"]),
      schemas: new Set(["a:public"]),
      folders: new Set(["a:public:tables"]),
      tables: new Set(tables),
    });
  const three = explorerSources(
    [dataSource("a", "Main", "app"), dataSource("b", "Spare", "spare", { host: "spare.local" }), dataSource("c", "Third", "third", { host: "third.local" })],
    null,
    null,
  );
  const other: SchemaInfo = { ...catalog, schemas: ["other"], tables: [{ schema: "other", name: "notes", kind: "table", columns: [{ name: "body", dataType: "text" }] }], routines: [], types: [] };
  // Each row with its place among its siblings as the list answers it.
  const listed = (list: RowList) =>
    Array.from({ length: list.length }, (_, index) => {
      const row = list.at(index)!;
      return `${"  ".repeat(row.depth)}${row.kind}:${row.label} ${list.position(index)}/${list.setSize(index)}`;
    });

  it.each([
    ["open and closed tables", { expansion: open([ordersKey]) }, [
      "source:Main 1/1", "  database:app 1/1", "    schema:public 1/2", "      folder:tables 1/5", "        table:customers 1/2",
      "        table:orders 2/2", "          column:id 1/2", "          column:customer_email 2/2", "      folder:views 2/5",
      "      folder:materialized views 3/5", "      folder:routines 4/5", "      folder:types 5/5", "    schema:sales 2/2",
    ]],
    ["every table open", { expansion: open([customersKey, ordersKey]), options: { ...DEFAULT_VIEW_OPTIONS, groups: false } }, [
      "source:Main 1/1", "  database:app 1/1", "    schema:public 1/2", "      table:customers 1/6", "        column:email 1/2",
      "        column:name 2/2", "      table:orders 2/6", "        column:id 1/2", "        column:customer_email 2/2",
      "      table:order_totals 3/6", "      table:daily 4/6", "      routine:total 5/6", "      type:mood 6/6", "    schema:sales 2/2",
    ]],
    ["columns found in open and closed tables", { search: "mail", expansion: open([customersKey]) }, [
      "source:Main 1/1", "  database:app 1/1", "    schema:public 1/1", "      folder:tables 1/1", "        table:customers 1/2",
      "          column:email 1/1", "        table:orders 2/2", "          column:customer_email 1/1",
    ]],
    ["a table found by its path keeps its columns closed or open", { search: "orders", expansion: open([ordersKey]) }, [
      "source:Main 1/1", "  database:app 1/1", "    schema:public 1/1", "      folder:tables 1/1", "        table:orders 1/1",
      "          column:id 1/2", "          column:customer_email 2/2",
    ]],
    ["sources without matches dropped between those kept", { sources: three, catalogs: { a: catalog, b: other, c: catalog }, search: "email" }, [
      "source:Main 1/2", "  database:app 1/1", "    schema:public 1/1", "      folder:tables 1/1", "        table:customers 1/2",
      "          column:email 1/1", "        table:orders 2/2", "          column:customer_email 1/1", "source:Third 2/2",
      "  database:third 1/1", "    schema:public 1/1", "      folder:tables 1/1", "        table:customers 1/2", "          column:email 1/1",
      "        table:orders 2/2", "          column:customer_email 1/1",
    ]],
    ["nothing found", { search: "zzz" }, []],
  ] as Array<[string, Partial<RowInput>, string[]]>)("%s", (_, input, expected) => {
    const list = buildExplorerTree({ ...baseInput, ...input }).rows;
    expect(listed(list)).toEqual(expected);
    // Rows read in any order are the same rows; places outside the list have none.
    const inOrder = list.toArray();
    const backwards = Array.from({ length: list.length }, (_, i) => list.at(list.length - 1 - i)).reverse();
    const scattered = Array.from({ length: list.length }, (_, i) => (i * 7) % Math.max(1, list.length)).map((i) => [i, list.at(i)]);
    expect(backwards).toEqual(inOrder);
    for (const [i, row] of scattered) expect(row).toBe(inOrder[i as number]);
    expect([list.at(-1), list.at(list.length), list.at(0.5)]).toEqual([undefined, undefined, undefined]);
    expect(listedPositions(list)).toEqual(siblingPositions(inOrder));
  });
});

describe("explorer row positions", () => {
  const open = expansion({
    sources: new Set(["a"]),
    databases: new Set(["a"]),
    schemas: new Set(["a:public", "a:sales"]),
    folders: new Set(["a:public:tables", "a:public:routines", "a:sales:tables"]),
    tables: new Set([tableRowKey("a", "public", "orders"), tableRowKey("a", "sales", "leads")]),
  });
  // Positions as a reader of the outline counts them: siblings share the nearest shallower row above them.
  function counted(list: ExplorerRow[]): string[] {
    const parentOf = (i: number) => {
      for (let j = i - 1; j >= 0; j--) if (list[j].depth < list[i].depth) return j;
      return -1;
    };
    return list.map((row, index) => {
      const group = list.filter((other, j) => other.depth === row.depth && parentOf(j) === parentOf(index));
      return `${row.label} ${group.indexOf(row) + 1}/${group.length}`;
    });
  }
  const shown = (list: ExplorerRow[]) => {
    const { position, setSize } = siblingPositions(list);
    return list.map((row, index) => `${row.label} ${position[index]}/${setSize[index]}`);
  };

  it.each([
    ["the open tree", { expansion: open }],
    ["a search by column", { search: "email" }],
    ["a search by type", { search: "mood" }],
    ["a search that drops a source without matches", {
      sources: explorerSources([dataSource("a", "Main", "app"), dataSource("b", "Spare", "spare", { host: "elsewhere" })], null, null),
      catalogs: { a: catalog, b: { ...catalog, schemas: ["other"], tables: [], routines: [], types: [] } },
      search: "email",
    }],
    ["two grouped sources", {
      sources: explorerSources([dataSource("a", "Acme app", "app"), dataSource("b", "Acme stats", "stats")], null, null),
      expansion: expansion({ sources: new Set(["a", "b"]), schemas: new Set(["a:public"]), folders: new Set(["a:public:tables"]) }),
    }],
  ] as Array<[string, Partial<RowInput>]>)("counts siblings under each parent: %s", (_, input) => {
    const list = rows(input);
    expect(list.length).toBeGreaterThan(3);
    expect(shown(list)).toEqual(counted(list));
    // The build's own count, from the depths it kept, is the same.
    const tree = buildExplorerTree({ ...baseInput, ...input });
    expect(tree.rows.toArray()).toEqual(list);
    expect(listedPositions(tree.rows)).toEqual(siblingPositions(list));
  });

  it("counts siblings when the tree climbs several levels at once", () => {
    const list = [0, 1, 2, 3, 4, 4, 1, 2, 3, 0, 1, 2, 2, 1].map((depth, i) => ({ ...rows({})[0], key: `r${i}`, label: `r${i}`, depth }));
    expect(shown(list)).toEqual(counted(list));
  });

  it("a later build reuses the table and column rows of an earlier one", () => {
    const sources = explorerSources([dataSource("a", "Main", "app")], null, null);
    const first = rows({ sources, search: "email" });
    const again = rows({ sources, search: "mail" });
    const byKey = new Map(first.map((row) => [row.key, row]));
    const reused = again.filter((row) => byKey.get(row.key) === row).map((row) => row.kind);
    expect(new Set(reused)).toEqual(new Set(["table", "column"]));
    // A row whose details load is its own object, and the shared one is left as it was.
    const loading = rows({ sources, expansion: open, loadingTables: new Set([tableRowKey("a", "public", "orders")]) });
    expect(loading.find((row) => row.label === "orders")).toMatchObject({ loading: true });
    expect(rows({ sources, expansion: open }).find((row) => row.label === "orders")).toMatchObject({ loading: false });
  });
});

describe("explorer selection", () => {
  it("walks up to the first visible ancestor", () => {
    const list = rows({ expansion: expansion({ sources: new Set(["a"]) }) });
    const hidden = columnRowKey("a", "public", "orders", "id");
    expect(selectedRowKey(list, [hidden, "source:a:database", "source:a"])).toBe("source:a:database");
    expect(selectedRowKey(list, ["gone"])).toBe("source:a");
    expect(selectedRowKey([], ["x"])).toBeNull();
    expect(selectionChain(list, "source:a:database")).toEqual(["source:a:database", "source:a"]);
  });

  const ordersKey = tableRowKey("a", "public", "orders");
  const idKey = columnRowKey("a", "public", "orders", "id");
  const emailKey = columnRowKey("a", "public", "orders", "customer_email");
  const chain = (key: string) => [key, ordersKey, "source:a:database:schema:public:folder:tables", "source:a:database:schema:public", "source:a:database", "source:a"];
  const opened = expansion({ sources: new Set(["a"]), databases: new Set(["a"]), schemas: new Set(["a:public"]), folders: new Set(["a:public:tables"]), tables: new Set([ordersKey]) });
  it.each([
    ["a column shown", { expansion: opened }, chain(emailKey), emailKey],
    ["a column the search hides, under its table", { expansion: opened, search: "email" }, chain(idKey), ordersKey],
    ["a column the search finds", { search: "email" }, chain(emailKey), emailKey],
    ["a column of a closed table", { expansion: expansion({ ...opened, tables: new Set() }) }, chain(idKey), ordersKey],
    ["nothing of the chain shown", { search: "mood" }, ["gone"], "source:a"],
  ] as Array<[string, Partial<RowInput>, string[], string]>)("finds the selection in a row list: %s", (_, input, selection, expected) => {
    const list = buildExplorerTree({ ...baseInput, ...input }).rows;
    expect(selectedRowKey(list, selection)).toBe(expected);
    expect(selectedRowKey(list, selection)).toBe(selectedRowKey(list.toArray(), selection));
  });
});
