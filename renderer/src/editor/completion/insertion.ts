// Inserting a chosen candidate: quoting, qualifiers, a call's parentheses, the rest of the identifier under the caret.
import { acceptCompletion, selectedCompletion, startCompletion, type Completion } from "@codemirror/autocomplete";
import { EditorSelection, type Text } from "@codemirror/state";
import type { EditorView } from "@codemirror/view";
import { isIdentChar } from "../../sql/lexer";
import { insertableName, quoteIdentifier } from "../../sql/quote";
import type { Candidate, SqlCompletion } from "./candidate";
import { isCountStar } from "./catalogPreparation";
import { setCompletionStart } from "./start";

const MAX_SCAN = 200;

let replaceToEnd = false;

export function applyOption(view: EditorView, completion: Completion, from: number, to: number): void {
  applyCandidate(view, completion as SqlCompletion, from, to);
}

function hasArguments(c: Candidate): boolean {
  return (c.arguments ?? "").trim() !== "";
}

/** Where the identifier under the caret ends now (after its closing quote when quoted). */
function identifierEnd(doc: Text, caret: number, quoted: boolean): number {
  const after = doc.sliceString(caret, Math.min(doc.length, caret + MAX_SCAN * 5));
  if (!quoted) {
    let k = 0;
    while (k < after.length && isIdentChar(after.charCodeAt(k))) k++;
    return caret + k;
  }
  for (let k = 0; k < after.length; k++) {
    if (after[k] === "\n") return caret + k;
    if (after[k] !== '"') continue;
    if (after[k + 1] === '"') k++;
    else return caret + k + 1;
  }
  return caret + after.length;
}

function applyCandidate(view: EditorView, option: SqlCompletion, from: number, to: number): void {
  const { candidate: c, site } = option;
  const doc = view.state.doc;
  // The list may be older than the last keys typed: the range ends at the caret as it is now.
  const caret = Math.max(from, Math.min(view.state.selection.main.head, doc.length));
  const identEnd = Math.max(caret, identifierEnd(doc, caret, site.quoted));
  let start = from;
  let end = replaceToEnd ? identEnd : site.selected ? to : caret;
  const fn = c.completion.type === "function" && !c.insert;
  let text: string;
  let selection: { anchor: number; head: number } | null = null;
  const parts = c.parts ? [...c.parts] : null;
  if (site.quoted && !c.insert) {
    // Inside "…": the opening quote is replaced and the last part written quoted.
    start = from - 1;
    const rest = doc.sliceString(end, identEnd);
    const names = parts ?? [c.completion.label];
    if (fn && rest !== "") {
      names[names.length - 1] += rest.endsWith('"') ? rest.slice(0, -1).replace(/""/g, '"') : rest;
      end = identEnd;
    }
    const head = names.slice(0, -1).map(insertableName);
    const last = names[names.length - 1];
    if (names.length === 1 && !fn && rest.endsWith('"') && end < identEnd) {
      text = `"${last.replaceAll('"', '""')}`;
    } else {
      text = [...head, quoteIdentifier(last)].join(".");
      if (doc.sliceString(end, end + 1) === '"') end += 1;
    }
  } else if (c.insert !== undefined) {
    text = c.insert;
  } else if (parts) {
    if (fn && end < identEnd) {
      parts[parts.length - 1] += doc.sliceString(end, identEnd);
      end = identEnd;
    }
    text = parts.map(insertableName).join(".");
  } else text = c.completion.label;
  if (fn) {
    const after = doc.sliceString(end, Math.min(doc.length, end + MAX_SCAN));
    const open = /^\s*\(/.exec(after);
    if (open) {
      let caret = end + open[0].length;
      const close = /^\s*\)/.exec(doc.sliceString(caret, Math.min(doc.length, caret + MAX_SCAN)));
      if (!hasArguments(c) && close) caret += close[0].length;
      const delta = start + text.length - end;
      selection = { anchor: caret + delta, head: caret + delta };
    } else if (isCountStar(c.schema, c.functionName, c.routineKind, c.arguments)) {
      text += "(*)";
      selection = { anchor: start + text.length - 2, head: start + text.length - 1 };
    } else {
      text += "()";
      const caret = hasArguments(c) ? start + text.length - 1 : start + text.length;
      selection = { anchor: caret, head: caret };
    }
  }
  const cursor = selection ?? { anchor: start + text.length, head: start + text.length };
  view.dispatch({
    changes: { from: start, to: end, insert: text },
    selection: EditorSelection.single(cursor.anchor, cursor.head),
    userEvent: "input.complete",
    scrollIntoView: true,
    effects: setCompletionStart.of(null),
  });
  option.learning?.scope.select(option.learning.context, option.learning.candidate);
}

/** Accepts the selected candidate; with `toEnd` the rest of the identifier under the caret is replaced too. */
export function acceptCandidate(view: EditorView, toEnd: boolean): boolean {
  // An open list counts even while a newer one is being made for the last key typed.
  if (!selectedCompletion(view.state)) return false;
  replaceToEnd = toEnd;
  try {
    return acceptCompletion(view);
  } finally {
    replaceToEnd = false;
  }
}

const DOT_TYPES = new Set(["namespace", "class", "variable"]);

/** Inserts the selected schema, table or alias followed by "." and completes again. */
export function acceptWithDot(view: EditorView, schemaOnly: boolean): boolean {
  if (!view.state.selection.main.empty) return false;
  const option = selectedCompletion(view.state) as SqlCompletion | null;
  const c = option?.candidate;
  if (!option || !c || !c.parts || !DOT_TYPES.has(c.completion.type)) return false;
  const { site } = option;
  const doc = view.state.doc;
  const caret = view.state.selection.main.head;
  const rest = doc.sliceString(caret, identifierEnd(doc, caret, site.quoted));
  if (site.quoted && rest !== "" && rest !== '"') return false;
  let parts = c.parts;
  const onlySchema = schemaOnly && site.qualifiers.length === 0 && parts.length > 1 && parts[0].toLocaleLowerCase().startsWith(site.prefix);
  if (onlySchema) parts = [parts[0]];
  let start = site.from;
  let end = Math.max(start, caret);
  let text: string;
  if (site.quoted) {
    start -= 1;
    text = [...parts.slice(0, -1).map(insertableName), quoteIdentifier(parts[parts.length - 1])].join(".");
    if (doc.sliceString(end, end + 1) === '"') end += 1;
  } else text = parts.map(insertableName).join(".");
  if (doc.sliceString(end, end + 1) === ".") end += 1;
  text += ".";
  view.dispatch({
    changes: { from: start, to: end, insert: text },
    selection: EditorSelection.cursor(start + text.length),
    userEvent: "input.complete",
    scrollIntoView: true,
  });
  if (!onlySchema) option.learning?.scope.select(option.learning.context, option.learning.candidate);
  startCompletion(view);
  return true;
}
