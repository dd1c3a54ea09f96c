// The SQL editor of a console tab: one CodeMirror view per active tab, its state kept per tab across switches.
import { closeCompletion, completionStatus, startCompletion, type CompletionSource } from "@codemirror/autocomplete";
import { deleteCharBackward, deleteCharForward, isolateHistory, redo, selectAll, toggleLineComment, undo } from "@codemirror/commands";
import { foldAll, foldCode, unfoldAll, unfoldCode } from "@codemirror/language";
import { openSearchPanel } from "@codemirror/search";
import { EditorSelection, EditorState, type ChangeSet, type Text, type Transaction, type TransactionSpec } from "@codemirror/state";
import { EditorView, type ViewUpdate } from "@codemirror/view";
import { forwardRef, useEffect, useImperativeHandle, useLayoutEffect, useRef, type Ref } from "react";
import { flushSync } from "react-dom";
import { afterFrame, forgetAfterFrame } from "../bridge/afterFrame";
import { inlineSuggestion, type InlineCompletionSettings } from "../ai/inlineSuggestion";
import type { SchemaInfo } from "../sql/catalog";
import { charWidth, isIdentChar, isWordStart, quotedEnd } from "../sql/lexer";
import { changedDocumentText, documentText } from "../sql/documentText";
import {
  executionOptions,
  executionTarget,
  positionOffset,
  runSummary,
  type ExecutionOptions,
  type RunTarget,
} from "../sql/statements";
import type { RunSummary } from "../sql/runButton";
import { symbolsAtSelection, type SqlSymbol } from "../sql/symbols";
import { TAB_SQL_TOO_LARGE } from "../records/storeLimits";
import { completionExtension } from "./completion/list";
import type { LearningScope } from "./completionLearning";
import { sqlCompletionSource } from "./completion/source";
import { forgetCompletionStart, openCompletion, refreshCompletion } from "./completion/start";
import { setEditorCatalog } from "./diagnostics";
import { refusedForSize } from "./documentLimit";
import { focusIsFree } from "./EditorStandIn";
import { completionCompartment, editorExtensions, readOnlyCompartment, readOnlyExtension } from "./editorSetup";
import { caretPosition, clipboardText, cutSpan, lineColumnOffset } from "./editorText";
import { currentView, normalizeView, type EditorViewState } from "../records/editorView";
import { formatFailure, formattingChange, loadFormatter } from "./formatting";
import { SERVER_ERROR_MESSAGE, setExecutionPreview, setServerDiagnostic } from "./marks";
import type { TypedAhead, TypedKey } from "./typedAhead";

function viewSelection(view: EditorViewState): EditorSelection {
  return EditorSelection.create(
    view.ranges.map((r) => EditorSelection.range(r.anchor, r.head)),
    view.mainIndex,
  );
}

export interface CachedEditorState {
  state: EditorState;
  scrollTop: number;
  scrollLeft: number;
}

/** The window's editor states by tab id; memory only. */
export type EditorStateCache = Map<string, CachedEditorState>;

export type EditorCommand =
  | "find" | "replace" | "comment" | "format" | "undo" | "redo" | "selectAll" | "fold" | "unfold" | "foldAll" | "unfoldAll";

export interface Declaration {
  from: number;
  to: number;
  symbol: SqlSymbol;
}

export interface SqlEditorHandle {
  dismissCompletion(): void;
  execution(kind: "statement" | "all"): RunTarget;
  runTargetHint(): RunSummary | null;
  executionOptions(): ExecutionOptions;
  previewExecution(span: RunTarget | null): void;
  selectRange(from: number, to: number): void;
  gotoPosition(line: number, column: number): void;
  clipboardText(): string;
  cutToClipboard(copy: (text: string) => Promise<boolean>): Promise<void>;
  pasteFromClipboard(read: () => Promise<string>): Promise<void>;
  cut(): string;
  insert(text: string): void;
  focusError(offset: number): void;
  /** True when the server's position still lies in the executed text and was marked. */
  focusExecutionError(span: RunTarget, position: number): boolean;
  complete(smart: boolean): void;
  symbols(): SqlSymbol[];
  location(): { from: number; to: number };
  selectionSnapshot(): { sessionId: string; document: string; from: number; to: number };
  focus(): void;
  setValue(text: string): void;
  command(name: EditorCommand): void;
  selection(): string;
}

