// Counted words: "1 row", "2 rows", "0 rows"; the one place the interface decides a word's number.

/** The word in the number the count asks for: the singular for exactly one, the plural otherwise. */
export function pluralWord(count: number, one: string, many = `${one}s`): string {
  return count === 1 ? one : many;
}

/** The count written by `digits` (plain digits by default), a space and the word in its number. */
export function counted(count: number, one: string, many = `${one}s`, digits: (n: number) => string = String): string {
  return `${digits(count)} ${pluralWord(count, one, many)}`;
}

// Made on first use: a formatter made as a module loads pulls the locale's data in before the first frame, which
// shows no count.
let grouping: Intl.NumberFormat | null = null;

/** Digits grouped as the user's locale groups them ("12,345"), through one formatter kept for every later count. */
export const localeDigits = (count: number): string => (grouping ??= new Intl.NumberFormat()).format(count);
