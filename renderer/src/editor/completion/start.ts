// Explicit starts: where the user asked for completion, and whether with type matching.
import { completionStatus, startCompletion } from "@codemirror/autocomplete";
import { StateEffect, StateField, type Text } from "@codemirror/state";
import type { EditorView } from "@codemirror/view";

interface CompletionStart {
  doc: Text;
  pos: number;
  typeMatching: boolean;
}

export const setCompletionStart = StateEffect.define<{ typeMatching: boolean } | null>();

/** Where the user asked for completion, kept until the document or the selection changes. */
export const completionStartField = StateField.define<CompletionStart | null>({
  create: () => null,
  update(value, tr) {
    for (const effect of tr.effects) {
      if (effect.is(setCompletionStart)) {
        return effect.value ? { doc: tr.state.doc, pos: tr.state.selection.main.head, typeMatching: effect.value.typeMatching } : null;
      }
    }
    return tr.docChanged || tr.selection ? null : value;
  },
});

export function openCompletion(view: EditorView, typeMatching: boolean): void {
  view.dispatch({ effects: setCompletionStart.of({ typeMatching }) });
  startCompletion(view);
}

export function forgetCompletionStart(view: EditorView): void {
  if (view.state.field(completionStartField, false)) view.dispatch({ effects: setCompletionStart.of(null) });
}

export function refreshCompletion(view: EditorView): void {
  if (completionStatus(view.state) !== null) startCompletion(view);
}
