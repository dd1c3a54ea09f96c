import type { ReactNode } from "react";

/** One entry of every interface menu; `checked` present makes it a check item. */
export interface MenuEntry {
  id: string;
  label: string;
  shortcut?: string;
  keybinding?: string;
  checked?: boolean;
  disabled?: boolean;
  separator?: boolean;
  icon?: ReactNode;
  children?: MenuEntry[];
}

export interface MenuGroup {
  label: string;
  entries: MenuEntry[];
}

export function separator(id: string): MenuEntry {
  return { id, label: "", separator: true };
}

/** Ids that only hold a submenu and never reach the dispatcher. */
export const SUBMENU_HOLDER_IDS: ReadonlySet<string> = new Set([
  "recent-projects",
  "new",
  "code.folding",
  "tool-windows",
  "font-size",
  "editor-tabs",
]);
