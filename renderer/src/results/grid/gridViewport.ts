// The grid viewport's measurement in bands, taken after scrolling (once per frame) and resizing, and fed to the
// row and column virtualisers so that they recompute their windows only when a band changes.
import type { Virtualizer } from "@tanstack/react-virtual";
import { quantizeViewport, ROW_NUMBER_WIDTH, type Viewport } from "../gridLayout";

type Listener = (viewport: Viewport) => void;

export interface ViewportStore {
  attach(element: HTMLElement | null): void;
  get(): Viewport;
  subscribe(listener: Listener): () => void;
  setRowHeight(height: number): void;
}

const EMPTY: Viewport = { top: 0, left: 0, width: 0, height: 0 };

// The size the last grid measured: a new grid takes it as its first estimate, so that its first render already
// holds the rows of its viewport instead of waiting a render for its own measurement.
let lastMeasured = EMPTY;

export function createViewportStore(initialRowHeight: number): ViewportStore {
  let element: HTMLElement | null = null;
  let rowHeight = initialRowHeight;
  let current = EMPTY;
  let frame = 0;
  let detach: (() => void) | null = null;
  const listeners = new Set<Listener>();

  const measure = () => {
    frame = 0;
    if (!element) return;
    const next = quantizeViewport(
      { top: element.scrollTop, left: element.scrollLeft, width: element.clientWidth, height: element.clientHeight },
      rowHeight,
    );
    if (next.top === current.top && next.left === current.left && next.width === current.width && next.height === current.height) return;
    current = next;
    lastMeasured = next;
    for (const listener of listeners) listener(current);
  };
  const schedule = () => {
    if (frame === 0) frame = requestAnimationFrame(measure);
  };

  return {
    attach(next) {
      if (next === element) return;
      detach?.();
      detach = null;
      element = next;
      if (!element) return;
      const target = element;
      target.addEventListener("scroll", schedule, { passive: true });
      const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
      observer?.observe(target);
      detach = () => {
        target.removeEventListener("scroll", schedule);
        observer?.disconnect();
        if (frame !== 0) cancelAnimationFrame(frame);
        frame = 0;
      };
      measure();
    },
    get: () => current,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    setRowHeight(height) {
      rowHeight = height;
      measure();
    },
  };
}

type Axis = "rows" | "columns";

/** The virtualiser's offset observer, reading the banded measurement. */
export function observeBandOffset(store: ViewportStore, axis: Axis) {
  return (_instance: Virtualizer<HTMLDivElement, Element>, cb: (offset: number, isScrolling: boolean) => void) => {
    const send = (viewport: Viewport) => cb(axis === "rows" ? viewport.top : viewport.left, false);
    send(store.get());
    return store.subscribe(send);
  };
}

function bandRect(viewport: Viewport, axis: Axis, numberWidth: number) {
  return { width: axis === "columns" ? Math.max(0, viewport.width - numberWidth) : viewport.width, height: viewport.height };
}

/** The virtualiser's size observer: the column window leaves out the row numbers. */
export function observeBandRect(store: ViewportStore, axis: Axis, numberWidth = ROW_NUMBER_WIDTH) {
  return (_instance: Virtualizer<HTMLDivElement, Element>, cb: (rect: { width: number; height: number }) => void) => {
    const send = (viewport: Viewport) => cb(bandRect(viewport, axis, numberWidth));
    send(store.get());
    return store.subscribe(send);
  };
}

/** The virtualiser's size before its first measurement: the size the last grid measured. */
export function estimatedBandRect(axis: Axis, numberWidth = ROW_NUMBER_WIDTH) {
  return bandRect(lastMeasured, axis, numberWidth);
}
