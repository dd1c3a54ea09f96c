// The console selectors' rules: where their menus open, which data sources match a search, and their texts.

import { endpointText } from "./SourceBadge";
import type { ConnectionConfig, ImportedSource } from "../records/sourceRecords";

export interface TriggerRect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface MenuPlacement {
  left: number;
  top: number;
  width: number;
  height: number;
  below: boolean;
}

export const SOURCE_MENU = { width: 360, height: 380 };
export const SCHEMA_MENU = { width: 240, height: 320 };
const EDGE = 8;
const GAP = 4;
const ENOUGH_BELOW = 160;
const MIN_HEIGHT = 60;

/** Below the trigger when there is room enough (or more than above), else above; right edges aligned. */
export function placeSelectorMenu(trigger: TriggerRect, menu: { width: number; height: number }, viewport: { width: number; height: number }): MenuPlacement {
  const width = Math.min(menu.width, viewport.width - 2 * EDGE);
  const spaceBelow = viewport.height - trigger.bottom - GAP - EDGE;
  const spaceAbove = trigger.top - GAP - EDGE;
  const below = spaceBelow >= Math.min(menu.height, ENOUGH_BELOW) || spaceBelow >= spaceAbove;
  const height = Math.max(MIN_HEIGHT, Math.min(menu.height, below ? spaceBelow : spaceAbove));
  const left = Math.max(EDGE, Math.min(trigger.right - width, viewport.width - EDGE - width));
  const top = below ? trigger.bottom + GAP : Math.max(EDGE, trigger.top - GAP - height);
  return { left, top, width, height, below };
}

/** The text a search is matched against: name, database, endpoint, user, environment and "read only". */
export function sourceSearchText(config: ConnectionConfig): string {
  return [config.name, config.database, endpointText(config), config.user, config.environment ?? "", config.readOnly ? "read only" : ""]
    .join(" ")
    .toLowerCase();
}

export function matchingSources(sources: readonly ImportedSource[], query: string): ImportedSource[] {
  const needle = query.trim().toLowerCase();
  return needle ? sources.filter((source) => sourceSearchText(source.config).includes(needle)) : [...sources];
}

/** The title of a data-source choice. */
export function sourceChoiceTitle(config: ConnectionConfig): string {
  const base = `${config.user}@${endpointText(config)}/${config.database}`;
  return config.ssh?.enabled ? `${base}\nSSH via ${config.ssh.host}:${config.ssh.port}` : base;
}

export function searchPathText(config: ConnectionConfig | null | undefined): string {
  const path = config?.searchPath?.trim();
  return path ? `Configured search path · ${config?.searchPath}` : "Use the connection’s default search path";
}
