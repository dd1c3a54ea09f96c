import type { MenuEntry, MenuGroup } from "./menuEntry";

export interface FinderAction {
  id: string;
  label: string;
  path: string;
  shortcut?: string;
  disabled: boolean;
}

/** Most matches the finder lists. */
export const FINDER_MATCH_LIMIT = 80;

/** Every entry of the menus, submenus depth first, each id once. */
export function finderActions(groups: readonly MenuGroup[]): FinderAction[] {
  const actions: FinderAction[] = [];
  const seen = new Set<string>();
  const walk = (entries: readonly MenuEntry[], path: string, disabledAbove: boolean) => {
    for (const entry of entries) {
      if (entry.separator) continue;
      const disabled = disabledAbove || Boolean(entry.disabled);
      if (entry.children) {
        walk(entry.children, `${path} › ${entry.label}`, disabled);
        continue;
      }
      if (seen.has(entry.id)) continue;
      seen.add(entry.id);
      actions.push({ id: entry.id, label: entry.label, path, shortcut: entry.shortcut, disabled });
    }
  };
  for (const group of groups) walk(group.entries, group.label, false);
  return actions;
}

export function matchActions(actions: readonly FinderAction[], query: string): FinderAction[] {
  const wanted = query.toLocaleLowerCase();
  return actions
    .filter((action) => `${action.label} ${action.path}`.toLocaleLowerCase().includes(wanted))
    .slice(0, FINDER_MATCH_LIMIT);
}

/** The n-th enabled match (the last one beyond the end), or null when none is enabled. */
export function highlightedAction(matches: readonly FinderAction[], n: number): FinderAction | null {
  const enabled = matches.filter((action) => !action.disabled);
  if (enabled.length === 0) return null;
  return enabled[Math.min(Math.max(n, 0), enabled.length - 1)];
}

/** Moves the highlight among the enabled matches, wrapping. */
export function stepHighlight(matches: readonly FinderAction[], n: number, step: 1 | -1): number {
  const count = matches.filter((action) => !action.disabled).length;
  if (count === 0) return 0;
  const current = Math.min(Math.max(n, 0), count - 1);
  return (current + step + count) % count;
}
