// How the console editor is configured: features, key bindings, look, and the parts that change per mount.
import { closeBrackets, closeBracketsKeymap, completionKeymap, completionStatus, moveCompletionSelection, type CompletionSource } from "@codemirror/autocomplete";
import { defaultKeymap, history, historyKeymap, indentWithTab, insertNewlineAndIndent } from "@codemirror/commands";
import { HighlightStyle, bracketMatching, foldGutter, indentOnInput, syntaxHighlighting } from "@codemirror/language";
import { highlightSelectionMatches, search, searchKeymap } from "@codemirror/search";
import { Compartment, EditorState, Prec, type Extension } from "@codemirror/state";
import {
  EditorView,
  drawSelection,
  dropCursor,
  highlightActiveLine,
  highlightActiveLineGutter,
  keymap,
  lineNumbers,
  rectangularSelection,
  tooltips,
  type Command,
  type KeyBinding,
} from "@codemirror/view";
import { tags } from "@lezer/highlight";
import { statementIndex } from "../sql/statementIndex";
import { windowedSql } from "../sql/windowedLanguage";
import { caretBlink } from "./caretBlink";
import { completionExtension } from "./completion/list";
import { steppedContentWidth } from "./contentWidth";
import { acceptCandidate, acceptWithDot } from "./completion/insertion";
import { forgetCompletionStart } from "./completion/start";
import { diagnosticsScheduler, editorCatalogField } from "./diagnostics";
import { documentLimit } from "./documentLimit";
import { diagnosticsField, executionPreviewField } from "./marks";

/** Parts of the configuration that change while a state lives (catalog, read-only). */
export const completionCompartment = new Compartment();
export const readOnlyCompartment = new Compartment();

const whenCompleting = (command: Command): Command => (view) => completionStatus(view.state) === "active" && command(view);

const without = (bindings: readonly KeyBinding[], keys: readonly string[]) => bindings.filter((b) => !b.key || !keys.includes(b.key));

/** Highest precedence first; the application's own shortcuts (run, comment, navigate, Go to Line) are left out so they reach its commands. */
export const editorKeymap: readonly KeyBinding[] = [
  { key: "Ctrl-.", run: (view) => acceptWithDot(view, false) },
  { key: ".", run: (view) => acceptWithDot(view, true) },
  { key: "Enter", run: (view) => acceptCandidate(view, false) || insertNewlineAndIndent(view) },
  { key: "Tab", run: (view) => acceptCandidate(view, true) },
  // Escape also closes the list through the completion keys below.
  { key: "Escape", run: (view) => (forgetCompletionStart(view), false) },
  { key: "Ctrl-p", run: whenCompleting(moveCompletionSelection(false)) },
  { key: "Ctrl-n", run: whenCompleting(moveCompletionSelection(true)) },
  ...closeBracketsKeymap,
  ...without(completionKeymap, ["Ctrl-Space", "Mod-Space", "Enter"]),
  ...without(defaultKeymap, ["Mod-Enter", "Mod-/", "Mod-[", "Mod-]", "Mod-l"]),
  ...historyKeymap,
  ...without(searchKeymap, ["Mod-f"]),
  indentWithTab,
];

const highlight = HighlightStyle.define([
  { tag: tags.keyword, color: "var(--syntax-keyword)", fontWeight: "600" },
  { tag: [tags.string, tags.special(tags.string)], color: "var(--syntax-string)" },
  { tag: [tags.number, tags.bool, tags.null], color: "var(--syntax-number)" },
  { tag: [tags.comment, tags.lineComment, tags.blockComment], color: "var(--muted)", fontStyle: "italic" },
  { tag: [tags.typeName, tags.standard(tags.name)], color: "var(--syntax-type)" },
  { tag: [tags.operator, tags.punctuation], color: "var(--text)" },
]);