export interface SqlEditorProps {
  /**
   * The tab's SQL, the one owner of the text: the editor opens on it and, when it changes other than by the editor's
   * own report (a restored project, a refused change), shows it afresh.
   */
  value: string;
  initialView?: EditorViewState | null;
  /** The key of the per-tab state cache (the tab id). */
  sessionId: string;
  states: EditorStateCache;
  schema?: SchemaInfo | null;
  readOnly?: boolean;
  selectionRequest?: { from: number; to: number } | null;
  declarations?: readonly Declaration[];
  /** The inline AI suggestion's settings, read afresh at every use. */
  inlineCompletion?: InlineCompletionSettings | null;
  /**
   * Given when the editor came after its stand-in: the keys typed there are applied on mounting, and the editor takes
   * the focus only where the stand-in had it or nothing else has it.
   */
  typedAhead?: TypedAhead | null;
  /** Where completion remembers and looks up the user's earlier picks. */
  learning?: LearningScope | null;
  /** The text changed, in the tab `sessionId`. */
  onChange?(text: string, sessionId: string): void;
  onError?(message: string): void;
  onCursor?(line: number, column: number, selected: boolean): void;
  /** The selections or scroll offsets changed, in the tab `sessionId`. */
  onViewChange?(view: EditorViewState, sessionId: string): void;
}

interface Host {
  props: () => SqlEditorProps;
  update(update: ViewUpdate): void;
}

const hosts = new WeakMap<EditorView, Host>();
// One listener for every state, so a state kept in the cache finds the view that shows it now.
const listener = EditorView.updateListener.of((update) => hosts.get(update.view)?.update(update));
const formatting = new WeakSet<EditorView>();
const inline = inlineSuggestion((view) => hosts.get(view)?.props().inlineCompletion);

const separateStep = isolateHistory.of("full");

// Keys typed or caret moves made in the view itself; commands that change the text programmatically are told at once,
// since their callers may read the tab right after.
const TYPED_EVENTS = ["input.type", "delete.backward", "delete.forward", "delete.selection", "select"] as const;

function typedInView(update: ViewUpdate): boolean {
  return (
    update.transactions.length > 0 &&
    update.transactions.every((tr: Transaction) => TYPED_EVENTS.some((event) => tr.isUserEvent(event)))
  );
}

function completionFor(props: SqlEditorProps): CompletionSource {
  return sqlCompletionSource(props.schema, false, props.learning ?? null);
}

interface OpeningState {
  state: EditorState;
  scroll: { top: number; left: number };
}

/**
 * The state the tab's text opens in: the cached one while it still holds exactly that text (with its undo history
 * and scroll offsets), else a new one at the tab's stored view.
 */
function openingState(props: SqlEditorProps): OpeningState {
  const cached = props.states.get(props.sessionId);
  if (cached && documentText(cached.state.doc) === props.value) {
    return { state: cached.state, scroll: { top: cached.scrollTop, left: cached.scrollLeft } };
  }
  const stored = normalizeView(props.initialView, props.value.length);
  const state = EditorState.create({
    doc: props.value,
    selection: viewSelection(stored),
    extensions: [editorExtensions(completionFor(props), Boolean(props.readOnly), listener), inline.extension],
  });
  return { state, scroll: { top: stored.scrollTop, left: stored.scrollLeft } };
}

/** Keys typed into the stand-in, applied as if typed here. */
function applyTypedKeys(view: EditorView, keys: readonly TypedKey[]): void {
  for (const key of keys) {
    if (view.state.readOnly) return;
    if (key.kind === "insert") view.dispatch(view.state.replaceSelection(key.text), { userEvent: "input.type", scrollIntoView: true });
    else if (key.direction === "backward") deleteCharBackward(view);
    else deleteCharForward(view);
  }
}

/** The server names a position; the mark covers the word or quoted name starting there, else one character. */
function errorMarkEnd(text: string, at: number): number {
  const code = text.charCodeAt(at);
  if (code === 34) {
    const end = quotedEnd(text, at);
    if (end > 0) return end;
  } else if (isWordStart(code)) {
    let end = at + 1;
    while (end < text.length && isIdentChar(text.charCodeAt(end))) end++;
    return end;
  }
  return Math.min(text.length, at + Math.max(1, charWidth(text, at)));
}

function clamp(view: EditorView, at: number): number {
  return Math.min(view.state.doc.length, Math.max(0, Math.trunc(at) || 0));
}

function reveal(view: EditorView, spec: TransactionSpec): void {
  view.dispatch({ ...spec, scrollIntoView: true });
  view.focus();
}

