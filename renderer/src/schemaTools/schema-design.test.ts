import { describe, expect, it } from "vitest";
import { assembleScript, changeId, columnChange, compareSnapshots, constraintClause, defaultChoice, designColumns, designScript, indexStatement, isEditableTable, isPortableColumn, isSqlFragment, type DesignInput } from "./schema-design";
import type { SchemaSnapshot, SnapshotColumn, SnapshotConstraint, SnapshotIndex, SnapshotTable } from "../records/schemaSnapshot";

const col = (name: string, dataType = "integer", more: Partial<SnapshotColumn> = {}): SnapshotColumn => ({
  name,
  dataType,
  nullable: true,
  defaultExpression: null,
  identity: "",
  identityOptions: null,
  generated: "",
  collation: null,
  ...more,
});

const key = (name: string, kind: string, columns: string[], more: Partial<SnapshotConstraint> = {}): SnapshotConstraint => ({
  name,
  kind,
  definition: kind === "p" ? `PRIMARY KEY (${columns.join(", ")})` : kind === "u" ? `UNIQUE (${columns.join(", ")})` : "",
  columns,
  referencedSchema: null,
  referencedTable: null,
  referencedColumns: [],
  onUpdate: " ",
  onDelete: " ",
  match: " ",
  deferrable: false,
  initiallyDeferred: false,
  validated: true,
  ...more,
});

const fk = (name: string, columns: string[], schema: string, table: string, referenced: string[], more: Partial<SnapshotConstraint> = {}) =>
  key(name, "f", columns, {
    definition: `FOREIGN KEY (${columns.join(", ")}) REFERENCES ${schema}.${table}(${referenced.join(", ")})`,
    referencedSchema: schema,
    referencedTable: table,
    referencedColumns: referenced,
    onUpdate: "a",
    onDelete: "a",
    match: "s",
    ...more,
  });

const index = (name: string, columns: string[], more: Partial<SnapshotIndex> = {}): SnapshotIndex => ({
  name,
  unique: false,
  method: "btree",
  columns,
  definition: `CREATE INDEX ${name} ON s.t USING btree (${columns.join(", ")})`,
  predicate: null,
  supported: true,
  ...more,
});

const table = (schema: string, name: string, more: Partial<SnapshotTable> = {}): SnapshotTable => ({
  schema,
  name,
  kind: "r",
  columns: [col("id")],
  constraints: [],
  indexes: [],
  warnings: [],
  ...more,
});

const snapshot = (schema: string, tables: SnapshotTable[]): SchemaSnapshot => ({
  schema,
  database: "db",
  serverVersion: "15",
  capturedAt: "now",
  tables,
  warnings: ["Standing note."],
});

describe("SQL fragments", () => {
  it.each([
    ["integer", true],
    ["numeric(10,2)", true],
    ["'a;b'", true],
    ["'it''s; fine'", true],
    ['"odd;name"', true],
    ["text[]", true],
    ["1; DROP TABLE x", false],
    ["1 -- comment", false],
    ["1 /* c */", false],
    ["$$x$$", false],
    ["(1", false],
    ["1)", false],
    ["']'", true],
    ["'open", false],
    ["   ", false],
    ["a\0", false],
  ])("%s → %s", (text, valid) => expect(isSqlFragment(text)).toBe(valid));
  it("refuses a fragment over 16,384 characters", () => {
    expect(isSqlFragment("x".repeat(16_384))).toBe(true);
    expect(isSqlFragment("x".repeat(16_385))).toBe(false);
  });
});

