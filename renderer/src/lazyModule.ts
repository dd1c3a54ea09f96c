// A module kept out of the first render's chunk (the SQL parser's users bring CodeMirror and Lezer with them): asked
// for on first use, then at hand synchronously for every later caller.
import { useEffect, useState } from "react";

export interface LazyModule<T> {
  /** The module once it has been evaluated; null before. */
  current(): T | null;
  /** Asks for the module once; every caller gets the same answer. */
  load(): Promise<T>;
  /** Calls `use` with the module: at once when it is there (as a synchronous call would), else once it has loaded. */
  use(use: (module: T) => void, failed: (error: unknown) => void): void;
}

export function lazyModule<T>(importer: () => Promise<T>): LazyModule<T> {
  let loaded: T | null = null;
  let loading: Promise<T> | null = null;
  const load = () =>
    (loading ??= importer().then(
      (module) => (loaded = module),
      (error: unknown) => {
        // A failed load (a missing chunk) is asked for again by the next caller.
        loading = null;
        throw error;
      },
    ));
  return {
    current: () => loaded,
    load,
    use: (use, failed) => {
      if (loaded) use(loaded);
      else load().then(use, failed);
    },
  };
}

/** The module for a component: null until it is there, the component rendering again once it is. */
export function useLazyModule<T>(module: LazyModule<T>): T | null {
  const [current, setCurrent] = useState(module.current);
  useEffect(() => {
    if (current) return;
    let live = true;
    module.load().then(
      (loaded) => live && setCurrent(() => loaded),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [module, current]);
  return current;
}