function runCommand(view: EditorView, name: EditorCommand, onError: (message: string) => void): void {
  const readOnly = view.state.readOnly;
  if (readOnly && ["replace", "comment", "format", "undo", "redo"].includes(name)) return;
  switch (name) {
    case "find":
    case "replace":
      openSearchPanel(view);
      if (name === "replace") view.dom.querySelector<HTMLInputElement>(".cm-search input[name=replace]")?.focus();
      return;
    case "comment": {
      toggleLineComment({
        state: view.state,
        dispatch: (tr) => view.dispatch({ changes: tr.changes, selection: tr.selection, effects: tr.effects, userEvent: "input", annotations: separateStep }),
      });
      return;
    }
    case "undo":
      undo(view);
      return;
    case "redo":
      redo(view);
      return;
    case "selectAll":
      selectAll(view);
      return;
    case "fold":
      foldCode(view);
      return;
    case "unfold":
      unfoldCode(view);
      return;
    case "foldAll":
      foldAll(view);
      return;
    case "unfoldAll":
      unfoldAll(view);
      return;
    case "format":
      formatView(view, onError);
  }
}

function formatView(view: EditorView, onError: (message: string) => void): void {
  if (formatting.has(view)) return;
  formatting.add(view);
  const { doc, selection } = view.state;
  loadFormatter()
    .then((format) => {
      const state = view.state;
      if (!hosts.has(view) || state.readOnly || state.doc !== doc || !state.selection.eq(selection)) return;
      const change = formattingChange(state, format);
      if (change) view.dispatch(change, { annotations: separateStep });
    })
    .catch((error) => onError(formatFailure(error)))
    .finally(() => formatting.delete(view));
}

function createHandle(viewRef: { current: EditorView | null }, propsOf: () => SqlEditorProps): SqlEditorHandle {
  const view = () => viewRef.current;
  const stateOf = () => view()?.state ?? EditorState.create();
  return {
    dismissCompletion() {
      const v = view();
      if (v) {
        closeCompletion(v);
        forgetCompletionStart(v);
      }
    },
    execution(kind) {
      this.dismissCompletion();
      const v = view();
      if (v) inline.dismiss(v);
      return v ? executionTarget(v.state, kind) : { sql: "", offset: 0 };
    },
    runTargetHint: () => runSummary(stateOf()),
    executionOptions: () => executionOptions(stateOf()),
    previewExecution(span) {
      view()?.dispatch({ effects: setExecutionPreview.of(span ? { from: span.offset, to: span.offset + span.sql.length } : null) });
    },
    selectRange(from, to) {
      const v = view();
      if (v) reveal(v, { selection: EditorSelection.single(clamp(v, from), clamp(v, to)) });
    },
    gotoPosition(line, column) {
      const v = view();
      if (v) reveal(v, { selection: EditorSelection.cursor(lineColumnOffset(v.state, line, column)) });
    },
    clipboardText: () => clipboardText(stateOf()),
    async cutToClipboard(copy) {
      const v = view();
      if (!v) return;
      const before = v.state;
      const span = cutSpan(before);
      if (span.text === "" || !(await copy(span.text))) return;
      if (view() !== v || v.state !== before || before.readOnly) return;
      v.dispatch({ changes: { from: span.from, to: span.to }, userEvent: "delete.cut", annotations: separateStep, scrollIntoView: true });
    },
    async pasteFromClipboard(read) {
      const v = view();
      if (!v || v.state.readOnly) return;
      const before = v.state;
      const text = await read();
      // Nothing to paste (an empty clipboard): the selection stays.
      if (text === "" || view() !== v || v.state !== before) return;
      v.dispatch(before.replaceSelection(text), { userEvent: "input.paste", annotations: separateStep, scrollIntoView: true });
    },
    cut() {
      const v = view();
      if (!v || v.state.readOnly) return "";
      const span = cutSpan(v.state);
      v.dispatch({ changes: { from: span.from, to: span.to }, userEvent: "delete.cut", scrollIntoView: true });
      return span.text;
    },
    insert(text) {
      const v = view();
      if (!v || v.state.readOnly) return;
      reveal(v, { ...v.state.replaceSelection(text), userEvent: "input" });
    },
    focusError(offset) {
      const v = view();
      if (v) reveal(v, { selection: EditorSelection.cursor(clamp(v, offset)) });
    },
    focusExecutionError(span, position) {
      const v = view();
      if (!v) return false;
      const text = documentText(v.state.doc);
      const at = positionOffset(text, span, position);
      if (at === null) return false;
      const to = errorMarkEnd(text, at);
      reveal(v, {
        selection: EditorSelection.cursor(at),
        effects: setServerDiagnostic.of({ from: at, to, severity: "error", message: SERVER_ERROR_MESSAGE }),
      });
      return true;
    },
    complete(smart) {
      const v = view();
      if (v && !v.state.readOnly) {
        v.focus();
        openCompletion(v, smart);
      }
    },
    symbols() {
      const state = stateOf();
      const { declarations, schema } = propsOf();
      if (declarations) {
        const { from, to } = state.selection.main;
        return declarations.filter((d) => d.from <= from && to <= d.to).map((d) => d.symbol);
      }
      return symbolsAtSelection(state, schema);
    },
    location() {
      const { from, to } = stateOf().selection.main;
      return { from, to };
    },
    selectionSnapshot() {
      const state = stateOf();
      const { from, to } = state.selection.main;
      return { sessionId: propsOf().sessionId, document: documentText(state.doc), from, to };
    },
    focus: () => view()?.focus(),
    setValue(text) {
      const v = view();
      if (!v || v.state.readOnly) return;
      const head = Math.min(v.state.selection.main.head, text.length);
      v.dispatch({
        changes: { from: 0, to: v.state.doc.length, insert: text },
        selection: EditorSelection.cursor(head),
        annotations: separateStep,
      });
    },
    command(name) {
      const v = view();
      if (v) runCommand(v, name, (message) => propsOf().onError?.(message));
    },
    selection() {
      const state = stateOf();
      const { from, to } = state.selection.main;
      return state.sliceDoc(from, to);
    },
  };
}

