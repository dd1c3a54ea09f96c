import { Text } from "@codemirror/state";
import { describe, expect, it } from "vitest";
import { documentText } from "./documentText";

describe("documentText", () => {
  const big = Text.of(Array.from({ length: 5_000 }, (_, i) => `SELECT ${i};`));
  it.each<[string, Text]>([
    ["an empty document", Text.empty],
    ["one line", Text.of(["SELECT 1;"])],
    ["blank lines and a final line break", Text.of(["", "SELECT 1;", "", "  ", ""])],
    ["a large document", big],
    ["the large document after an edit", big.replace(10, 10, Text.of(["x", "y"]))],
  ])("answers the text of %s, again after asking twice", (_name, doc) => {
    expect(documentText(doc)).toBe(doc.toString());
    expect(documentText(doc)).toBe(doc.toString());
  });
});
