// The editor's completion list: its settings and its icons; the candidates come from source.ts.
import { autocompletion, type CompletionSource } from "@codemirror/autocomplete";
import type { Extension } from "@codemirror/state";
import { completionStartField } from "./start";

/** Options shown at once in the completion list. */
export const MAX_COMPLETION_OPTIONS = 24;

const ICON_TYPES = new Set(["class", "property", "namespace", "function", "keyword", "variable"]);
const ICON_PATHS: Record<string, string> = {
  class: "M2.5 3.5h11v9h-11zM2.5 6.5h11M6.5 6.5v6",
  property: "M4 3.5v9M12 3.5v9M4 8h8",
  namespace: "M5 2.5c-1.5 0-2 .8-2 2v2c0 .8-.5 1.5-1.5 1.5 1 0 1.5.7 1.5 1.5v2c0 1.2.5 2 2 2M11 2.5c1.5 0 2 .8 2 2v2c0 .8.5 1.5 1.5 1.5-1 0-1.5.7-1.5 1.5v2c0 1.2-.5 2-2 2",
  function: "M10.5 2.5c-2 0-2.5 1-2.5 3v5c0 2-.5 3-2.5 3M5 7h6",
  keyword: "M3 4.5h10M3 8h7M3 11.5h10",
  variable: "M3 4l4 8M7 4l-4 8M10 6.5h3.5M10 9.5h3.5",
  text: "M3 4h10M8 4v8.5",
};

function completionIcon(type: string | undefined): Node {
  const kind = type && ICON_TYPES.has(type) ? type : "text";
  const svg = document.createElementNS("http://www.w3.org/2000/svg", "svg");
  svg.setAttribute("viewBox", "0 0 16 16");
  svg.setAttribute("width", "16");
  svg.setAttribute("height", "16");
  svg.setAttribute("fill", "none");
  svg.setAttribute("stroke", "currentColor");
  svg.setAttribute("stroke-width", "1.3");
  svg.setAttribute("aria-hidden", "true");
  svg.setAttribute("class", `sorvel-completion-icon sorvel-completion-${kind}`);
  const path = document.createElementNS("http://www.w3.org/2000/svg", "path");
  path.setAttribute("d", ICON_PATHS[kind]);
  svg.append(path);
  return svg;
}

export function completionExtension(source: CompletionSource): Extension {
  return [completionStartField, autocompletion({
    override: [source],
    maxRenderedOptions: MAX_COMPLETION_OPTIONS,
    activateOnTyping: true,
    interactionDelay: 0,
    icons: false,
    defaultKeymap: false,
    tooltipClass: () => "sorvel-sql-completion",
    addToOptions: [{ render: (completion) => completionIcon(completion.type), position: 20 }],
  })];
}