describe("clauses and statements", () => {
  it("writes a foreign key into another schema and refuses what it cannot reproduce", () => {
    const foreign = fk("k", ["a"], "src", "p", ["id"], { onDelete: "c", match: "f", deferrable: true, initiallyDeferred: true, validated: false });
    expect(constraintClause(foreign, "src", "dst")).toBe(
      'FOREIGN KEY ("a") REFERENCES "dst"."p" ("id") MATCH FULL ON UPDATE NO ACTION ON DELETE CASCADE DEFERRABLE INITIALLY DEFERRED NOT VALID',
    );
    expect(constraintClause({ ...foreign, referencedSchema: "elsewhere" }, "src", "dst")).toContain('"elsewhere"."p"');
    expect(constraintClause({ ...foreign, definition: "FOREIGN KEY (a, b) REFERENCES p(id, x) ON DELETE SET NULL (a)" }, "src", "dst")).toBeNull();
    expect(constraintClause({ ...foreign, match: "p" }, "src", "dst")).toBeNull();
    expect(constraintClause({ ...foreign, onDelete: "z" }, "src", "dst")).toBeNull();
    expect(constraintClause({ ...foreign, referencedColumns: [] }, "src", "dst")).toBeNull();
    expect(constraintClause(key("x", "x", ["a"]), "src", "dst")).toBeNull();
    expect(constraintClause({ ...key("c", "c", ["a"]), definition: "CHECK (a > 0)" }, "s", "t")).toBe("CHECK (a > 0)");
  });

  it("writes index statements only for supported column indexes", () => {
    expect(indexStatement(index("i", ["a", "b"], { unique: true }), "t", "s")).toBe('CREATE UNIQUE INDEX "i" ON "s"."t" USING "btree" ("a", "b");');
    expect(indexStatement(index("i", ["a"], { supported: false }), "t", "s")).toBeNull();
    expect(indexStatement(index("i", []), "t", "s")).toBeNull();
  });

  it("orders column changes: DROP DEFAULT, TYPE, SET DEFAULT, nullability, RENAME", () => {
    const from = col("amount", "integer", { defaultExpression: "0" });
    expect(columnChange('"s"."t"', from, { ...from, dataType: "bigint" }).sql.split("\n")).toEqual([
      'ALTER TABLE "s"."t" ALTER COLUMN "amount" DROP DEFAULT;',
      'ALTER TABLE "s"."t" ALTER COLUMN "amount" TYPE bigint USING "amount"::bigint;',
      'ALTER TABLE "s"."t" ALTER COLUMN "amount" SET DEFAULT 0;',
    ]);
    const renamed = columnChange('"s"."t"', col("a"), col("b", "text", { nullable: false }));
    expect(renamed.sql.split("\n")).toEqual([
      'ALTER TABLE "s"."t" ALTER COLUMN "a" TYPE text USING "a"::text;',
      'ALTER TABLE "s"."t" ALTER COLUMN "a" SET NOT NULL;',
      'ALTER TABLE "s"."t" RENAME COLUMN "a" TO "b";',
    ]);
    expect(renamed.destructive).toBe(true);
    expect(columnChange("t", col("a", "integer", { identity: "a" }), col("a", "bigint", { identity: "a" })).unsupported).toBe(
      "Change generated or identity column types manually after reviewing dependencies.",
    );
    expect(columnChange("t", col("a"), col("a", "integer", { collation: '"C"' })).unsupported).toMatch(/^Identity options/);
    expect(columnChange("t", col("a", "integer", { nullable: false }), col("a")).destructive).toBe(false);
  });

  it("treats partitions, views and non-permanent tables as not editable", () => {
    expect(isEditableTable(table("s", "t"))).toBe(true);
    expect(isEditableTable(table("s", "t", { kind: "p" }))).toBe(false);
    expect(isEditableTable(table("s", "t", { kind: "v" }))).toBe(false);
    expect(isEditableTable(table("s", "t", { warnings: ["Temporary and unlogged table persistence is not generated."] }))).toBe(false);
    expect(isEditableTable(table("s", "t", { warnings: ["User triggers are not compared or generated."] }))).toBe(true);
  });

  it.each([
    [col("a", "integer"), true],
    [col("a", "character varying(20)[]"), true],
    [col("a", "integer", { defaultExpression: "'x'::text" }), true],
    [col("a", "numeric", { defaultExpression: "-1.5e3" }), true],
    [col("a", "integer", { defaultExpression: "nextval('s.seq'::regclass)" }), false],
    [col("a", "integer", { defaultExpression: "now()" }), false],
    [col("a", "s.amount"), false],
    [col("a", "text", { collation: '"C"' }), false],
    [col("a", "bigint", { identity: "a" }), true],
  ])("portable column %#", (column, portable) => expect(isPortableColumn(column)).toBe(portable));
});