function SqlEditorView(props: SqlEditorProps, ref: Ref<SqlEditorHandle>) {
  const parent = useRef<HTMLDivElement>(null);
  const viewRef = useRef<EditorView | null>(null);
  const propsRef = useRef(props);
  propsRef.current = props;
  const handle = useRef<SqlEditorHandle | null>(null);
  handle.current ??= createHandle(viewRef, () => propsRef.current);
  useImperativeHandle(ref, () => handle.current as SqlEditorHandle, []);

  // Shows the tab's text when it changed other than by this editor's report; set while the editor is mounted.
  const follow = useRef<(() => void) | null>(null);

  useLayoutEffect(() => {
    const element = parent.current;
    if (!element) return;
    const first = propsRef.current;
    const opened = openingState(first);
    const view = new EditorView({ state: opened.state, parent: element });
    viewRef.current = view;
    let frame = 0;
    // Scroll offsets as the last scroll event left them: reading them while the editor updates would force a layout.
    const offsets = { top: opened.scroll.top, left: opened.scroll.left };
    const report = () => {
      const p = propsRef.current;
      p.onViewChange?.(currentView(view.state, offsets.top, offsets.left), p.sessionId);
    };
    const reportSoon = () => {
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        report();
      });
    };
    // What the window was last told, or what it holds: the tab's text is `text`. The text, the caret and the view
    // go together, so the window renders a key once (scroll offsets are the cached ones).
    const told = { doc: view.state.doc, selection: view.state.selection, text: first.value };
    // The edits since then, so the new text is the told one with the changed spans replaced.
    let edits: { from: Text; to: Text; changes: ChangeSet } | null = null;
    const textNow = (before: Text, doc: Text) => {
      const spliced = edits && edits.from === before && edits.to === doc ? edits : null;
      edits = null;
      return spliced ? changedDocumentText(before, spliced.changes, doc) : documentText(doc);
    };
    const tell = () => {
      const state = view.state;
      const p = propsRef.current;
      const before = told.doc;
      const docChanged = state.doc !== before;
      if (!docChanged && state.selection === told.selection) return;
      told.doc = state.doc;
      told.selection = state.selection;
      if (docChanged) {
        told.text = textNow(before, state.doc);
        p.onChange?.(told.text, p.sessionId);
      }
      const caret = caretPosition(state);
      p.onCursor?.(caret.line, caret.column, caret.selected);
      report();
    };
    const tellAfterFrame = () => flushSync(tell);
    hosts.set(view, {
      props: () => propsRef.current,
      update(update) {
        if (refusedForSize(update.transactions)) propsRef.current.onError?.(TAB_SQL_TOO_LARGE);
        if (update.docChanged) {
          const start = update.startState.doc;
          edits =
            edits && edits.to === start
              ? { from: edits.from, to: update.state.doc, changes: edits.changes.compose(update.changes) }
              : { from: start, to: update.state.doc, changes: update.changes };
        }
        if (!update.docChanged && !update.selectionSet) return;
        if (typedInView(update)) afterFrame(tellAfterFrame);
        else tell();
      },
    });
    const configure = (p: SqlEditorProps) =>
      view.dispatch({
        effects: [
          setEditorCatalog.of(p.schema ?? null),
          completionCompartment.reconfigure(completionExtension(completionFor(p))),
          readOnlyCompartment.reconfigure(readOnlyExtension(Boolean(p.readOnly))),
        ],
      });
    const scrollTo = (scroll: OpeningState["scroll"]) =>
      view.requestMeasure({
        read: () => null,
        write: () => {
          view.scrollDOM.scrollTop = scroll.top;
          view.scrollDOM.scrollLeft = scroll.left;
          offsets.top = view.scrollDOM.scrollTop;
          offsets.left = view.scrollDOM.scrollLeft;
        },
      });
    const tellCaret = (p: SqlEditorProps) => {
      const caret = caretPosition(view.state);
      p.onCursor?.(caret.line, caret.column, caret.selected);
    };
    configure(first);
    const onScroll = () => {
      offsets.top = view.scrollDOM.scrollTop;
      offsets.left = view.scrollDOM.scrollLeft;
      reportSoon();
    };
    view.scrollDOM.addEventListener("scroll", onScroll);

    const request = first.selectionRequest;
    if (request) {
      view.dispatch({ selection: EditorSelection.single(clamp(view, request.from), clamp(view, request.to)), scrollIntoView: true });
    } else {
      scrollTo(opened.scroll);
    }
    tellCaret(first);
    const ahead = first.typedAhead;
    if (ahead) applyTypedKeys(view, ahead.keys.splice(0));
    if (!ahead || ahead.focused || focusIsFree(element)) view.focus();

    follow.current = () => {
      const p = propsRef.current;
      if (p.value === told.text) return;
      // The window holds another text than the editor reported: the window's wins, keys still waiting included.
      forgetAfterFrame(tellAfterFrame);
      edits = null;
      inline.dismiss(view);
      forgetCompletionStart(view);
      const next = openingState(p);
      view.setState(next.state);
      told.doc = view.state.doc;
      told.selection = view.state.selection;
      told.text = p.value;
      configure(p);
      scrollTo(next.scroll);
      tellCaret(p);
    };

    return () => {
      follow.current = null;
      forgetAfterFrame(tellAfterFrame);
      tell();
      if (frame) cancelAnimationFrame(frame);
      view.scrollDOM.removeEventListener("scroll", onScroll);
      closeCompletion(view);
      offsets.top = view.scrollDOM.scrollTop;
      offsets.left = view.scrollDOM.scrollLeft;
      report();
      const p = propsRef.current;
      p.states.set(p.sessionId, { state: view.state, scrollTop: offsets.top, scrollLeft: offsets.left });
      hosts.delete(view);
      view.destroy();
      viewRef.current = null;
    };
  }, []);

  // Only a new text is looked at: a render that still carries the text before the editor's last report (its
  // update not yet rendered) must not take the editor back.
  const { value } = props;
  useLayoutEffect(() => follow.current?.(), [value]);

  const { schema, readOnly, selectionRequest, learning } = props;
  const lastSchema = useRef(schema);
  const lastLearning = useRef(learning);
  useEffect(() => {
    const view = viewRef.current;
    if (!view || (lastSchema.current === schema && lastLearning.current === learning)) return;
    const previous = lastSchema.current;
    lastSchema.current = schema;
    lastLearning.current = learning;
    view.dispatch({
      effects: [setEditorCatalog.of(schema ?? null), completionCompartment.reconfigure(completionExtension(completionFor(propsRef.current)))],
    });
    const incomplete = (info: SchemaInfo | null | undefined) => info?.catalog?.complete === false;
    if (completionStatus(view.state) !== null && (incomplete(previous) || incomplete(schema))) startCompletion(view);
  }, [schema, learning]);

  // The source reads the learned scores as it ranks; an open list is ranked again when they change (a pick here,
  // another window's pick, a reset).
  useEffect(() => {
    if (!learning?.subscribe) return;
    return learning.subscribe(() =>
      // A pick changes the scores from inside an editor command; the list is asked again once that has finished.
      queueMicrotask(() => {
        const view = viewRef.current;
        if (view) refreshCompletion(view);
      }),
    );
  }, [learning]);

  useEffect(() => {
    viewRef.current?.dispatch({ effects: readOnlyCompartment.reconfigure(readOnlyExtension(Boolean(readOnly))) });
  }, [readOnly]);

  useEffect(() => {
    if (selectionRequest) handle.current?.selectRange(selectionRequest.from, selectionRequest.to);
  }, [selectionRequest]);

  return (
    <div
      className="sql-editor"
      ref={parent}
      onFocus={(event) => {
        if (event.target === event.currentTarget) viewRef.current?.focus();
      }}
    />
  );
}

export const SqlEditor = forwardRef(SqlEditorView);
