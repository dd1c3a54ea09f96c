// A React root in the jsdom page for component tests, made before and removed after each test.
import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, vi } from "vitest";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export interface TestRoot {
  readonly container: HTMLElement;
  render(node: ReactNode): void;
  $<T extends Element>(selector: string): T;
}

/** Call at the top of a test file; every test gets a fresh container and root. */
export function withTestRoot(): TestRoot {
  let root: Root | null = null;
  let container: HTMLElement | null = null;
  beforeEach(() => {
    container = document.createElement("div");
    document.body.append(container);
    root = createRoot(container);
  });
  afterEach(async () => {
    act(() => root?.unmount());
    container?.remove();
    // Work a component left for the next frame (focus going back on unmount) runs
    // while the page still exists, not after the test environment is gone.
    if (!vi.isFakeTimers()) await act(() => new Promise<void>((done) => requestAnimationFrame(() => done())));
  });
  return {
    get container() {
      return container as HTMLElement;
    },
    render(node) {
      act(() => root?.render(node));
    },
    $<T extends Element>(selector: string) {
      return (container as HTMLElement).querySelector(selector) as T;
    },
  };
}

/** Sets an input's value as typing would, so React's change handler runs. */
export function typeInto(input: HTMLInputElement, value: string): void {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")?.set;
  act(() => {
    setter?.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

/** A key pressed on `element` (the event bubbles). */
export function pressKey(element: Element, key: string): void {
  act(() => {
    element.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
  });
}
