// The PostgreSQL test fixture: connection settings and a catalog read the way the native side prints it.
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import pg from "pg";
import type { SchemaInfo } from "../catalog";

export interface Fixture {
  config: pg.ClientConfig;
  skipReason: string | null;
}

export function postgresFixture(): Fixture {
  const dir = process.env.SORVEL_TEST_SERVICES;
  if (!dir) return { config: {}, skipReason: "SORVEL_TEST_SERVICES is not set (run through `make test`)" };
  const file = join(dir, "postgres", "postgres.env");
  if (!existsSync(file)) return { config: {}, skipReason: `${file} does not exist` };
  const env: Record<string, string> = {};
  for (const line of readFileSync(file, "utf8").split("\n")) {
    const eq = line.indexOf("=");
    if (eq > 0) env[line.slice(0, eq)] = line.slice(eq + 1);
  }
  return {
    config: {
      host: env.SORVEL_TEST_PG_HOST,
      port: Number(env.SORVEL_TEST_PG_PORT),
      user: env.SORVEL_TEST_PG_USER,
      password: env.SORVEL_TEST_PG_PASSWORD,
      database: env.SORVEL_TEST_PG_DATABASE,
    },
    skipReason: null,
  };
}

const kinds: Record<string, string> = { f: "function", p: "procedure", a: "aggregate", w: "window" };
const relationKinds: Record<string, string> = { r: "table", v: "view", m: "materialized view", p: "table", f: "foreign table" };

/** The catalog of the given schemas plus pg_catalog's routines and types. */
export async function loadCatalog(client: pg.Client, schemas: string[], searchPath: string[]): Promise<SchemaInfo> {
  const tables = await client.query(
    `SELECT n.nspname AS schema, c.relname AS name, c.relkind AS kind,
            coalesce(json_agg(json_build_object('name', a.attname, 'dataType', format_type(a.atttypid, a.atttypmod))
                     ORDER BY a.attnum) FILTER (WHERE a.attnum > 0), '[]') AS columns
       FROM pg_class c
       JOIN pg_namespace n ON n.oid = c.relnamespace
       LEFT JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped
      WHERE c.relkind IN ('r', 'v', 'm', 'p', 'f') AND n.nspname = ANY ($1)
      GROUP BY 1, 2, 3 ORDER BY 1, 2`,
    [schemas],
  );
  const routines = await client.query(
    `SELECT n.nspname AS schema, p.proname AS name, p.prokind AS kind,
            pg_get_function_arguments(p.oid) AS arguments, coalesce(pg_get_function_result(p.oid), '') AS "returnType"
       FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace
      WHERE n.nspname = ANY ($1) ORDER BY p.oid`,
    [[...schemas, "pg_catalog"]],
  );
  const types = await client.query(
    `SELECT n.nspname AS schema, t.typname AS name, CASE t.typtype WHEN 'e' THEN 'enum' WHEN 'c' THEN 'composite' ELSE 'base' END AS kind,
            array(SELECT e.enumlabel::text FROM pg_enum e WHERE e.enumtypid = t.oid ORDER BY e.enumsortorder) AS values
       FROM pg_type t JOIN pg_namespace n ON n.oid = t.typnamespace
      WHERE n.nspname = ANY ($1) AND t.typname NOT LIKE '\\_%'`,
    [[...schemas, "pg_catalog"]],
  );
  return {
    schemas: [...schemas, "pg_catalog"],
    searchPath,
    tables: tables.rows.map((r) => ({ schema: r.schema, name: r.name, kind: relationKinds[r.kind] ?? "table", columns: r.columns })),
    routines: routines.rows.map((r) => ({ ...r, kind: kinds[r.kind] ?? "function" })),
    types: types.rows,
    foreignKeys: [],
  };
}
