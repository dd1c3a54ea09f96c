import pg from "pg";
import { readFileSync } from "node:fs";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { catalogIndex, type CatalogIndex } from "./catalog";
import { sentText } from "./sentText";
import { positionOffset } from "./statements";
import { splitStatementsText } from "./split";
import { analyzeStatement } from "./structure";
import { sqlEditorState } from "./syntax";
import { DIFF_SETUP, EXPRESSIONS, QUERIES } from "./testdata/differential";
import { loadCatalog, postgresFixture } from "./testdata/postgres";
import { EXPRESSION, UNKNOWN, normalizeType } from "./types";

const fixture = postgresFixture();
const CORPUS_STATEMENTS = 239;

if (fixture.skipReason) {
  console.warn(`PostgreSQL differential tests skipped: ${fixture.skipReason}`);
  it.skip(`PostgreSQL differential tests skipped: ${fixture.skipReason}`, () => {});
}

function analyzeSql(sql: string, catalog: CatalogIndex) {
  return analyzeStatement(sqlEditorState(sql), 0, catalog);
}

describe.skipIf(fixture.skipReason !== null)("against the PostgreSQL fixture", () => {
  const client = new pg.Client(fixture.config);
  let catalog: CatalogIndex;

  beforeAll(async () => {
    await client.connect();
    await client.query("DROP SCHEMA IF EXISTS diff CASCADE");
    await client.query(DIFF_SETUP);
    catalog = catalogIndex(await loadCatalog(client, ["diff"], ["diff"]));
  });

  afterAll(async () => {
    await client.query("RESET search_path");
    await client.query("DROP SCHEMA IF EXISTS diff CASCADE");
    await client.end();
  });

  it("accepts every statement the splitter cuts out of the corpus, one at a time", async () => {
    const corpus = readFileSync(new URL("./testdata/statements.sql", import.meta.url), "utf8");
    const statements = splitStatementsText(corpus).map((r) => corpus.slice(r.from, r.to));
    expect(statements).toHaveLength(CORPUS_STATEMENTS);
    const failures: string[] = [];
    await client.query("BEGIN");
    try {
      for (const [i, text] of statements.entries()) {
        await client.query("SAVEPOINT corpus_step");
        try {
          // The extended protocol refuses two commands in one text, so a missed split fails too.
          await client.query({ text, queryMode: "extended" } as pg.QueryConfig);
          await client.query("RELEASE SAVEPOINT corpus_step");
        } catch (error) {
          failures.push(`#${i}: ${(error as Error).message}\n${text}`);
          await client.query("ROLLBACK TO SAVEPOINT corpus_step");
        }
      }
    } finally {
      await client.query("ROLLBACK");
      await client.query("SET search_path = diff");
    }
    expect(failures).toEqual([]);
  });

  it("infers the types the server reports for expressions", async () => {
    const compared: string[] = [];
    const mismatches: string[] = [];
    for (const expression of EXPRESSIONS) {
      const inferred = analyzeSql(`SELECT ${expression} AS v FROM t`, catalog).scopes[0].projection[0].rawType;
      if (inferred === EXPRESSION) continue;
      const server = (await client.query(`SELECT pg_typeof(${expression})::text AS type FROM t`)).rows[0].type as string;
      // The server leaves out the schema of a type that the search path reaches.
      const want = server === UNKNOWN ? UNKNOWN : normalizeType(server);
      const got = inferred === UNKNOWN ? UNKNOWN : normalizeType(inferred)?.replace(/^diff\./, "");
      compared.push(expression);
      if (got !== want) mismatches.push(`${expression}: inferred ${inferred}, server ${server}`);
    }
    expect(mismatches).toEqual([]);
    expect(compared.length).toBeGreaterThanOrEqual(100);
  });

  it("infers the result columns of queries as a view has them", async () => {
    const mismatches: string[] = [];
    let compared = 0;
    for (const query of QUERIES) {
      const scope = analyzeSql(query, catalog).root;
      const ours = (scope?.projection ?? []).map((c) => [c.name, c.dataType === EXPRESSION ? EXPRESSION : normalizeType(c.dataType)]);
      await client.query("BEGIN");
      try {
        await client.query(`CREATE TEMP VIEW v AS ${query}`);
        const { rows } = await client.query(
          `SELECT attname, format_type(atttypid, atttypmod) AS type FROM pg_attribute
            WHERE attrelid = 'v'::regclass AND attnum > 0 ORDER BY attnum`,
        );
        const theirs = rows.map((r) => [r.attname, normalizeType(r.type)]);
        const typed = ours.map((c, i) => (c[1] === EXPRESSION ? [c[0], theirs[i]?.[1]] : c));
        if (JSON.stringify(typed) !== JSON.stringify(theirs)) {
          mismatches.push(`${query}\n  inferred ${JSON.stringify(ours)}\n  server   ${JSON.stringify(theirs)}`);
        } else if (ours.every((c) => c[1] !== EXPRESSION)) compared++;
      } finally {
        await client.query("ROLLBACK");
      }
    }
    expect(mismatches).toEqual([]);
    expect(compared).toBeGreaterThanOrEqual(30);
  });

  it("maps the server's error position onto the editor text in UTF-16 units", async () => {
    const doc = "-- 😀 before\nSELECT '😀', nosuchcol;\n";
    const sql = "SELECT '😀', nosuchcol;";
    const target = { sql, offset: doc.indexOf(sql) };
    const error = await client.query(sql).then(
      () => null,
      (e: pg.DatabaseError) => e,
    );
    expect(error?.message).toContain("nosuchcol");
    const offset = positionOffset(doc, target, Number(error?.position));
    expect(offset).not.toBeNull();
    expect(doc.slice(offset as number, (offset as number) + "nosuchcol".length)).toBe("nosuchcol");
  });

  it("maps the server's error position past blanked psql lines and COPY data onto the editor text", async () => {
    const doc = "\\restrict 😀k\nSELECT 1;\nCOPY t FROM stdin;\nit's 😀\n\\.\nSELECT '😀', nosuchcol;\n\\unrestrict 😀k\n";
    const target = { sql: doc, offset: 0 };
    const sent = sentText(doc);
    const error = await client.query(sent.sql).then(
      () => null,
      (e: pg.DatabaseError) => e,
    );
    expect(error?.message).toContain("nosuchcol");
    const offset = positionOffset(doc, target, Number(error?.position)) as number;
    expect(doc.slice(offset, offset + "nosuchcol".length)).toBe("nosuchcol");
  });
});
