// The editor's marks: the execution preview and the diagnostics (local ones and the server's error position).
import { StateEffect, StateField, type EditorState, type Range } from "@codemirror/state";
import { Decoration, EditorView, type DecorationSet } from "@codemirror/view";

export interface EditorDiagnostic {
  from: number;
  to: number;
  severity: "warning" | "error";
  message: string;
}

export const SERVER_ERROR_MESSAGE = "PostgreSQL reported an error here. See the query output for details.";

export const setExecutionPreview = StateEffect.define<{ from: number; to: number } | null>();

const previewMark = Decoration.mark({ class: "cm-execution-preview" });

/** The span a chooser or a run would send, until the next document change. */
export const executionPreviewField = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update(value, tr) {
    let next = tr.docChanged ? Decoration.none : value.map(tr.changes);
    for (const effect of tr.effects) {
      if (!effect.is(setExecutionPreview)) continue;
      const span = effect.value;
      const length = tr.state.doc.length;
      const from = span ? Math.min(length, Math.max(0, span.from)) : 0;
      const to = span ? Math.min(length, Math.max(from, span.to)) : 0;
      next = span && from < to ? Decoration.set([previewMark.range(from, to)]) : Decoration.none;
    }
    return next;
  },
  provide: (field) => EditorView.decorations.from(field),
});

export const setLocalDiagnostics = StateEffect.define<EditorDiagnostic[]>();
export const setServerDiagnostic = StateEffect.define<EditorDiagnostic | null>();

interface DiagnosticsValue {
  local: readonly EditorDiagnostic[];
  server: EditorDiagnostic | null;
  decorations: DecorationSet;
}

function decorate(state: EditorState, list: readonly EditorDiagnostic[]): DecorationSet {
  const length = state.doc.length;
  const marks: Range<Decoration>[] = [];
  for (const d of list) {
    const from = Math.max(0, d.from);
    const to = Math.min(length, d.to);
    if (from >= to) continue;
    marks.push(
      Decoration.mark({
        class: `cm-sql-diagnostic cm-sql-${d.severity}`,
        attributes: { title: d.message, "aria-label": d.message },
      }).range(from, to),
    );
  }
  return Decoration.set(marks, true);
}

/** Local diagnostics (recomputed after edits) and at most one server diagnostic; an edit clears both. */
export const diagnosticsField = StateField.define<DiagnosticsValue>({
  create: () => ({ local: [], server: null, decorations: Decoration.none }),
  update(value, tr) {
    let { local, server } = value;
    let changed = false;
    if (tr.docChanged && (local.length > 0 || server)) {
      local = [];
      server = null;
      changed = true;
    }
    for (const effect of tr.effects) {
      if (effect.is(setLocalDiagnostics)) {
        local = effect.value;
        changed = true;
      } else if (effect.is(setServerDiagnostic)) {
        server = effect.value;
        changed = true;
      }
    }
    if (!changed) return value;
    return { local, server, decorations: decorate(tr.state, server ? [...local, server] : local) };
  },
  provide: (field) => EditorView.decorations.from(field, (value) => value.decorations),
});

export function editorDiagnostics(state: EditorState): EditorDiagnostic[] {
  const value = state.field(diagnosticsField, false);
  if (!value) return [];
  return value.server ? [...value.local, value.server] : [...value.local];
}
