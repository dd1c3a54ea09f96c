// @vitest-environment jsdom
import { act, type MutableRefObject } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { RunSummary } from "../sql/runButton";
import { withTestRoot } from "../testing/reactRoot";
import type { SqlEditorHandle } from "./SqlEditor";
import { RUN_HINT_DELAY_MS, useRunHint, type CaretState } from "./useRunHint";

const page = withTestRoot();
const STATEMENT: RunSummary = { firstLine: 1, lastLine: 1, excerpt: "SELECT 1", choose: false };

let answer: RunSummary | null = STATEMENT;
const editor = { current: { runTargetHint: () => answer } as unknown as SqlEditorHandle } as MutableRefObject<SqlEditorHandle | null>;
const tab = { id: "a", sql: "SELECT 1;\n\n" };

function Buttons({ cursor }: { cursor: CaretState }) {
  const hint = useRunHint(editor, tab, cursor, "statement");
  return <p data-run={hint.runLabel} data-explain={hint.statementAtCaret ? "on" : "off"} />;
}

const shown = () => {
  const p = page.$<HTMLElement>("p");
  return { run: p.dataset.run, explain: p.dataset.explain };
};
const wait = (ms: number) => act(() => vi.advanceTimersByTime(ms));

describe("the run and explain buttons' hint", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    answer = STATEMENT;
  });
  afterEach(() => vi.useRealTimers());

  it("keeps both buttons as they were while a key's new hint is pending, then follows it", () => {
    page.render(<Buttons cursor={{ line: 1, column: 3, selected: false }} />);
    wait(RUN_HINT_DELAY_MS);
    expect(shown()).toEqual({ run: "Run statement", explain: "on" });

    // A typed key moves the caret: nothing flickers before the hint is taken again.
    page.render(<Buttons cursor={{ line: 1, column: 4, selected: false }} />);
    expect(shown()).toEqual({ run: "Run statement", explain: "on" });
    wait(RUN_HINT_DELAY_MS);
    expect(shown()).toEqual({ run: "Run statement", explain: "on" });

    // The caret leaves the statement: the new hint turns both off.
    answer = null;
    page.render(<Buttons cursor={{ line: 3, column: 1, selected: false }} />);
    wait(RUN_HINT_DELAY_MS);
    expect(shown()).toEqual({ run: "No statement", explain: "off" });

    // A selection can always be explained; its hint is not the caret's.
    page.render(<Buttons cursor={{ line: 3, column: 1, selected: true }} />);
    expect(shown().explain).toBe("on");
  });
});
