// Statement boundaries of generated scripts as the interface splitter, psql itself and the native splitter see them.
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import pg from "pg";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { blankParts, splitStatementsText, splitText, type StatementRange } from "./split";
import { postgresFixture } from "./testdata/postgres";
import { SCRIPT_LOG_TABLE, SCRIPT_RULE_TABLE, SCRIPT_TABLE, psqlScript, seeded } from "./testdata/psqlScripts";

const fixture = postgresFixture();
const nativeTool = process.env.SORVEL_SQL_STATEMENTS_TOOL ?? "";
const SCRATCH = "psql_split";
const SCRIPTS = 64;
const ITEMS = 30;
const SEED = 20_261_216;

if (fixture.skipReason) {
  console.warn(`psql statement boundary tests skipped: ${fixture.skipReason}`);
  it.skip(`psql statement boundary tests skipped: ${fixture.skipReason}`, () => {});
}
if (!nativeTool) console.warn("Native splitter comparison skipped: SORVEL_SQL_STATEMENTS_TOOL is not set");

const SCRIPT_END = "SELECT 'end of script'";
const QUERY_START = "********* QUERY **********\n";
const QUERY_END = "\n**************************\n";

/** After white space, "--" and nested block comments (and, with `lines`, psql lines) from `i`. */
function skipBlank(text: string, i: number, lines: boolean): number {
  let lineStart = i === 0 || text[i - 1] === "\n";
  while (i < text.length) {
    const c = text[i];
    if (c === "\n") {
      lineStart = true;
      i++;
    } else if (/\s/.test(c)) i++;
    else if (lines && lineStart && c === "\\") i = text.indexOf("\n", i) < 0 ? text.length : text.indexOf("\n", i);
    else if (text.startsWith("--", i)) {
      while (i < text.length && text[i] !== "\n" && text[i] !== "\r") i++;
    } else if (text.startsWith("/*", i)) {
      let depth = 0;
      do {
        if (text.startsWith("/*", i)) (depth++, (i += 2));
        else if (text.startsWith("*/", i)) (depth--, (i += 2));
        else i++;
      } while (depth > 0 && i < text.length);
      lineStart = false;
    } else return i;
  }
  return i;
}

/** What psql sent, one text per query, from its query log. */
function loggedQueries(log: string): string[] {
  const out: string[] = [];
  for (let at = log.indexOf(QUERY_START); at >= 0; at = log.indexOf(QUERY_START, at)) {
    const end = log.indexOf(QUERY_END, at + QUERY_START.length);
    out.push(log.slice(at + QUERY_START.length, end));
    at = end;
  }
  return out;
}

/**
 * The ranges of `script` that psql sent: each logged query is found in the script, psql lines and line breaks it
 * dropped stepped over; queries of only comments and semicolons (which psql sends too) are not statements.
 */
function placeQueries(script: string, queries: string[]): StatementRange[] | string {
  const ranges: StatementRange[] = [];
  let cursor = 0;
  for (const query of queries) {
    if (/^;?$/.test(query.slice(skipBlank(query, 0, false)).trim())) continue;
    const firstLine = query.split("\n")[0];
    let i = script.indexOf(firstLine, cursor);
    if (i < 0) return `psql sent ${JSON.stringify(query)}, not found after ${cursor}`;
    const start = i;
    for (let j = 0; j < query.length; ) {
      if (script[i] === query[j]) (i++, j++);
      else if (script[i] === "\\" && (i === 0 || /^[ \t]*$/.test(script.slice(script.lastIndexOf("\n", i - 1) + 1, i)))) {
        i = script.indexOf("\n", i) < 0 ? script.length : script.indexOf("\n", i);
      } else if (i < script.length && /\s/.test(script[i])) i++;
      else return `psql sent ${JSON.stringify(query)}, which differs from the script at ${i}`;
    }
    let to = i;
    while (to > start && /\s/.test(script[to - 1])) to--;
    ranges.push({ from: skipBlank(script, start, true), to });
    cursor = i;
  }
  return ranges;
}

function psqlEnvironment(): NodeJS.ProcessEnv {
  const { host, port, user, password, database } = fixture.config;
  return {
    ...process.env,
    PGHOST: String(host),
    PGPORT: String(port),
    PGUSER: String(user),
    PGPASSWORD: String(password),
    PGDATABASE: String(database),
    PGOPTIONS: `-c search_path=${SCRATCH}`,
  };
}

