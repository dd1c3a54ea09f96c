import { memo, useMemo, useRef, type FunctionComponent, type NamedExoticComponent } from "react";

/**
 * The same methods, kept stable across renders, each calling the latest render's version: a memoised child can hold
 * them without skipping a render ever leaving it with an older closure.
 */
export function useLatestMethods<T extends { [K in keyof T]: (...args: never[]) => unknown }>(value: T): T {
  const latest = useRef(value);
  latest.current = value;
  return useMemo(
    () =>
      Object.fromEntries(
        Object.keys(value).map((key) => [
          key,
          (...args: never[]) => (latest.current[key as keyof T] as (...args: never[]) => unknown)(...args),
        ]),
      ) as T,
    // The set of methods is fixed for a component; only their closures change.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [],
  );
}

const sameFields = (a: object, b: object) => {
  const keys = Object.keys(a);
  return (
    keys.length === Object.keys(b).length &&
    keys.every((key) => Object.is((a as Record<string, unknown>)[key], (b as Record<string, unknown>)[key]))
  );
};

/** The previous render's list while every item has the same fields as before, so a memoised child can skip. */
export function useSameList<T extends object>(list: readonly T[]): readonly T[] {
  const kept = useRef(list);
  const previous = kept.current;
  if (previous !== list && (previous.length !== list.length || list.some((item, index) => !sameFields(item, previous[index])))) {
    kept.current = list;
  }
  return kept.current;
}

/**
 * A pane's memoised view, named so that a profile of the window (the keystroke benchmark reads the named views that
 * rendered for a key) can tell it from the host that feeds it.
 */
export function paneView<P extends object>(name: string, component: FunctionComponent<P>): NamedExoticComponent<P> {
  const view = memo(component);
  view.displayName = name;
  return view;
}