describe("table designer script", () => {
  const base = table("app", "items", {
    columns: [col("id", "integer", { nullable: false }), col("note", "text", { defaultExpression: "'n'::text" })],
    constraints: [key("items_pkey", "p", ["id"])],
    indexes: [index("items_note", ["note"])],
  });
  const input = (changes: Partial<DesignInput> = {}): DesignInput => ({
    table: base,
    columns: designColumns(base),
    indexes: [],
    foreignKeys: [],
    ...changes,
  });

  it("puts TYPE before RENAME for a renamed and retyped column", () => {
    const columns = designColumns(base);
    columns[1] = { ...columns[1], name: "memo", dataType: "character varying(40)" };
    const result = designScript(input({ columns }));
    expect(result.errors).toEqual([]);
    expect(result.script).toBe(
      [
        "BEGIN;",
        "",
        'ALTER TABLE "app"."items" ALTER COLUMN "note" DROP DEFAULT;',
        'ALTER TABLE "app"."items" ALTER COLUMN "note" TYPE character varying(40) USING "note"::character varying(40);',
        `ALTER TABLE "app"."items" ALTER COLUMN "note" SET DEFAULT 'n'::text;`,
        'ALTER TABLE "app"."items" RENAME COLUMN "note" TO "memo";',
        "",
        "COMMIT;",
      ].join("\n"),
    );
    expect(result.warnings).toEqual(["Changing “note” can rewrite data or fail validation; review existing rows and dependencies."]);
  });

  it("refuses a default with a statement separator and accepts one inside a literal", () => {
    const refused = designColumns(base);
    refused.push({ ...col("extra", "text", { defaultExpression: "1; DROP TABLE x" }), originalName: null, removed: false });
    expect(designScript(input({ columns: refused })).errors).toEqual([
      "“extra”: enter one default expression, without comments or statement separators.",
    ]);
    expect(designScript(input({ columns: refused })).script).toBe("");
    const accepted = designColumns(base);
    accepted.push({ ...col("extra", "text", { defaultExpression: "'a;b'" }), originalName: null, removed: false });
    expect(designScript(input({ columns: accepted })).script).toContain(`ADD COLUMN "extra" text DEFAULT 'a;b';`);
  });

  it("checks names, kept columns and new indexes and keys", () => {
    const none = designColumns(base).map((c) => ({ ...c, removed: true }));
    expect(designScript(input({ columns: none })).errors).toContain("Keep at least one column.");
    const twins = designColumns(base);
    twins[1] = { ...twins[1], name: "id" };
    expect(designScript(input({ columns: twins })).errors).toEqual([
      "Column names must be unique.",
      "Renaming “note” onto an existing column requires manually ordered SQL.",
    ]);
    const result = designScript(
      input({
        indexes: [index("items_note", ["note"]), index("fresh", ["gone"]), index("expr", ["id"], { supported: false })],
        foreignKeys: [fk("items_pkey", ["id"], "app", "other", ["id"]), fk("fk_two", ["id"], "app", "other", [])],
      }),
    );
    expect(result.errors).toEqual([
      "Index “items_note” needs a new valid name.",
      "Index “fresh” must select existing columns.",
      "Only ordinary column indexes can be added here.",
      "Foreign key “items_pkey” needs a new valid name.",
      "Foreign keys need matching source and referenced columns.",
    ]);
    expect(result.warnings).toContain("Index creation can block writes. Review table size and maintenance timing.");
  });

  it("adds an index and a foreign key and drops a column", () => {
    const columns = designColumns(base);
    columns[1] = { ...columns[1], removed: true };
    columns.push({ ...col("owner"), originalName: null, removed: false });
    const result = designScript(
      input({ columns, indexes: [index("items_owner", ["owner"], { unique: true })], foreignKeys: [fk("items_owner_fk", ["owner"], "app", "owners", ["id"], { onDelete: "n" })] }),
    );
    expect(result.errors).toEqual([]);
    expect(result.script.split("\n\n")).toEqual([
      "BEGIN;",
      'ALTER TABLE "app"."items" DROP COLUMN "note";',
      'ALTER TABLE "app"."items" ADD COLUMN "owner" integer;',
      'CREATE UNIQUE INDEX "items_owner" ON "app"."items" USING "btree" ("owner");',
      'ALTER TABLE "app"."items" ADD CONSTRAINT "items_owner_fk" FOREIGN KEY ("owner") REFERENCES "app"."owners" ("id") ON UPDATE NO ACTION ON DELETE SET NULL;',
      "COMMIT;",
    ]);
  });

  it("cannot edit a partitioned table", () => {
    const partitioned = { ...base, kind: "p" };
    expect(designScript({ ...input(), table: partitioned }).errors).toEqual([
      "Only ordinary, permanent tables without inheritance or partitioning can be edited here.",
    ]);
  });
});

