// @vitest-environment jsdom
import { act } from "react";
import { describe, expect, it } from "vitest";
import { withTestRoot } from "../testing/reactRoot";
import { STREAM_BLOCK_CHARACTERS, StreamedText } from "./AnswerText";

const line = (i: number) => `line ${i} `.padEnd(99, "x") + "\n";

describe("streamed text", () => {
  const page = withTestRoot();

  it("grows by appending, closing whole lines into blocks that are never touched again", () => {
    let text = "";
    act(() => page.render(<StreamedText className="streamed" text={text} />));
    const host = page.$(".streamed");
    const seen = new Map<Node, string>();
    for (let i = 0; i < 60; i += 1) {
      // Each delta repeats the whole text so far; a line arrives in two pieces.
      text += line(i).slice(0, 40);
      act(() => page.render(<StreamedText className="streamed" text={text} />));
      text += line(i).slice(40);
      act(() => page.render(<StreamedText className="streamed" text={text} />));
      expect(host.textContent).toBe(text);
      const blocks = [...host.children];
      for (const block of blocks.slice(0, -1)) {
        const before = seen.get(block);
        if (before !== undefined) expect(block.textContent).toBe(before);
        seen.set(block, block.textContent ?? "");
        expect(block.textContent!.endsWith("\n")).toBe(true);
      }
      expect(blocks.at(-1)!.textContent!.length).toBeLessThanOrEqual(STREAM_BLOCK_CHARACTERS + 100);
    }
    expect(host.children.length).toBeGreaterThan(4);
  });

  it("starts over when the text no longer extends what is shown, and keeps a line without breaks whole", () => {
    const long = "word ".repeat(600);
    act(() => page.render(<StreamedText className="streamed" text={"a\n".repeat(800)} />));
    act(() => page.render(<StreamedText className="streamed" text={long} />));
    const host = page.$(".streamed");
    expect(host.children.length).toBe(1);
    expect(host.textContent).toBe(long);
  });
});
