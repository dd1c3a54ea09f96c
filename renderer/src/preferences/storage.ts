// Local storage shared by every window of the application. The accessors never
// throw: a page without storage, or one that refuses a write, reports it as a value.

/** The storage the interface reads and writes; `window.localStorage` in the page. */
export interface KeyValueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

function pageStorage(): KeyValueStorage | null {
  try {
    return typeof window === "undefined" ? null : window.localStorage;
  } catch {
    return null;
  }
}

/** The page's storage, or a storage that refuses everything when there is none. */
export function defaultStorage(): KeyValueStorage {
  return (
    pageStorage() ?? {
      getItem() {
        throw new Error("Local storage is unavailable.");
      },
      setItem() {
        throw new Error("Local storage is unavailable.");
      },
      removeItem() {
        throw new Error("Local storage is unavailable.");
      },
    }
  );
}

export function storageGet(key: string, storage: KeyValueStorage = defaultStorage()): string | null {
  try {
    return storage.getItem(key);
  } catch {
    return null;
  }
}

export function storageSet(key: string, text: string, storage: KeyValueStorage = defaultStorage()): boolean {
  try {
    storage.setItem(key, text);
    return true;
  } catch {
    return false;
  }
}

export function storageRemove(key: string, storage: KeyValueStorage = defaultStorage()): boolean {
  try {
    storage.removeItem(key);
    return true;
  } catch {
    return false;
  }
}
