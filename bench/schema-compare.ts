// Schema comparison of 500 relations per side: the comparison, the default choice and the script, on snapshots
// shaped like the native capture's (10 columns, a primary key, a unique key, a foreign key, a check and two indexes
// per table), one side changed in a tenth of its tables.
// Run: cd renderer && npx vite-node ../bench/schema-compare.ts
import { assembleScript, compareSnapshots, defaultChoice, type SchemaSnapshot, type SnapshotTable } from "../renderer/src/schemaTools/schema-design";
import { median } from "./support/stats.mjs";
import { printMachine } from "./support/machine.mjs";

printMachine("before");

const TABLES = 500;
const RUNS = 9;

function table(i: number, changed: boolean): SnapshotTable {
  const columns = Array.from({ length: 10 }, (_, c) => ({
    name: `c${c}`,
    dataType: changed && c === 3 ? "bigint" : c % 2 ? "integer" : "text",
    nullable: c !== 0,
    defaultExpression: c === 5 ? "0" : null,
    identity: "",
    identityOptions: null,
    generated: "",
    collation: null,
  }));
  if (changed) columns.push({ ...columns[1], name: "added" });
  const key = (name: string, kind: string, cols: string[], definition: string) => ({
    name, kind, definition, columns: cols, referencedSchema: null, referencedTable: null, referencedColumns: [],
    onUpdate: " ", onDelete: " ", match: " ", deferrable: false, initiallyDeferred: false, validated: true,
  });
  return {
    schema: "app",
    name: `t${String(i).padStart(3, "0")}`,
    kind: "r",
    columns,
    constraints: [
      key(`t${i}_pkey`, "p", ["c0"], "PRIMARY KEY (c0)"),
      key(`t${i}_c2_key`, "u", ["c2"], "UNIQUE (c2)"),
      key(`t${i}_check`, "c", ["c1"], changed ? "CHECK (c1 > 1)" : "CHECK (c1 > 0)"),
      ...(i > 0
        ? [{ ...key(`t${i}_fk`, "f", ["c4"], `FOREIGN KEY (c4) REFERENCES app.t${String(i - 1).padStart(3, "0")}(c0)`),
            referencedSchema: "app", referencedTable: `t${String(i - 1).padStart(3, "0")}`, referencedColumns: ["c0"], onUpdate: "a", onDelete: "a", match: "s" }]
        : []),
    ],
    indexes: [
      { name: `t${i}_c6`, unique: false, method: "btree", columns: ["c6"], definition: "", predicate: null, supported: true },
      { name: `t${i}_expr`, unique: false, method: "btree", columns: [], definition: `CREATE INDEX t${i}_expr ON app.t${i} USING btree (lower(c2))`, predicate: null, supported: false },
    ],
    warnings: [],
  };
}

const snapshot = (changed: (i: number) => boolean): SchemaSnapshot => ({
  schema: "app",
  database: "db",
  serverVersion: "15",
  capturedAt: "",
  tables: Array.from({ length: TABLES }, (_, i) => table(i, changed(i))),
  warnings: [],
});

const desired = snapshot((i) => i % 10 === 0);
const target = snapshot(() => false);
const times: number[] = [];
let changes = 0;
let bytes = 0;
for (let run = 0; run < RUNS; run++) {
  const start = performance.now();
  const comparison = compareSnapshots(desired, target);
  const chosen = defaultChoice(comparison.changes);
  const script = assembleScript(comparison.changes, chosen).script;
  times.push(performance.now() - start);
  changes = comparison.changes.length;
  bytes = script.length;
}
const json = JSON.stringify(desired).length;
console.log(`compare ${TABLES} vs ${TABLES} tables (${(json / 1024).toFixed(0)} KiB snapshot each), ${changes} changes, ${bytes} bytes of script:`);
console.log(`  first run ${times[0].toFixed(1)} ms, median ${median(times.slice(1)).toFixed(1)} ms, slowest warm ${Math.max(...times.slice(1)).toFixed(1)} ms (target: one frame budget of 50 ms)`);
printMachine("after");
