// Keeps a console's text within the store's limit for one tab: a change that would pass it (a paste, an insert, a
// typed key at the limit) is dropped whole, so the tab keeps what it had, and the editor is told why.
import { EditorState, StateEffect, StateField, type Extension, type Text, type Transaction } from "@codemirror/state";
import { utf8Length } from "../text/storedText";
import { MAX_TAB_SQL_BYTES } from "../records/storeLimits";

/** Carried by the transaction that stands in for a refused change. */
export const documentTooLarge = StateEffect.define<null>();

function textBytes(text: Text): number {
  let bytes = 0;
  for (const iter = text.iter(); !iter.next().done; ) bytes += utf8Length(iter.value);
  return bytes;
}

/** The document's size in UTF-8 bytes after the transaction, from the size before it and the changed spans. */
function bytesAfter(tr: Transaction, before: number): number {
  let bytes = before;
  tr.changes.iterChanges((fromA, toA, _fromB, _toB, inserted) => {
    bytes += textBytes(inserted) - utf8Length(tr.startState.doc.sliceString(fromA, toA));
  });
  return bytes;
}

const documentBytes = StateField.define<number>({
  create: (state) => textBytes(state.doc),
  update: (bytes, tr) => (tr.docChanged ? bytesAfter(tr, bytes) : bytes),
});

const refuseOversized = EditorState.transactionFilter.of((tr) => {
  if (!tr.docChanged) return tr;
  const before = tr.startState.field(documentBytes);
  const after = bytesAfter(tr, before);
  // A text already past the limit may still shrink.
  if (after <= MAX_TAB_SQL_BYTES || after <= before) return tr;
  return { effects: documentTooLarge.of(null) };
});

/** True when an update dropped a change for the size limit. */
export function refusedForSize(transactions: readonly Transaction[]): boolean {
  return transactions.some((tr) => tr.effects.some((effect) => effect.is(documentTooLarge)));
}

export const documentLimit: Extension = [documentBytes, refuseOversized];
