// A module kept out of the first render's chunk (the SQL parser's users bring CodeMirror and Lezer with them): asked
// for on first use, then at hand synchronously for every later caller.
import { useEffect, useState } from "react";

export interface LazyModule<T> {
  /** The module once it has been evaluated; null before. */
  current(): T | null;
  /** Asks for the module once; every caller gets the same answer. */
  load(): Promise<T>;
  /** Settles once the module has loaded or a load failed, without asking for it. */
  arrived(): Promise<T>;
  /** Calls `use` with the module: at once when it is there (as a synchronous call would), else once it has loaded. */
  use(use: (module: T) => void, failed: (error: unknown) => void): void;
}

export function lazyModule<T>(importer: () => Promise<T>): LazyModule<T> {
  let loaded: T | null = null;
  let loading: Promise<T> | null = null;
  type Waiting = { promise: Promise<T>; resolve(module: T): void; reject(error: unknown): void };
  let waiting: Waiting | null = null;
  const load = () =>
    (loading ??= importer().then(
      (module) => {
        loaded = module;
        waiting?.resolve(module);
        return module;
      },
      (error: unknown) => {
        // A failed load (a missing chunk) is asked for again by the next caller.
        loading = null;
        waiting?.reject(error);
        waiting = null;
        throw error;
      },
    ));
  const arrived = () => {
    if (loaded) return Promise.resolve(loaded);
    if (!waiting) {
      let settle: Pick<Waiting, "resolve" | "reject"> = { resolve: () => undefined, reject: () => undefined };
      const promise = new Promise<T>((resolve, reject) => (settle = { resolve, reject }));
      waiting = { promise, ...settle };
    }
    return waiting.promise;
  };
  return {
    current: () => loaded,
    load,
    arrived,
    use: (use, failed) => {
      if (loaded) use(loaded);
      else load().then(use, failed);
    },
  };
}

/**
 * The module for a component: null until it is there, the component rendering again once it is. With `ask` false the
 * component waits for whoever asks for the module instead of asking itself.
 */
export function useLazyModule<T>(module: LazyModule<T>, { ask = true }: { ask?: boolean } = {}): T | null {
  const [current, setCurrent] = useState(module.current);
  useEffect(() => {
    if (current) return;
    let live = true;
    (ask ? module.load() : module.arrived()).then(
      (loaded) => live && setCurrent(() => loaded),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [module, current, ask]);
  return current;
}
