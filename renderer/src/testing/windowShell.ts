// A fake shell for each test of a component that takes keys, with the window's after-frame work flushed before input
// as the page's own start sets it up.
import { afterEach, beforeEach } from "vitest";
import { flushBeforeInput } from "../bridge/afterFrame";
import { installFakeShell, type FakeShell } from "./fakeShell";

/** Call at the top of a test file; `shell` is the running test's. */
export function withWindowShell(): { readonly shell: FakeShell } {
  let shell: FakeShell | null = null;
  let stopFlushing: () => void = () => undefined;
  beforeEach(() => {
    shell = installFakeShell();
    stopFlushing = flushBeforeInput(window);
  });
  afterEach(() => {
    stopFlushing();
    shell?.uninstall();
  });
  return {
    get shell() {
      return shell as FakeShell;
    },
  };
}
