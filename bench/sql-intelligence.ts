// SQL intelligence on large inputs: the longest single main-thread task of each operation.
// Run: cd renderer && npx vite-node ../bench/sql-intelligence.ts
import { monitorEventLoopDelay } from "node:perf_hooks";
import { catalogIndex, type SchemaInfo } from "../renderer/src/sql/catalog";
import { lexicalDiagnostics } from "../renderer/src/sql/diagnostics";
import { splitStatementsText } from "../renderer/src/sql/split";
import { analyzeDocument, runSummary } from "../renderer/src/sql/statements";
import { createSymbolResolver } from "../renderer/src/sql/symbols";
import { sqlEditorState } from "../renderer/src/sql/syntax";
import { findUsagesGradually, findUsagesNow, type UsageDocument } from "../renderer/src/sql/usages";
import { median } from "./support/stats.mjs";
import { printMachine } from "./support/machine.mjs";

printMachine("before");

const TARGET_MS = 50;
const rows: { label: string; cold: number; median: number; max: number }[] = [];

/** First (cold) call, then the median and the slowest of the warm calls. */
function timed<T>(label: string, fn: () => T, repeat = 8): T {
  const times: number[] = [];
  let value!: T;
  for (let i = 0; i < repeat; i++) {
    const start = performance.now();
    value = fn();
    times.push(performance.now() - start);
  }
  const warm = times.slice(1);
  rows.push({ label, cold: times[0], median: median(warm), max: Math.max(...warm) });
  return value;
}

async function longestTask(label: string, fn: () => Promise<unknown>) {
  const histogram = monitorEventLoopDelay({ resolution: 1 });
  histogram.enable();
  const start = performance.now();
  await fn();
  histogram.disable();
  const total = performance.now() - start;
  rows.push({ label: `${label} (event-loop delay; whole run ${total.toFixed(0)} ms)`, cold: NaN, median: histogram.percentile(50) / 1e6, max: histogram.max / 1e6 });
}

const statements = [
  "SELECT o.id, o.total, c.name FROM orders o JOIN customers c ON c.id = o.customer_id WHERE o.total > 10 AND c.name LIKE 'a;%';",
  "INSERT INTO audit (what, at) VALUES ('x;y', now()), (E'it\\'s', now());",
  "-- a comment; with a semicolon\nUPDATE orders SET total = total * 1.1 WHERE id IN (SELECT id FROM orders WHERE total < 5);",
  "CREATE FUNCTION f(x integer) RETURNS integer LANGUAGE plpgsql AS $fn$ BEGIN RETURN x + 1; END $fn$;",
  "CREATE FUNCTION g(a integer) RETURNS integer LANGUAGE sql BEGIN ATOMIC SELECT CASE WHEN a > 0 THEN a ELSE 0 END; END;",
  "WITH w AS (SELECT id FROM t0 /* block; comment */) SELECT * FROM w, LATERAL (SELECT 1) s;",
];
let document = "";
for (let i = 0; document.length < 1_048_576; i++) document += `${statements[i % statements.length]}\n\n`;

const ranges = timed("splitStatementsText, 1 MB document", () => splitStatementsText(document));
timed("lexicalDiagnostics, 1 MB document", () => lexicalDiagnostics(document));
const state = sqlEditorState(document, document.length - 10);
const fresh = Array.from({ length: 8 }, () => sqlEditorState(document, 5));
timed("analyzeDocument, 1 MB document (parse budget included)", () => analyzeDocument(fresh.pop()!));
timed("runSummary per caret move, 1 MB document", () => runSummary(state), 5);

const schema: SchemaInfo = {
  schemas: ["public", "pg_catalog"],
  searchPath: ["public"],
  tables: Array.from({ length: 20_000 }, (_, i) => ({
    schema: "public",
    name: i === 0 ? "orders" : i === 1 ? "customers" : `t${i}`,
    kind: "table",
    columns: ["id", "customer_id", "name", "total", "created_at", "note", "flag", "amount"].map((name) => ({
      name,
      dataType: name === "created_at" ? "timestamp with time zone" : name === "name" || name === "note" ? "text" : "integer",
    })),
  })),
  routines: [{ schema: "pg_catalog", name: "now", kind: "function", arguments: "", returnType: "timestamp with time zone" }],
  types: [],
};
timed("catalogIndex, 20,000 relations", () => catalogIndex({ ...schema }));
catalogIndex(schema);
const query = "SELECT o.id, o.total, c.name FROM orders o JOIN customers c ON c.id = o.customer_id WHERE o.total > 10;";
const small = sqlEditorState(query);
const symbol = timed("resolve a column, 20,000-relation catalog", () => createSymbolResolver(small, schema).resolve(query.indexOf("name"))[0]);
const documents: UsageDocument[] = Array.from({ length: 200 }, (_, i) => ({
  id: `doc${i}`,
  name: `doc${i}.sql`,
  path: `/project/doc${i}.sql`,
  sourceId: "src",
  sql: query.repeat(60),
  kind: "file",
  metadata: schema,
}));
const big: UsageDocument = { id: "big", name: "big.sql", sourceId: "src", sql: document, kind: "console", metadata: schema };
const request = { documentId: "doc0", sourceId: "src", symbol };
// Warm the search once so that the measured runs show steady-state steps.
findUsagesNow(request, documents.slice(0, 3));

await longestTask("findUsagesGradually, 200 documents, 20,000-relation catalog", () => findUsagesGradually(request, documents));
await longestTask("findUsagesGradually, one 1 MB document", () => findUsagesGradually(request, [big]));

const load = (await import("node:os")).loadavg()[0];
const cell = (ms: number) => (Number.isNaN(ms) ? "–" : ms.toFixed(1));
console.log("| operation | first call (ms) | warm median (ms) | longest (ms) |");
console.log("|---|---|---|---|");
for (const r of rows) console.log(`| ${r.label} | ${cell(r.cold)} | ${cell(r.median)} | ${cell(r.max)} |`);
console.log(`\n${ranges.length} statements in the 1 MB document; target under ${TARGET_MS} ms; load average ${load.toFixed(1)}.`);
const over = rows.filter((r) => r.median >= TARGET_MS);
if (over.length) {
  console.log(`Warm median over target: ${over.map((r) => r.label).join("; ")}`);
  process.exitCode = 1;
}
printMachine("after");
