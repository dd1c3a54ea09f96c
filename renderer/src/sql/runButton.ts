// The run button's label and hint for the run target at the caret: no parser here, so the first render can show it.

export interface RunSummary {
  firstLine: number;
  lastLine: number;
  excerpt: string;
  choose: boolean;
}

export interface RunButtonModel {
  label: string;
  lines: string;
  description: string;
  runnable: boolean;
}

export type ExecutionBehaviour = "ask" | "statement" | "script";
export const RUN_SHORTCUT = "Ctrl+Return";

function describe(parts: string[]): string {
  return parts.filter((part) => part !== "").join(" · ");
}

export function runButton(
  summary: RunSummary | null,
  selected: boolean,
  behaviour: ExecutionBehaviour,
): RunButtonModel {
  if (!selected && behaviour === "script") {
    return { label: "Run script", lines: "", description: describe(["Run script", RUN_SHORTCUT, "Entire SQL document"]), runnable: true };
  }
  if (!summary) {
    return selected
      ? { label: "No SQL selected", lines: "", description: "Select SQL to run.", runnable: false }
      : {
          label: "No statement",
          lines: "",
          description: "Place the caret inside a statement, select SQL, or use Run all.",
          runnable: false,
        };
  }
  if (!selected && behaviour === "ask" && summary.choose) {
    const label = "Choose SQL…";
    return { label, lines: "", description: describe([label, RUN_SHORTCUT, "Choose which SQL to execute"]), runnable: true };
  }
  const label = selected ? "Run selection" : "Run statement";
  const lines =
    summary.firstLine === summary.lastLine ? `L${summary.firstLine}` : `L${summary.firstLine}–${summary.lastLine}`;
  return { label, lines, description: describe([label, lines, RUN_SHORTCUT, summary.excerpt]), runnable: true };
}