const scripts = Array.from({ length: SCRIPTS }, (_, k) => psqlScript(seeded(SEED + k), ITEMS));

describe.skipIf(fixture.skipReason !== null)("statement boundaries against psql", () => {
  const client = new pg.Client(fixture.config);
  const dir = mkdtempSync(join(tmpdir(), "sorvel-psql-split-"));
  const psqlRanges: Array<StatementRange[] | string> = [];

  beforeAll(async () => {
    await client.connect();
    await client.query(`DROP SCHEMA IF EXISTS ${SCRATCH} CASCADE`);
    await client.query(
      `CREATE SCHEMA ${SCRATCH};
       CREATE TABLE ${SCRATCH}.${SCRIPT_TABLE} (a text);
       CREATE TABLE ${SCRATCH}.${SCRIPT_RULE_TABLE} (a int);
       CREATE TABLE ${SCRATCH}.${SCRIPT_LOG_TABLE} (a int);`,
    );
    // One psql session reads every script in turn (each file from a fresh lexer), a marker query after each.
    const args = ["-X", "-q", "-v", "ON_ERROR_STOP=0", "-o", "/dev/null", "-L", join(dir, "queries.log")];
    for (const [k, script] of scripts.entries()) {
      writeFileSync(join(dir, `script-${k}.sql`), script);
      args.push("-f", join(dir, `script-${k}.sql`), "-c", SCRIPT_END);
    }
    const run = spawnSync("psql", args, { env: psqlEnvironment(), encoding: "utf8" });
    if (run.status !== 0) throw new Error(`psql failed: ${run.stderr}`);
    const queries = loggedQueries(readFileSync(join(dir, "queries.log"), "utf8"));
    for (const script of scripts) {
      const end = queries.indexOf(SCRIPT_END);
      psqlRanges.push(placeQueries(script, queries.splice(0, end + 1).slice(0, -1)));
    }
  }, 60_000);

  afterAll(async () => {
    await client.query(`DROP SCHEMA IF EXISTS ${SCRATCH} CASCADE`);
    await client.end();
    rmSync(dir, { recursive: true, force: true });
  });

  function mismatches(split: (script: string) => StatementRange[]): string[] {
    const out: string[] = [];
    for (const [k, script] of scripts.entries()) {
      const theirs = psqlRanges[k];
      const ours = split(script);
      if (typeof theirs === "string" || JSON.stringify(ours) !== JSON.stringify(theirs)) {
        const texts = (ranges: StatementRange[] | string) => (typeof ranges === "string" ? ranges : ranges.map((r) => script.slice(r.from, r.to)));
        out.push(`script ${k} ${JSON.stringify(script)}\n  psql ${JSON.stringify(texts(theirs))}\n  ours ${JSON.stringify(texts(ours))}`);
      }
    }
    return out;
  }

  it("splits every generated script where psql does", () => {
    expect(mismatches(splitStatementsText)).toEqual([]);
  });

  it.skipIf(!nativeTool)("the native splitter splits every generated script where psql does", () => {
    // The native side gets a run's text with psql lines and COPY data blanked, as the window sends it. The tool
    // answers byte offsets (the scripts are ASCII, so character offsets too) and ends a statement before its ";":
    // a statement's end is taken up to psql's when only blanks, comments and that ";" lie between.
    const native = (script: string): StatementRange[] => {
      const sent = blankParts(script, splitText(script).skipped, true);
      const run = spawnSync(nativeTool, [], { input: sent, encoding: "utf8" });
      if (run.status !== 0) throw new Error(`${nativeTool} failed: ${run.stderr}`);
      const ranges = (JSON.parse(run.stdout) as StatementRange[]).map(({ from, to }) => ({ from, to }));
      const theirs = psqlRanges[scripts.indexOf(script)];
      return ranges.map((range, k) => {
        const psqlRange = typeof theirs === "string" ? undefined : theirs[k];
        if (!psqlRange || psqlRange.from !== range.from) return range;
        // An unclosed literal runs to the text's end, where psql leaves out the trailing blanks.
        if (psqlRange.to < range.to) return sent.slice(psqlRange.to, range.to).trim() === "" ? { ...range, to: psqlRange.to } : range;
        const between = splitStatementsText(sent.slice(range.to, psqlRange.to));
        return between.length === 0 || sent.slice(range.to, psqlRange.to).trim() === ";" ? { ...range, to: psqlRange.to } : range;
      });
    };
    expect(mismatches(native)).toEqual([]);
  });
});
