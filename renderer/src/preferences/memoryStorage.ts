// A key-value storage held in memory, for tests; it can refuse every access as a blocked page storage does.
import type { KeyValueStorage } from "./storage";

/** A storage held in memory; `refuse` makes every access fail like a blocked page storage. */
export function memoryStorage(entries: Record<string, string> = {}, refuse = false): KeyValueStorage {
  const values = new Map(Object.entries(entries));
  const check = () => {
    if (refuse) throw new Error("The storage refused the access.");
  };
  return {
    getItem(key) {
      check();
      return values.get(key) ?? null;
    },
    setItem(key, value) {
      check();
      values.set(key, String(value));
    },
    removeItem(key) {
      check();
      values.delete(key);
    },
  };
}
