// Recomputes the editor's local diagnostics a moment after the text or the catalog changed.
import { StateEffect, StateField, type EditorState } from "@codemirror/state";
import { ViewPlugin, type EditorView, type ViewUpdate } from "@codemirror/view";
import type { SchemaInfo } from "../sql/catalog";
import { catalogWarnings } from "../sql/catalogWarnings";
import { analyzeDocument } from "../sql/statements";
import { setLocalDiagnostics, type EditorDiagnostic } from "./marks";

/** Quiet time after the last change before the diagnostics are recomputed. */
export const DIAGNOSTICS_DELAY_MS = 350;
/** Documents above this many characters get no diagnostics at all. */
export const DIAGNOSTICS_TEXT_LIMIT = 1_048_576;

export const setEditorCatalog = StateEffect.define<SchemaInfo | null>();

/** The catalog the editor checks names against (none until the console's source has one). */
export const editorCatalogField = StateField.define<SchemaInfo | null>({
  create: () => null,
  update(value, tr) {
    for (const effect of tr.effects) if (effect.is(setEditorCatalog)) value = effect.value;
    return value;
  },
});

/** The lexical diagnostics followed by the catalog warnings. */
export function localDiagnostics(state: EditorState): EditorDiagnostic[] {
  if (state.doc.length > DIAGNOSTICS_TEXT_LIMIT) return [];
  const analysis = analyzeDocument(state);
  const lexical = analysis.diagnostics;
  const catalog = state.field(editorCatalogField, false) ?? null;
  return [...lexical, ...catalogWarnings(state, catalog, analysis.statements, lexical.length === 0)];
}

export const diagnosticsScheduler = ViewPlugin.fromClass(
  class {
    private timer: ReturnType<typeof setTimeout> | null = null;

    constructor(private readonly view: EditorView) {
      this.schedule();
    }

    update(update: ViewUpdate) {
      const catalogChanged = update.startState.field(editorCatalogField, false) !== update.state.field(editorCatalogField, false);
      if (update.docChanged || catalogChanged) this.schedule();
    }

    private schedule() {
      if (this.timer !== null) clearTimeout(this.timer);
      const doc = this.view.state.doc;
      this.timer = setTimeout(() => {
        this.timer = null;
        const state = this.view.state;
        if (state.doc !== doc) return;
        const started = performance.now();
        const diagnostics = localDiagnostics(state);
        performance.measure("sorvel-diagnostics", { start: started, end: performance.now() });
        this.view.dispatch({ effects: setLocalDiagnostics.of(diagnostics) });
      }, DIAGNOSTICS_DELAY_MS);
    }

    destroy() {
      if (this.timer !== null) clearTimeout(this.timer);
    }
  },
);
