// The whole text of an editor document, flattened once per document: after a key the editor's change report,
// the assistant's snapshot and the run target all ask for it, and a megabyte script is not copied again for each.
import type { Text } from "@codemirror/state";

const texts = new WeakMap<Text, string>();

export function documentText(doc: Text): string {
  let text = texts.get(doc);
  if (text === undefined) {
    text = doc.toString();
    texts.set(doc, text);
  }
  return text;
}
