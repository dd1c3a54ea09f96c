// The whole text of an editor document, flattened once per document: after a key the editor's change report,
// the assistant's snapshot and the run target all ask for it, and a megabyte script is not copied again for each.
import type { ChangeSet, Text } from "@codemirror/state";

const texts = new WeakMap<Text, string>();

export function documentText(doc: Text): string {
  let text = texts.get(doc);
  if (text === undefined) {
    // One joined copy: the editor's own toString builds a chain of pieces that the engine copies again on first read.
    text = Array.from(doc.iterLines()).join("\n");
    texts.set(doc, text);
  }
  return text;
}

/** Edits past these sizes are cheaper to take by joining the new document's lines again. */
const SPLICED_CHANGES = 32;
const SPLICED_INSERT = 65_536;

/**
 * The text of `doc`, made by `changes` from `before`. When the text of `before` is known, the new text is the old one
 * with the changed spans replaced: a typed key in a megabyte script does not walk all its lines again.
 */
export function changedDocumentText(before: Text, changes: ChangeSet, doc: Text): string {
  const known = texts.get(doc);
  if (known !== undefined) return known;
  const old = texts.get(before);
  if (old === undefined) return documentText(doc);
  let count = 0;
  let inserted = 0;
  changes.iterChanges((_fromA, _toA, _fromB, _toB, insert) => {
    count += 1;
    inserted += insert.length;
  });
  if (count > SPLICED_CHANGES || inserted > SPLICED_INSERT) return documentText(doc);
  let text = "";
  let at = 0;
  changes.iterChanges((fromA, toA, _fromB, _toB, insert) => {
    text += old.slice(at, fromA) + insert.toString();
    at = toA;
  });
  text += old.slice(at);
  if (text.length !== doc.length) return documentText(doc);
  texts.set(doc, text);
  return text;
}