const theme = EditorView.theme({
  "&": { color: "var(--text)", fontSize: "var(--sql-font-size, 13px)", backgroundColor: "var(--editor)" },
  // Only the editor fills its pane: the tooltip host in <body> carries the theme's classes too, and at full height
  // it made the whole page scrollable (a reveal could shift the window up under the status bar).
  "&.cm-editor": { height: "100%" },
  ".cm-scroller": { fontFamily: "var(--font-mono)", lineHeight: "1.65" },
  ".cm-content": { padding: "12px 0", caretColor: "var(--accent)" },
  ".cm-line": { padding: "0 22px 0 12px" },
  ".cm-gutters": { backgroundColor: "var(--editor)", color: "var(--muted)", border: "none", minWidth: "54px", paddingRight: "8px" },
  ".cm-activeLine": { backgroundColor: "var(--active-line)" },
  "&.cm-has-selection .cm-activeLine": { backgroundColor: "transparent" },
  ".cm-cursor, .cm-dropCursor": { borderLeftColor: "var(--accent)" },
  ".cm-selectionBackground": { backgroundColor: "var(--selection-inactive)" },
  "&.cm-focused .cm-selectionBackground, &.cm-focused > .cm-scroller > .cm-selectionLayer .cm-selectionBackground": {
    backgroundColor: "var(--selection)",
  },
  ".cm-execution-preview": {
    backgroundColor: "color-mix(in srgb, var(--accent) 10%, transparent)",
    outline: "1px solid color-mix(in srgb, var(--accent) 60%, transparent)",
    borderRadius: "2px",
  },
  // Longhands: WebKitGTK drops the whole shorthand when it carries a style.
  ".cm-sql-diagnostic": { textDecorationLine: "underline", textDecorationStyle: "wavy", textUnderlineOffset: "4px" },
  ".cm-sql-warning": { textDecorationColor: "var(--warning, #bb8a37)" },
  ".cm-sql-error": {
    textDecorationColor: "var(--danger, #d35f5f)",
    backgroundColor: "color-mix(in srgb, var(--danger, #d35f5f) 16%, transparent)",
  },
  ".cm-tooltip": {
    backgroundColor: "var(--editor)",
    border: "1px solid var(--border)",
    borderRadius: "4px",
    boxShadow: "0 8px 25px #0005",
  },
});

/**
 * Undo and redo sent by the page's editing commands count only while the editor's content has focus; a paste of
 * nothing changes nothing.
 */
const historyInputGuard = EditorView.domEventHandlers({
  blur(_event, view) {
    forgetCompletionStart(view);
    return false;
  },
  beforeinput(event, view) {
    if ((event.inputType === "historyUndo" || event.inputType === "historyRedo") && !view.hasFocus) {
      event.preventDefault();
      return true;
    }
    return false;
  },
  // A paste of nothing (an empty clipboard, or one that holds no text) leaves the text as it is: the editor's own
  // paste would put nothing in place of the selection, and Select All then Paste would empty the tab.
  paste(event) {
    const data = event.clipboardData;
    if (!data || data.getData("text/plain") !== "" || data.getData("text/uri-list") !== "") return false;
    event.preventDefault();
    return true;
  },
});

export function readOnlyExtension(readOnly: boolean): Extension {
  return readOnly ? [EditorState.readOnly.of(true), EditorState.changeFilter.of(() => false)] : [];
}

/** The whole configuration of one editor state. */
export function editorExtensions(completion: CompletionSource, readOnly: boolean, listener: Extension): Extension {
  return [
    EditorState.allowMultipleSelections.of(true),
    lineNumbers(),
    highlightActiveLineGutter(),
    history(),
    foldGutter(),
    drawSelection(),
    caretBlink,
    dropCursor(),
    rectangularSelection({ eventFilter: (event) => event.altKey }),
    indentOnInput(),
    bracketMatching(),
    closeBrackets(),
    highlightActiveLine(),
    steppedContentWidth,
    highlightSelectionMatches(),
    syntaxHighlighting(highlight),
    executionPreviewField,
    diagnosticsField,
    editorCatalogField,
    diagnosticsScheduler,
    tooltips({ parent: document.body }),
    search({ top: false }),
    windowedSql.extension,
    statementIndex,
    completionCompartment.of(completionExtension(completion)),
    readOnlyCompartment.of(readOnlyExtension(readOnly)),
    documentLimit,
    Prec.highest(historyInputGuard),
    Prec.high(keymap.of(editorKeymap)),
    EditorView.editorAttributes.compute(["selection"], (state): Record<string, string> =>
      state.selection.ranges.some((r) => !r.empty) ? { class: "cm-has-selection" } : {},
    ),
    EditorView.contentAttributes.compute([EditorState.readOnly], (state) => ({
      "aria-label": "SQL editor",
      "aria-readonly": state.readOnly ? "true" : "false",
      spellcheck: "false",
    })),
    theme,
    listener,
  ];
}
