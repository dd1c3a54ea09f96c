// The whole text of an editor document, flattened once per document: after a key the editor's change report,
// the assistant's snapshot and the run target all ask for it, and a megabyte script is not copied again for each.
import type { Text } from "@codemirror/state";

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
