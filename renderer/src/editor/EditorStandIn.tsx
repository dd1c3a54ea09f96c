// The console's text as plain text in the editor's place while the editor's chunk loads: the same font, lines and
// background, so nothing moves when the editor comes; the keys it receives are kept for the editor.
import { useEffect, useLayoutEffect, useMemo, useRef, type ClipboardEvent, type KeyboardEvent } from "react";
import { typedKey, type TypedAhead } from "./typedAhead";
import { afterPaint } from "../common/nextFrame";
import { MIN_EDITOR_FONT_SIZE } from "../preferences/preferences";

/** Lines shown at most: more than a window holds; the editor shows the rest. */
export const STAND_IN_LINES = 300;
/** Characters shown of one line. */
export const STAND_IN_LINE_CHARS = 2000;
/** A line's height at the smallest editor font (editor.css: line-height 1.65). */
const SMALLEST_LINE_PX = MIN_EDITOR_FONT_SIZE * 1.65;

/**
 * Lines the window can show, at the smallest font, on the tallest of its screen and itself: the stand-in does not
 * scroll, so the lines below never show, and laying them out would only delay the first frame of a long console.
 */
export function visibleLines(view: { readonly innerHeight: number; readonly screen: { readonly height: number } }): number {
  const height = Math.max(view.innerHeight, view.screen.height);
  return Math.min(STAND_IN_LINES, Math.ceil(height / SMALLEST_LINE_PX) + 2);
}

/** The first lines of the text, each cut to what is shown. */
export function standInLines(text: string, count = STAND_IN_LINES): string[] {
  const lines: string[] = [];
  let start = 0;
  while (lines.length < count) {
    const end = text.indexOf("\n", start);
    lines.push(text.slice(start, Math.min(end < 0 ? text.length : end, start + STAND_IN_LINE_CHARS)));
    if (end < 0) break;
    start = end + 1;
  }
  return lines;
}

/** Nothing but the page itself, or an element holding this one, has the focus. */
export function focusIsFree(element: Element): boolean {
  const active = element.ownerDocument.activeElement;
  return !active || active === element.ownerDocument.body || active.contains(element);
}

export function EditorStandIn({ text, typed, onPainted }: { text: string; typed: TypedAhead; onPainted(): void }) {
  const host = useRef<HTMLDivElement>(null);
  const lines = useMemo(() => standInLines(text, visibleLines(window)), [text]);
  // It takes the focus the editor would take on mounting, and tells the editor whether it still had it at the end.
  useLayoutEffect(() => {
    const element = host.current;
    if (!element) return;
    if (focusIsFree(element)) element.focus({ preventScroll: true });
    return () => {
      typed.focused = element.ownerDocument.activeElement === element;
    };
  }, [typed]);
  // The frame after its commit has been painted: what it stands in for may come now.
  useEffect(() => afterPaint(onPainted), [onPainted]);
  const onKeyDown = (event: KeyboardEvent) => {
    const key = typedKey(event.key, event);
    if (!key || event.nativeEvent.isComposing) return;
    event.preventDefault();
    typed.keys.push(key);
  };
  const onPaste = (event: ClipboardEvent) => {
    const text = event.clipboardData.getData("text/plain");
    event.preventDefault();
    if (text !== "") typed.keys.push({ kind: "insert", text });
  };
  return (
    <div
      ref={host}
      className="sql-editor sql-editor-stand-in"
      tabIndex={-1}
      aria-label="SQL editor (loading)"
      aria-busy="true"
      onKeyDown={onKeyDown}
      onPaste={onPaste}
    >
      <div className="sql-stand-in-scroller">
        <div className="sql-stand-in-gutter" aria-hidden>
          <div className="sql-stand-in-numbers">
            {lines.map((_, index) => (
              <div key={index}>{index + 1}</div>
            ))}
          </div>
        </div>
        <div className="sql-stand-in-content">
          {lines.map((line, index) => (
            <div key={index} className="sql-stand-in-line">
              {line === "" ? "\u200b" : line}
            </div>
          ))}
        </div>
      </div>
    </div>
  );
}
