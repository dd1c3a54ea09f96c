// The inline AI suggestion of the SQL editor: when to ask for a continuation at the caret, how the reply is cleaned,
// and the grey ghost text after the caret that Tab accepts.
import { completionStatus } from "@codemirror/autocomplete";
import { isolateHistory } from "@codemirror/commands";
import { ensureSyntaxTree, syntaxTree } from "@codemirror/language";
import { EditorState, Prec, StateEffect, type Extension, type Text, type Transaction } from "@codemirror/state";
import { Decoration, EditorView, ViewPlugin, WidgetType, keymap, type DecorationSet, type ViewUpdate } from "@codemirror/view";

export type InlineStatus = "idle" | "thinking" | "suggestion" | "error";

/** What the editor's owner supplies; read afresh at every use. */
export interface InlineCompletionSettings {
  enabled: boolean;
  scopeKey: string;
  request(document: string, caret: number, requestId: string): Promise<string | null>;
  cancel(requestId: string): unknown;
  onStatus(status: InlineStatus, message?: string): void;
}

export const INLINE_DELAY_MS = 400;
export const INLINE_MAX_DOCUMENT = 100_000;
export const MAX_SUGGESTION_CHARACTERS = 1_200;
export const MAX_SUGGESTION_LINES = 12;
export const INLINE_UNAVAILABLE = "AI completion is unavailable.";
const PARSE_BUDGET_MS = 40;

