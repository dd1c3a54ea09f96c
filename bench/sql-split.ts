// Statement splitting throughput: the interface splitter beside an earlier revision of it and beside psql's own lexing.
// Run: cd renderer && npx vite-node ../bench/sql-split.ts [earlier revision, default main]
import { execFileSync, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { splitStatementsText } from "../renderer/src/sql/split";
import { psqlItems, seeded, type Constructs } from "../renderer/src/sql/testdata/psqlScripts";
import { loadAverage, printMachine } from "./support/machine.mjs";
import { median } from "./support/stats.mjs";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const service = (name: string, action: string, dir: string) =>
  execFileSync(join(root, "scripts", "test-services", name), [action, dir], { stdio: ["ignore", "ignore", "inherit"] });
const readEnv = (file: string): Record<string, string> =>
  Object.fromEntries(
    readFileSync(file, "utf8")
      .split("\n")
      .filter((line) => line.includes("="))
      .map((line) => [line.slice(0, line.indexOf("=")), line.slice(line.indexOf("=") + 1)]),
  );

const ROUNDS = 11;
/** The new splitter may be this much slower than the earlier one, at most. */
const SLOWER_LIMIT = 1.2;
const TEXT_BYTES = 8 * 1024 * 1024;

printMachine("before");

/** About TEXT_BYTES of generated statements: SQL alone (both splitters read it alike), or with psql's own lines too. */
function generated(constructs: Constructs): string {
  let out = "";
  for (let k = 0; out.length < TEXT_BYTES; k++) out += psqlItems(seeded(k), 200, constructs);
  return out;
}
const sqlText = generated("sql");
const psqlText = generated("psql");
const megabytes = (text: string) => text.length / 1024 / 1024;

// The earlier splitter, taken from git as it was.
const revision = process.argv[2] ?? "main";
const earlierDir = mkdtempSync(join(tmpdir(), "sorvel-split-earlier-"));
mkdirSync(earlierDir, { recursive: true });
for (const file of ["split.ts", "lexer.ts"]) {
  writeFileSync(join(earlierDir, file), execFileSync("git", ["-C", root, "show", `${revision}:renderer/src/sql/${file}`]));
}
const earlier = (await import(join(earlierDir, "split.ts"))) as { splitStatementsText: (text: string) => unknown[] };

const clusterDir = mkdtempSync(join(tmpdir(), "sorvel-bench-split-"));
const scripts = mkdtempSync(join(tmpdir(), "sorvel-split-scripts-"));
service("postgres", "start", clusterDir);
try {
  const server = readEnv(join(clusterDir, "postgres.env"));
  const env = {
    ...process.env,
    PGHOST: server.SORVEL_TEST_PG_HOST,
    PGPORT: server.SORVEL_TEST_PG_PORT,
    PGUSER: server.SORVEL_TEST_PG_USER,
    PGPASSWORD: server.SORVEL_TEST_PG_PASSWORD,
    PGDATABASE: server.SORVEL_TEST_PG_DATABASE,
  };
  // Inside \if false psql lexes every line (to find the \endif) and sends nothing; an empty file gives the start-up.
  const skipped = join(scripts, "skipped.sql");
  const empty = join(scripts, "empty.sql");
  writeFileSync(skipped, `\\if false\n${psqlText}\n\\endif\n`);
  writeFileSync(empty, "\\if false\n\\endif\n");
  const psql = (file: string) => {
    const start = performance.now();
    // COPY data read as lines of an inactive branch gives "invalid command \." complaints; they do not stop psql.
    const run = spawnSync("psql", ["-X", "-q", "-f", file], { env, stdio: ["ignore", "ignore", "ignore"] });
    if (run.status !== 0) throw new Error(`psql failed on ${file}`);
    return performance.now() - start;
  };
  const timed = (split: (text: string) => unknown[], text: string) => {
    const start = performance.now();
    split(text);
    return performance.now() - start;
  };

  const ours: number[] = [];
  const theirs: number[] = [];
  const ratios: number[] = [];
  const oursPsql: number[] = [];
  const psqlTimes: number[] = [];
  const loads: string[] = [];
  // Warm both up once, then alternate which goes first.
  timed(splitStatementsText, sqlText);
  timed(earlier.splitStatementsText, sqlText);
  for (let round = 0; round < ROUNDS; round++) {
    let mine: number;
    let before: number;
    if (round % 2 === 0) {
      mine = timed(splitStatementsText, sqlText);
      before = timed(earlier.splitStatementsText, sqlText);
    } else {
      before = timed(earlier.splitStatementsText, sqlText);
      mine = timed(splitStatementsText, sqlText);
    }
    ours.push(mine);
    theirs.push(before);
    ratios.push(mine / before);
    oursPsql.push(timed(splitStatementsText, psqlText));
    psqlTimes.push(psql(skipped) - psql(empty));
    loads.push(loadAverage().split(" ")[0]);
  }
  const rate = (text: string, ms: number) => `${(megabytes(text) / (ms / 1000)).toFixed(0)} MB/s`;
  const spread = (values: number[]) => `${Math.min(...values).toFixed(1)}–${Math.max(...values).toFixed(1)}`;
  console.log(`${ROUNDS} rounds; load per round ${loads.join(" ")}`);
  console.log(`SQL text: ${megabytes(sqlText).toFixed(1)} MB, ${splitStatementsText(sqlText).length} statements`);
  console.log(`  splitter (this tree): median ${median(ours).toFixed(1)} ms (${spread(ours)}), ${rate(sqlText, median(ours))}`);
  console.log(`  splitter (${revision}): median ${median(theirs).toFixed(1)} ms (${spread(theirs)}), ${rate(sqlText, median(theirs))}`);
  console.log(`  ratio this/${revision} per round: median ${median(ratios).toFixed(2)} (${spread(ratios)}), limit ${SLOWER_LIMIT}`);
  console.log(`psql script: ${megabytes(psqlText).toFixed(1)} MB, ${splitStatementsText(psqlText).length} statements`);
  console.log(`  splitter (this tree): median ${median(oursPsql).toFixed(1)} ms (${spread(oursPsql)}), ${rate(psqlText, median(oursPsql))}`);
  console.log(`  psql lexing inside \\if false: median ${median(psqlTimes).toFixed(1)} ms (${spread(psqlTimes)}), ${rate(psqlText, median(psqlTimes))}`);
  if (median(ratios) > SLOWER_LIMIT) process.exitCode = 1;
} finally {
  service("postgres", "stop", clusterDir);
  rmSync(earlierDir, { recursive: true, force: true });
  rmSync(scripts, { recursive: true, force: true });
  printMachine("after");
}
