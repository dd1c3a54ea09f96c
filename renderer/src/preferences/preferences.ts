// The interface preferences (theme, density, editor font size, page size, execution behaviour): defaults, limits and stored form.
import type { KeyValueStorage } from "./storage";

export type Theme = "dark" | "light";
export type Density = "compact" | "comfortable";
export type ExecutionBehavior = "ask" | "statement" | "script";

export interface WorkbenchPreferences {
  theme: Theme;
  editorFontSize: number;
  density: Density;
  defaultPageSize: number;
  executionBehavior: ExecutionBehavior;
}

export const PREFERENCES_KEY = "sorvel-preferences";
export const THEME_KEY = "sorvel-theme";

export const MIN_EDITOR_FONT_SIZE = 10;
export const MAX_EDITOR_FONT_SIZE = 24;
export const PAGE_SIZES = [100, 500, 1000, 5000] as const;
const THEMES: readonly Theme[] = ["dark", "light"];
const DENSITIES: readonly Density[] = ["compact", "comfortable"];
const EXECUTION_BEHAVIORS: readonly ExecutionBehavior[] = ["ask", "statement", "script"];

export const DEFAULT_PREFERENCES: Readonly<WorkbenchPreferences> = Object.freeze({
  theme: "dark",
  editorFontSize: 13,
  density: "compact",
  defaultPageSize: 500,
  executionBehavior: "ask",
});

export const PREFERENCES_SAVE_FAILED =
  "Preferences could not be saved on this computer. Changes apply to this window until it closes.";

function isPlainObject(value: unknown): value is Record<string, unknown> {
  if (value === null || typeof value !== "object" || Array.isArray(value)) return false;
  const prototype = Object.getPrototypeOf(value);
  return prototype === Object.prototype || prototype === null;
}

function oneOf<T extends string | number>(allowed: readonly T[], value: unknown, fallback: T): T {
  return allowed.includes(value as T) ? (value as T) : fallback;
}

function validFontSize(value: unknown): value is number {
  return (
    typeof value === "number" &&
    Number.isInteger(value) &&
    value >= MIN_EDITOR_FONT_SIZE &&
    value <= MAX_EDITOR_FONT_SIZE
  );
}

/** Takes each valid member of `value`, the fallback's member otherwise. */
export function normalizePreferences(
  value: unknown,
  fallback: WorkbenchPreferences = DEFAULT_PREFERENCES,
): WorkbenchPreferences {
  const record = isPlainObject(value) ? value : {};
  return {
    theme: oneOf(THEMES, record.theme, fallback.theme),
    editorFontSize: validFontSize(record.editorFontSize) ? record.editorFontSize : fallback.editorFontSize,
    density: oneOf(DENSITIES, record.density, fallback.density),
    defaultPageSize: oneOf(PAGE_SIZES, record.defaultPageSize, fallback.defaultPageSize),
    executionBehavior: oneOf(EXECUTION_BEHAVIORS, record.executionBehavior, fallback.executionBehavior),
  };
}

/** The stored theme alone; "dark" unless "light" is stored. */
export function storedTheme(storage: KeyValueStorage): Theme {
  try {
    return storage.getItem(THEME_KEY) === "light" ? "light" : "dark";
  } catch {
    return "dark";
  }
}

export function readPreferences(storage: KeyValueStorage): WorkbenchPreferences {
  let text: string | null;
  let fallback: WorkbenchPreferences;
  try {
    fallback = { ...DEFAULT_PREFERENCES, theme: storage.getItem(THEME_KEY) === "light" ? "light" : "dark" };
    text = storage.getItem(PREFERENCES_KEY);
  } catch {
    return { ...DEFAULT_PREFERENCES };
  }
  if (text === null) return fallback;
  try {
    return normalizePreferences(JSON.parse(text), fallback);
  } catch {
    return fallback;
  }
}

/** Merges a partial change; an invalid member keeps its current value. */
export function mergePreferences(
  current: WorkbenchPreferences,
  change: Partial<WorkbenchPreferences>,
): WorkbenchPreferences {
  return normalizePreferences({ ...current, ...change }, current);
}

/** Writes the record and the theme beside it; false when storage refuses. */
export function writePreferences(storage: KeyValueStorage, preferences: WorkbenchPreferences): boolean {
  try {
    storage.setItem(PREFERENCES_KEY, JSON.stringify(preferences));
    storage.setItem(THEME_KEY, preferences.theme);
    return true;
  } catch {
    return false;
  }
}
