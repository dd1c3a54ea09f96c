// The editor's text keeps a minimum width that moves in steps. Without it every key typed at the end of the widest
// line widens the content, and WebKit lays out and repaints every rendered line for it; with it, only the key that
// crosses a step changes the width. The price is up to one step of scroll room right of the widest line.
import { EditorView, ViewPlugin, type ViewUpdate } from "@codemirror/view";
import type { Extension } from "@codemirror/state";

/** The narrowest step, for editors squeezed small. */
const MIN_STEP = 160;

/**
 * The content's minimum width for text whose widest line needs `natural` px, in an editor whose text area is `fill`
 * px wide and whose minimum width is now `current` (0 = none). It grows to the next step past the text; it shrinks
 * only when asked (`mayShrink`) and the text has become more than two steps narrower, or fits the text area again.
 */
export function steppedWidth(natural: number, current: number, fill: number, step: number, mayShrink: boolean): number {
  const stepped = () => (natural <= fill ? 0 : Math.ceil(fill + Math.ceil((natural - fill) / step) * step));
  if (natural > Math.max(current, fill)) return stepped();
  if (!mayShrink || current === 0) return current;
  if (natural <= fill || natural < current - 2 * step) return stepped();
  return current;
}

/** Width the widest rendered line's text needs inside the content, line padding included. */
function renderedTextWidth(view: EditorView): number {
  const content = view.contentDOM;
  const left = content.getBoundingClientRect().left;
  const range = document.createRange();
  let widest = 0;
  let padding = 0;
  for (const line of Array.from(content.querySelectorAll<HTMLElement>(".cm-line"))) {
    const last = line.lastChild;
    if (!last) continue;
    let rects: DOMRectList;
    if (last.nodeType === Node.TEXT_NODE) {
      range.selectNodeContents(last);
      rects = range.getClientRects();
    } else {
      rects = (last as Element).getClientRects();
    }
    const end = rects.length ? rects[rects.length - 1].right - left : 0;
    if (end > widest) {
      widest = end;
      padding = parseFloat(getComputedStyle(line).paddingRight) || 0;
    }
  }
  return widest + padding;
}

interface Reading {
  natural: number;
  fill: number;
  mayShrink: boolean;
}

/** Wrapped lines never overflow, so the content needs no minimum width then. */
const widthPlugin = ViewPlugin.fromClass(
  class {
    /** Minimum width last written; 0 = none. */
    width = 0;
    private step = MIN_STEP;
    private shrinkDue = true;
    /** Characters removed since the lines were last measured. */
    private removed = 0;
    private readonly request = {
      read: (view: EditorView): Reading => this.read(view),
      write: (reading: Reading, view: EditorView) => this.write(reading, view),
    };

    constructor(private readonly view: EditorView) {
      view.contentDOM.style.minWidth = "";
      view.requestMeasure(this.request);
    }

    update(update: ViewUpdate) {
      // A new size, or enough removed text to make up a step, may leave the text much narrower than the step it
      // reached; single deleted characters do not, so Backspace does not measure every line.
      if (update.geometryChanged) this.shrinkDue = true;
      update.changes.iterChanges((fromA, toA) => {
        this.removed += toA - fromA;
      });
      if (this.removed * update.view.defaultCharacterWidth >= this.step) this.shrinkDue = true;
      if (update.docChanged || update.viewportChanged || update.geometryChanged) update.view.requestMeasure(this.request);
    }

    read(view: EditorView): Reading {
      if (view.lineWrapping) return { natural: 0, fill: 0, mayShrink: true };
      const gutters = view.scrollDOM.querySelector<HTMLElement>(":scope > .cm-gutters");
      const fill = view.scrollDOM.clientWidth - (gutters ? gutters.offsetWidth : 0);
      const mayShrink = this.shrinkDue;
      this.shrinkDue = false;
      if (mayShrink) this.removed = 0;
      // The content is as wide as its widest line when that line passes the minimum width; reading its width is
      // free here (the editor's own measuring has laid the page out). Only a shrink needs every line's end.
      const natural = mayShrink ? renderedTextWidth(view) : view.contentDOM.clientWidth;
      return { natural, fill, mayShrink };
    }

    write(reading: Reading, view: EditorView) {
      const { natural, fill, mayShrink } = reading;
      this.step = Math.max(MIN_STEP, fill / 2);
      const width = view.lineWrapping ? 0 : steppedWidth(natural, this.width, fill, this.step, mayShrink);
      this.width = width;
      const style = width ? `${width}px` : "";
      if (view.contentDOM.style.minWidth !== style) view.contentDOM.style.minWidth = style;
    }

    destroy() {
      this.view.contentDOM.style.minWidth = "";
    }
  },
);

export const steppedContentWidth: Extension = [
  widthPlugin,
  // The editor's own hold on the content's width (a flex basis kept from the widest line it saw) would keep a width
  // this has let go of; the stepped minimum width takes over that job.
  EditorView.theme({ ".cm-content": { flexBasis: "auto !important" } }),
];
