// The page side of bench/completion.mjs: an editor with the console's whole configuration and completion source,
// mounted in the application's window, over a generated catalog; answers the measured times.
import { completionStatus, currentCompletions } from "@codemirror/autocomplete";
import { EditorSelection, EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import type { SchemaInfo, TableInfo } from "../../renderer/src/sql/catalog";
import { CompletionLearningClient, EMPTY_LEARNING_STATE } from "../../renderer/src/editor/completionLearning";
import { sqlCompletionSource } from "../../renderer/src/editor/completion/source";
import { editorExtensions } from "../../renderer/src/editor/editorSetup";

const SCHEMAS = 10;
const COLUMNS = 20;
const ROUTINES = 20_000;

export function generatedCatalog(tableCount: number): SchemaInfo {
  const tables: TableInfo[] = [];
  for (let t = 0; t < tableCount; t++) {
    const columns = [{ name: "id", dataType: "bigint" }];
    for (let c = 1; c < COLUMNS; c++) columns.push({ name: `column_${c}`, dataType: c % 3 === 0 ? "numeric" : c % 2 ? "text" : "integer" });
    tables.push({ schema: `s${t % SCHEMAS}`, name: `table_${t}`, kind: "table", columns });
  }
  const routines = [];
  for (let r = 0; r < ROUTINES; r++) {
    routines.push({
      schema: `s${r % 4}`,
      name: `fn_${Math.floor(r / 2)}`,
      kind: r % 50 === 0 ? "procedure" : "function",
      arguments: r % 2 ? "value integer, label text" : "value integer",
      returnType: r % 3 ? "integer" : "text",
    });
  }
  const foreignKeys = [];
  for (let t = SCHEMAS; t < Math.min(tableCount, 2000); t++) {
    foreignKeys.push({ schema: `s${t % SCHEMAS}`, table: `table_${t}`, columns: ["column_2"], referencedSchema: `s${(t - SCHEMAS) % SCHEMAS}`, referencedTable: `table_${t - SCHEMAS}`, referencedColumns: ["id"] });
  }
  return {
    schemas: Array.from({ length: SCHEMAS }, (_, i) => `s${i}`),
    searchPath: ["s0", "s1"],
    tables,
    routines,
    foreignKeys,
    types: [{ schema: "s0", name: "mood", kind: "enum", values: ["happy", "sad"] }],
  };
}

const nextFrame = () => new Promise<void>((done) => requestAnimationFrame(() => setTimeout(done, 0)));
const sleep = (ms: number) => new Promise((done) => setTimeout(done, ms));

interface Sample {
  /** The source's own work for the request. */
  source: number;
  /** From the source starting to the first frame drawn with its list. */
  painted: number;
}

/** Types `keys` one by one after `base` (the caret at `caret`, default the end) and measures each list. */
async function typeAndMeasure(view: EditorView, base: string, keys: string, caret = base.length): Promise<Sample[]> {
  view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: base }, selection: EditorSelection.cursor(caret) });
  await sleep(150);
  const samples: Sample[] = [];
  let at = caret;
  for (const key of keys) {
    performance.clearMeasures("sorvel-completion");
    view.dispatch({ changes: { from: at, insert: key }, selection: EditorSelection.cursor(at + 1), userEvent: "input.type" });
    at += 1;
    const doc = view.state.doc;
    const deadline = performance.now() + 5000;
    // Until the list shown belongs to this text: the source has run and the view has taken its answer.
    for (;;) {
      const entries = performance.getEntriesByName("sorvel-completion");
      if (entries.length && view.state.doc === doc && completionStatus(view.state) === "active" && currentCompletions(view.state).length) {
        const entry = entries[entries.length - 1];
        await nextFrame();
        samples.push({ source: entry.duration, painted: performance.now() - entry.startTime });
        break;
      }
      if (performance.now() > deadline) throw new Error(`no completion list after typing ${key} in ${view.state.doc.toString()}`);
      await sleep(1);
    }
  }
  return samples;
}

/** The wait for a drawn frame with nothing to do: the floor under every "painted" figure. */
export async function frameFloor(): Promise<number[]> {
  const out: number[] = [];
  for (let i = 0; i < 40; i++) {
    const start = performance.now();
    await nextFrame();
    out.push(performance.now() - start);
    await sleep(20);
  }
  return out;
}

export interface SizeResult {
  tables: number;
  prepare: number;
  firstRequest: number;
  scenarios: Record<string, Sample[]>;
}

export async function measureCatalog(tableCount: number, rounds: number): Promise<SizeResult> {
  const schema = generatedCatalog(tableCount);
  await sleep(50);
  // Learned choices are looked up as in the application (an empty store, loaded).
  const answer = async () => ({ ok: true as const, value: EMPTY_LEARNING_STATE });
  const learning = new CompletionLearningClient({
    loadCompletionLearning: answer,
    recordCompletionSelection: answer,
    configureCompletionLearning: answer,
  });
  await learning.load();
  const started = performance.now();
  const source = sqlCompletionSource(schema, false, learning.scope("bench"));
  const prepare = performance.now() - started;
  const parent = document.createElement("div");
  parent.style.cssText = "position:fixed;left:0;top:0;width:900px;height:400px;z-index:100000;background:#222";
  document.body.append(parent);
  const view = new EditorView({ state: EditorState.create({ doc: "", extensions: editorExtensions(source, false, []) }), parent });
  view.focus();
  try {
    const first = await typeAndMeasure(view, "SELECT * FROM ", "t");
    const scenarios: Record<string, Sample[]> = { "table after FROM": [], "column or function after WHERE": [], "column after alias dot": [] };
    for (let r = 0; r < rounds; r++) {
      scenarios["table after FROM"].push(...(await typeAndMeasure(view, "SELECT * FROM ", "table_12")));
      scenarios["column or function after WHERE"].push(...(await typeAndMeasure(view, "SELECT * FROM s0.table_10 t WHERE ", "column_1")));
      scenarios["column after alias dot"].push(...(await typeAndMeasure(view, "SELECT  FROM s0.table_10 t", "t.column_1", 7)));
    }
    return { tables: tableCount, prepare, firstRequest: first[0].source, scenarios };
  } finally {
    view.destroy();
    parent.remove();
  }
}
