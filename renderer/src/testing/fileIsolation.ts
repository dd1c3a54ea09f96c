// Runs before every test file. The files share worker processes (Vitest's isolate: false) because starting a
// process, and jsdom in it, for each file cost more CPU than the tests themselves; what a process per file gave
// them is given here instead: the application's modules evaluated afresh, under jsdom a window of its own, and
// after the file its globals, stubs and fake timers removed and its pending timers dropped (as its process's
// end dropped them; a later file must not see a callback of this one run without this one's window).
import { afterAll, vi } from "vitest";
import { builtinEnvironments } from "vitest/environments";

vi.resetModules();

const globalsBefore = new Set(Reflect.ownKeys(globalThis));

type Timer = ReturnType<typeof setTimeout>;
const realTimers = {
  setTimeout: globalThis.setTimeout,
  setInterval: globalThis.setInterval,
  clearTimeout: globalThis.clearTimeout,
  clearInterval: globalThis.clearInterval,
};
const pendingTimers = new Set<Timer>();
globalThis.setTimeout = ((callback: (...args: unknown[]) => void, delay?: number, ...args: unknown[]) => {
  const timer: Timer = realTimers.setTimeout(
    (...callArgs: unknown[]) => {
      pendingTimers.delete(timer);
      callback(...callArgs);
    },
    delay,
    ...args,
  );
  pendingTimers.add(timer);
  return timer;
}) as typeof setTimeout;
globalThis.setInterval = ((callback: (...args: unknown[]) => void, delay?: number, ...args: unknown[]) => {
  const timer: Timer = realTimers.setInterval(callback, delay, ...args);
  pendingTimers.add(timer);
  return timer;
}) as typeof setInterval;

// The environment's own window stays underneath (its teardown restores the worker's globals); each file's
// window is laid over it and taken away after the file.
const ownWindow =
  (globalThis as { __vitest_environment__?: string }).__vitest_environment__ === "jsdom"
    ? await builtinEnvironments.jsdom.setup(globalThis, {})
    : null;

afterAll(async () => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.unstubAllEnvs();
  await ownWindow?.teardown(globalThis);
  for (const timer of pendingTimers) {
    realTimers.clearTimeout(timer);
    realTimers.clearInterval(timer);
  }
  pendingTimers.clear();
  Object.assign(globalThis, realTimers);
  for (const key of Reflect.ownKeys(globalThis)) {
    // Node's own lazily made globals cannot be deleted, and need not be.
    if (!globalsBefore.has(key) && Reflect.getOwnPropertyDescriptor(globalThis, key)?.configurable) {
      Reflect.deleteProperty(globalThis, key);
    }
  }
});
