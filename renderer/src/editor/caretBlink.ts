// The caret's blink, driven by a timer instead of CodeMirror's CSS animation: WebKitGTK redraws the window on
// every frame while a CSS animation runs, steps() or not, which kept an idle editor drawing ~55 frames a second.
// The caret now changes twice per blink period, and stops blinking (shown) once the editor has been idle a while.
import { EditorView, ViewPlugin, type ViewUpdate } from "@codemirror/view";

/** Half of CodeMirror's blink period: the caret is shown, then hidden, this long each. */
export const CARET_BLINK_HALF_MS = 600;
/** After this long without a key, a click or a focus change the caret stays shown (GTK's own blink timeout). */
export const CARET_BLINK_TIMEOUT_MS = 10_000;

class CaretBlink {
  private timer: ReturnType<typeof setInterval> | null = null;
  private since = 0;
  private hidden = false;

  constructor(private readonly view: EditorView) {
    if (view.hasFocus) this.restart();
  }

  update(update: ViewUpdate): void {
    if (update.focusChanged || update.selectionSet || update.docChanged) {
      if (this.view.hasFocus) this.restart();
      else this.stop();
    }
  }

  destroy(): void {
    this.stop();
  }

  private layer(): HTMLElement | null {
    return this.view.scrollDOM.querySelector<HTMLElement>(":scope > .cm-cursorLayer");
  }

  private show(hidden: boolean): void {
    if (hidden === this.hidden) return;
    this.hidden = hidden;
    const layer = this.layer();
    if (layer) layer.style.visibility = hidden ? "hidden" : "";
  }

  private restart(): void {
    this.stop();
    this.since = Date.now();
    this.timer = setInterval(() => {
      if (Date.now() - this.since >= CARET_BLINK_TIMEOUT_MS) this.stop();
      else this.show(!this.hidden);
    }, CARET_BLINK_HALF_MS);
  }

  private stop(): void {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
    this.show(false);
  }
}

/** Replaces the animated blink of drawSelection's caret. */
export const caretBlink = [
  ViewPlugin.fromClass(CaretBlink),
  EditorView.theme({
    "&.cm-focused > .cm-scroller > .cm-cursorLayer": { animation: "none !important" },
  }),
];
