// The explorer's SQL templates run against the PostgreSQL fixture: a hostile table name addresses exactly that table.
import pg from "pg";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { TableInfo } from "../sql/catalog";
import { postgresFixture } from "../sql/testdata/postgres";
import { deleteTemplate, insertTemplate, newTableTemplate, newViewTemplate, selectTemplate, updateTemplate } from "./templates";

const fixture = postgresFixture();
const SCHEMA = 'explorer "templates"';
const HOSTILE = 'a"; DROP TABLE x; --';

const table: TableInfo = {
  schema: SCHEMA,
  name: HOSTILE,
  kind: "table",
  columns: [
    { name: "id", dataType: "integer", primaryKey: true },
    { name: 'la"bel', dataType: "text" },
  ],
};

if (fixture.skipReason) it.skip(`explorer templates against PostgreSQL skipped: ${fixture.skipReason}`, () => {});

describe.skipIf(fixture.skipReason !== null)("explorer templates against PostgreSQL", () => {
  const client = new pg.Client(fixture.config);
  const quotedSchema = `"${SCHEMA.replaceAll('"', '""')}"`;

  beforeAll(async () => {
    await client.connect();
    await client.query(`DROP SCHEMA IF EXISTS ${quotedSchema} CASCADE`);
    await client.query(`CREATE SCHEMA ${quotedSchema}`);
    await client.query(`CREATE TABLE ${quotedSchema}."a""; DROP TABLE x; --" (id integer PRIMARY KEY DEFAULT 7, "la""bel" text DEFAULT 'new')`);
    await client.query(`CREATE TABLE ${quotedSchema}.x (id integer)`);
    await client.query(`INSERT INTO ${quotedSchema}.x VALUES (1)`);
    await client.query(`SET search_path = ${quotedSchema}`);
  });

  afterAll(async () => {
    await client.query(`DROP SCHEMA IF EXISTS ${quotedSchema} CASCADE`);
    await client.end();
  });

  it("reads, inserts, updates and deletes only the hostile table", async () => {
    await client.query(insertTemplate(table));
    const selected = await client.query(selectTemplate(table));
    expect(selected.rows).toEqual([{ id: 7, 'la"bel': "new" }]);
    // The key conditions compare with NULL until the user fills them in; with the key set they hit that row.
    const update = await client.query(updateTemplate(table).replace('"id" = NULL', '"id" = 7'));
    expect(update.rowCount).toBe(1);
    const removed = await client.query(deleteTemplate(table).replace('"id" = NULL', '"id" = 7'));
    expect(removed.rowCount).toBe(1);
    const others = await client.query(`SELECT count(*)::int AS n FROM ${quotedSchema}.x`);
    expect(others.rows[0].n).toBe(1);
  });

  it("creates new objects in the quoted schema", async () => {
    await client.query(newTableTemplate(SCHEMA));
    await client.query(newViewTemplate(SCHEMA));
    const made = await client.query(
      "SELECT c.relname FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = $1 AND c.relname IN ('new_table', 'new_view') ORDER BY 1",
      [SCHEMA],
    );
    expect(made.rows.map((row) => row.relname)).toEqual(["new_table", "new_view"]);
  });
});