describe("schema comparison", () => {
  it("preselects safe changes only; a column only in the target gives an unselected DROP COLUMN", () => {
    const desired = snapshot("app", [table("app", "t", { columns: [col("id"), col("added", "text")] })]);
    const target = snapshot("app", [table("app", "t", { columns: [col("id"), col("old")] })]);
    const { changes, warnings } = compareSnapshots(desired, target);
    expect(changes.map((c) => `${c.action} ${c.kind} ${c.name} ${c.order}`)).toEqual(["add column added 20", "remove column old 40"]);
    const chosen = defaultChoice(changes);
    expect([...chosen]).toEqual([changeId("t", "column", "added", "add")]);
    expect(assembleScript(changes, chosen).script).toBe('BEGIN;\n\nALTER TABLE "app"."t" ADD COLUMN "added" text;\n\nCOMMIT;');
    expect(warnings).toEqual([
      "Standing note.",
      "Renames are shown as additions/removals. Review external dependencies and data before running any generated SQL. No CASCADE is generated.",
    ]);
  });

  it("requires the referenced table's change for a new foreign key and names it when missing", () => {
    const parent = table("app", "parent", { constraints: [key("parent_pkey", "p", ["id"])] });
    const child = table("app", "child", {
      columns: [col("id"), col("parent_id")],
      constraints: [fk("child_parent_fk", ["parent_id"], "app", "parent", ["id"])],
    });
    const desired = snapshot("app", [child, parent]);
    const target = snapshot("app", [table("app", "child", { columns: [col("id"), col("parent_id")] })]);
    const { changes } = compareSnapshots(desired, target);
    const foreignKey = changes.find((c) => c.name === "child_parent_fk")!;
    expect(foreignKey.requires).toEqual([changeId("parent", "table", "parent", "add"), changeId("parent", "constraint", "parent_pkey", "add")]);
    expect(assembleScript(changes, new Set([foreignKey.id])).errors).toEqual([
      "child.child_parent_fk: select the required table change “parent.parent” first.",
      "child.child_parent_fk: select the required constraint change “parent.parent_pkey” first.",
    ]);
    const all = defaultChoice(changes);
    expect(all.has(foreignKey.id)).toBe(true);
    const script = assembleScript(changes, all).script;
    expect(script.indexOf('CREATE TABLE "app"."parent"')).toBeLessThan(script.indexOf("child_parent_fk"));
    expect(assembleScript([{ ...foreignKey, requires: ["x"] }], new Set([foreignKey.id])).errors).toEqual([
      "child.child_parent_fk: select the required structure change first.",
    ]);
  });

  it("drops a referencing table before the table it references", () => {
    const target = snapshot("app", [
      table("app", "a_parent"),
      table("app", "b_child", { constraints: [fk("c_fk", ["id"], "app", "a_parent", ["id"])] }),
      table("app", "c_grandchild", { constraints: [fk("g_fk", ["id"], "app", "b_child", ["id"])] }),
    ]);
    const { changes } = compareSnapshots(snapshot("app", []), target);
    expect(changes.map((c) => `${c.sql} ${c.order}`)).toEqual([
      'DROP TABLE "app"."c_grandchild"; 90',
      'DROP TABLE "app"."b_child"; 91',
      'DROP TABLE "app"."a_parent"; 92',
    ]);
    expect(changes.every((c) => c.destructive)).toBe(true);
  });

  it("marks cross-schema checks and function defaults as manual", () => {
    const desired = snapshot("public", [
      table("public", "t", {
        columns: [col("id"), col("at", "timestamp with time zone", { defaultExpression: "now()" })],
        constraints: [key("t_check", "c", ["id"], { definition: "CHECK (id > 0)" })],
      }),
    ]);
    const target = snapshot("other", [table("other", "t")]);
    const { changes } = compareSnapshots(desired, target);
    const unsupported = Object.fromEntries(changes.map((c) => [c.name, c.unsupported]));
    expect(unsupported.at).toMatch(/^Cross-schema/);
    expect(unsupported.t_check).toMatch(/^Cross-schema/);
  });

  it("ignores an unsupported index equal apart from the schema qualifier", () => {
    const expr = (schema: string, quoted: boolean) =>
      index("t_lower", [], { supported: false, definition: `CREATE INDEX t_lower ON ${schema}.${quoted ? '"t"' : "t"} USING btree (lower(name))` });
    const desired = snapshot("a", [table("a", "t", { indexes: [expr("a", false)] })]);
    const target = snapshot("b", [table("b", "t", { indexes: [expr('"b"', true)] })]);
    expect(compareSnapshots(desired, target).changes).toEqual([]);
  });

  it("replaces a changed key with a removal and an addition, refusing keys referenced in the target", () => {
    const keyed = (columns: string[]) => table("app", "p", { columns: [col("id"), col("code")], constraints: [key("p_key", "u", columns)] });
    const referrer = table("app", "r", { constraints: [fk("r_fk", ["id"], "app", "p", ["id"])] });
    const { changes } = compareSnapshots(snapshot("app", [keyed(["code"]), referrer]), snapshot("app", [keyed(["id"]), referrer]));
    expect(changes.map((c) => `${c.action} ${c.name} ${c.order} ${c.unsupported ?? ""}`)).toEqual([
      "remove p_key 35 Changing a key referenced by existing foreign keys requires manual dependency ordering.",
      "add p_key 55 Changing a key referenced by existing foreign keys requires manual dependency ordering.",
    ]);
    expect(changes[1].requires).toEqual([changes[0].id]);
  });
});
