// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LISTENER_WAIT_FRAMES, sendPageCommandWhenListening } from "./pageCommands";

describe("an id sent to a component that is being shown again", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const listen = (received: string[]) => {
    const listener = (event: Event) => {
      const detail = (event as CustomEvent<{ command: string; handled: boolean }>).detail;
      received.push(detail.command);
      detail.handled = true;
    };
    window.addEventListener("sorvel-explorer-command", listener);
    return () => window.removeEventListener("sorvel-explorer-command", listener);
  };

  it("reaches a listener attached a few frames later, once", () => {
    const received: string[] = [];
    sendPageCommandWhenListening("sorvel-explorer-command", "schema.newTable");
    vi.advanceTimersByTime(350);
    const stop = listen(received);
    vi.advanceTimersByTime(2000);
    stop();
    expect(received).toEqual(["schema.newTable"]);
  });

  it("stops offering the id when no listener comes", () => {
    const offered: string[] = [];
    const counter = (event: Event) => offered.push((event as CustomEvent<{ command: string }>).detail.command);
    window.addEventListener("sorvel-explorer-command", counter);
    sendPageCommandWhenListening("sorvel-explorer-command", "schema.newView");
    vi.advanceTimersByTime(60_000);
    window.removeEventListener("sorvel-explorer-command", counter);
    expect(offered).toHaveLength(LISTENER_WAIT_FRAMES);
  });
});