const CHATTER = /^(?:here is|here's|the (?:query|sql)|sure[,!:])/i;
// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f]/;

/** The model's reply as ghost text, or null when it is not a usable continuation. */
export function cleanSuggestion(reply: string | null | undefined, before: string, after: string): string | null {
  if (!reply) return null;
  if (reply.length > MAX_SUGGESTION_CHARACTERS || reply.split("\n").length > MAX_SUGGESTION_LINES) return null;
  if (CONTROL.test(reply) || reply.includes("```") || CHATTER.test(reply.trimStart())) return null;
  const prefix = before.trim();
  if (prefix.length >= 8 && reply.trimStart().startsWith(prefix)) return null;
  let text = reply.replaceAll("\r\n", "\n");
  for (let size = Math.min(text.length, after.length); size > 0; size -= 1) {
    const ending = text.slice(text.length - size);
    if (ending.trim() && after.startsWith(ending)) {
      text = text.slice(0, text.length - size);
      break;
    }
  }
  return text.trim() ? text : null;
}

function quotedNodeOpen(name: string, text: string): boolean {
  switch (name) {
    case "LineComment":
      return true;
    case "BlockComment":
      return !(text.length >= 4 && text.endsWith("*/"));
    case "QuotedIdentifier":
      return !(text.length >= 2 && text.endsWith('"'));
    default: {
      const tag = /^\$[^$]*\$/.exec(text)?.[0];
      if (tag) return !(text.length >= tag.length * 2 && text.endsWith(tag));
      return !(text.endsWith("'") && text.indexOf("'") < text.length - 1);
    }
  }
}

const QUOTED = new Set(["String", "LineComment", "BlockComment", "QuotedIdentifier", "Bits", "Bytes"]);

/** True when the caret sits inside a string, comment, bit or byte string, or quoted identifier. */
export function caretInQuotedText(state: EditorState, caret: number): boolean {
  // The tree up to the caret, parsed within a small budget when the editor has not got that far.
  const tree = ensureSyntaxTree(state, caret, PARSE_BUDGET_MS) ?? syntaxTree(state);
  const node = tree.resolveInner(caret, -1);
  for (let current: typeof node | null = node; current; current = current.parent) {
    const quoted = QUOTED.has(current.name) || (current.name === "Number" && /^x'/i.test(state.sliceDoc(current.from, current.from + 2)));
    if (!quoted || current.from >= caret) continue;
    if (caret < current.to) return true;
    return quotedNodeOpen(current.name, state.sliceDoc(current.from, current.to));
  }
  return false;
}

function eligible(state: EditorState): boolean {
  if (state.readOnly || state.selection.ranges.length !== 1 || !state.selection.main.empty) return false;
  if (state.doc.length > INLINE_MAX_DOCUMENT) return false;
  const caret = state.selection.main.head;
  let seen = 0;
  for (let at = caret - 1; at >= 0 && seen < 3; at -= 1) if (!/\s/.test(state.doc.sliceString(at, at + 1))) seen += 1;
  return seen >= 3 && !caretInQuotedText(state, caret);
}

const INDENTED_BREAK = /^\n[ \t]*$/;

function isTrigger(tr: Transaction): boolean {
  if (!tr.docChanged) return false;
  const start = tr.startState.selection;
  if (start.ranges.length !== 1 || !start.main.empty) return false;
  if (tr.isUserEvent("input.type")) return true;
  if (!tr.isUserEvent("input")) return false;
  let every = true;
  tr.changes.iterChanges((_fromA, _toA, _fromB, _toB, inserted) => {
    if (!INDENTED_BREAK.test(inserted.toString())) every = false;
  });
  return every;
}

interface Snapshot {
  doc: Text;
  document: string;
  caret: number;
  scopeKey: string;
  requestId: string;
  settings: InlineCompletionSettings;
}

class GhostText extends WidgetType {
  constructor(readonly text: string) {
    super();
  }
  eq(other: GhostText) {
    return other.text === this.text;
  }
  toDOM() {
    const wrap = document.createElement("span");
    wrap.setAttribute("aria-hidden", "true");
    const text = document.createElement("span");
    text.className = "cm-ai-suggestion";
    text.contentEditable = "false";
    text.textContent = this.text;
    const hint = document.createElement("span");
    hint.className = "cm-ai-suggestion-hint";
    hint.textContent = "AI · Tab";
    wrap.append(text, hint);
    return wrap;
  }
  ignoreEvent() {
    return false;
  }
}

const refresh = StateEffect.define<null>();

function createPlugin(settingsOf: (view: EditorView) => InlineCompletionSettings | null | undefined) {
  return ViewPlugin.fromClass(
    class {
      decorations: DecorationSet = Decoration.none;
      alive = true;
      composing = false;
      timer: ReturnType<typeof setTimeout> | null = null;
      pending: Snapshot | null = null;
      suggestion: { snapshot: Snapshot; text: string } | null = null;
      status: InlineStatus = "idle";
      lastKey: string | null;
      lastEnabled: boolean;

      constructor(readonly view: EditorView) {
        const settings = settingsOf(view);
        this.lastKey = settings?.scopeKey ?? null;
        this.lastEnabled = Boolean(settings?.enabled);
      }

      report(status: InlineStatus, message?: string) {
        if (status === this.status && message === undefined) return;
        this.status = status;
        settingsOf(this.view)?.onStatus(status, message);
      }

      current(snapshot: Snapshot): boolean {
        const settings = settingsOf(this.view);
        const state = this.view.state;
        return (
          this.alive &&
          Boolean(settings?.enabled) &&
          settings?.scopeKey === snapshot.scopeKey &&
          this.view.hasFocus &&
          !this.composing &&
          !this.view.composing &&
          state.selection.main.head === snapshot.caret &&
          (state.doc === snapshot.doc || state.doc.eq(snapshot.doc)) &&
          eligible(state)
        );
      }

      invalidate() {
        if (this.timer) clearTimeout(this.timer);
        this.timer = null;
        const pending = this.pending;
        this.pending = null;
        if (pending) {
          try {
            void Promise.resolve(pending.settings.cancel(pending.requestId)).catch(() => undefined);
          } catch {
            // Cancelling is best effort.
          }
        }
        this.suggestion = null;
        this.report("idle");
      }

      schedule() {
        const settings = settingsOf(this.view);
        const state = this.view.state;
        if (!settings?.enabled || !this.view.hasFocus || this.composing || this.view.composing || !eligible(state)) return;
        const snapshot: Snapshot = {
          doc: state.doc,
          document: state.doc.toString(),
          caret: state.selection.main.head,
          scopeKey: settings.scopeKey,
          requestId: crypto.randomUUID(),
          settings,
        };
        if (this.timer) clearTimeout(this.timer);
        this.timer = setTimeout(() => {
          this.timer = null;
          void this.run(snapshot);
        }, INLINE_DELAY_MS);
      }

      async run(snapshot: Snapshot) {
        if (!this.current(snapshot)) return;
        this.pending = snapshot;
        this.report("thinking");
        let reply: string | null;
        try {
          reply = await snapshot.settings.request(snapshot.document, snapshot.caret, snapshot.requestId);
        } catch (error) {
          if (this.pending === snapshot && this.current(snapshot)) {
            this.pending = null;
            const message = error instanceof Error && error.message ? error.message : typeof error === "string" && error ? error : INLINE_UNAVAILABLE;
            this.report("error", message);
          }
          return;
        }
        if (this.pending !== snapshot || !this.current(snapshot)) return;
        this.pending = null;
        const text = cleanSuggestion(reply, snapshot.document.slice(0, snapshot.caret), snapshot.document.slice(snapshot.caret));
        this.suggestion = text ? { snapshot, text } : null;
        if (!text) this.report("idle");
        this.view.dispatch({ effects: refresh.of(null) });
      }

      update(update: ViewUpdate) {
        const settings = settingsOf(update.view);
        const key = settings?.scopeKey ?? null;
        const enabled = Boolean(settings?.enabled);
        const settingsChanged = key !== this.lastKey || enabled !== this.lastEnabled;
        this.lastKey = key;
        this.lastEnabled = enabled;
        const completionClosed = completionStatus(update.startState) === "active" && completionStatus(update.state) === null;
        if (
          settingsChanged ||
          update.docChanged ||
          update.selectionSet ||
          (update.focusChanged && !update.view.hasFocus) ||
          completionClosed
        ) {
          this.invalidate();
        }
        if (!settingsChanged && update.transactions.some(isTrigger)) this.schedule();
        this.redraw();
      }

      redraw() {
        const shown = this.suggestion && completionStatus(this.view.state) !== "active" && this.current(this.suggestion.snapshot);
        if (shown && this.suggestion) {
          const widget = Decoration.widget({ widget: new GhostText(this.suggestion.text), side: 1 });
          this.decorations = Decoration.set([widget.range(this.suggestion.snapshot.caret)]);
          this.report("suggestion");
        } else {
          this.decorations = Decoration.none;
          if (this.status === "suggestion") this.report("idle");
        }
      }

      accept(): boolean {
        const suggestion = this.suggestion;
        if (!suggestion || completionStatus(this.view.state) === "active" || !this.current(suggestion.snapshot)) return false;
        this.invalidate();
        const { caret } = suggestion.snapshot;
        this.view.dispatch({
          changes: { from: caret, insert: suggestion.text },
          selection: { anchor: caret + suggestion.text.length },
          userEvent: "input.complete.ai",
          annotations: isolateHistory.of("full"),
          scrollIntoView: true,
        });
        return true;
      }

      dismiss(): boolean {
        const had = this.suggestion !== null || this.pending !== null || this.timer !== null;
        if (had) this.invalidate();
        return had;
      }

      destroy() {
        this.invalidate();
        this.alive = false;
      }
    },
    {
      decorations: (plugin) => plugin.decorations,
      eventHandlers: {
        compositionstart() {
          this.composing = true;
          this.dismiss();
        },
        compositionend() {
          this.composing = false;
          this.dismiss();
        },
      },
    },
  );
}

export type InlineSuggestionPlugin = ReturnType<typeof createPlugin>;

/** The editor extension; `settingsOf` finds the settings of the view that shows the state. */
export function inlineSuggestion(settingsOf: (view: EditorView) => InlineCompletionSettings | null | undefined): {
  extension: Extension;
  dismiss(view: EditorView): void;
} {
  const plugin = createPlugin(settingsOf);
  const keys = Prec.highest(
    keymap.of([
      { key: "Tab", run: (view) => view.plugin(plugin)?.accept() ?? false },
      // Escape also goes on to close an open completion list.
      {
        key: "Escape",
        run: (view) => {
          view.plugin(plugin)?.dismiss();
          return false;
        },
      },
    ]),
  );
  const theme = EditorView.baseTheme({
    ".cm-ai-suggestion": { color: "var(--muted, #888)", opacity: "0.75", whiteSpace: "pre-wrap" },
    ".cm-ai-suggestion-hint": {
      marginLeft: "8px",
      padding: "0 4px",
      fontSize: "0.8em",
      borderRadius: "3px",
      color: "var(--muted, #888)",
      border: "1px solid var(--border, #555)",
    },
  });
  return {
    extension: [plugin, keys, theme],
    dismiss: (view) => void view.plugin(plugin)?.dismiss(),
  };
}
