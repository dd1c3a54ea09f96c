// The hook that holds the preferences, applies them to the page and saves every change.
import { useCallback, useEffect, useState } from "react";
import { applyRootAttributes } from "./rootAttributes";
import {
  DEFAULT_PREFERENCES,
  mergePreferences,
  PREFERENCES_KEY,
  PREFERENCES_SAVE_FAILED,
  readPreferences,
  writePreferences,
  type WorkbenchPreferences,
} from "./preferences";
import { defaultStorage } from "./storage";

export interface PreferencesState {
  preferences: WorkbenchPreferences;
  preferencesError: string;
  updatePreferences(change: Partial<WorkbenchPreferences>): void;
  resetPreferences(): void;
}

/** The window's preferences: applied to the page, written back, and re-read when another window changes them. */
export function usePreferences(): PreferencesState {
  const [preferences, setPreferences] = useState(() => readPreferences(defaultStorage()));
  const [preferencesError, setPreferencesError] = useState("");

  useEffect(() => {
    applyRootAttributes(preferences);
    setPreferencesError(writePreferences(defaultStorage(), preferences) ? "" : PREFERENCES_SAVE_FAILED);
  }, [preferences]);

  useEffect(() => {
    const follow = (event: StorageEvent) => {
      if (event.storageArea !== null && event.storageArea !== window.localStorage) return;
      if (event.key !== null && event.key !== PREFERENCES_KEY) return;
      const stored = readPreferences(defaultStorage());
      setPreferences((current) => (JSON.stringify(current) === JSON.stringify(stored) ? current : stored));
    };
    window.addEventListener("storage", follow);
    return () => window.removeEventListener("storage", follow);
  }, []);

  const updatePreferences = useCallback((change: Partial<WorkbenchPreferences>) => {
    setPreferences((current) => mergePreferences(current, change));
  }, []);
  const resetPreferences = useCallback(() => setPreferences({ ...DEFAULT_PREFERENCES }), []);

  return { preferences, preferencesError, updatePreferences, resetPreferences };
}
