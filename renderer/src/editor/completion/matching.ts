// Matching a candidate's label against the typed prefix: exact, prefix, after a dot, initials, letters in order.
import type { Candidate } from "./candidate";

export interface Prepared {
  candidate: Candidate;
  lower: string;
  initials: string | null;
  /** Which characters the lower-case label holds (see charMask). */
  mask: number;
}

/** One bit per letter, one for digits, one for "_", one for anything else: a label lacking a bit of the
 *  prefix's cannot hold the prefix's characters in order, which every kind of match needs. */
export function charMask(text: string): number {
  let mask = 0;
  for (let k = 0; k < text.length; k++) {
    const c = text.charCodeAt(k);
    mask |= c >= 97 && c <= 122 ? 1 << (c - 97) : c >= 48 && c <= 57 ? 1 << 26 : c === 95 ? 1 << 27 : 1 << 28;
  }
  return mask;
}

export function initialsOf(label: string): string {
  let out = "";
  let previous = "";
  let wordStart = true;
  for (const ch of label) {
    if (ch === "." || ch === "_" || /\s/.test(ch)) {
      wordStart = true;
      previous = ch;
      continue;
    }
    const upper = ch !== ch.toLowerCase() && ch === ch.toUpperCase();
    const lowerOrDigit = /[0-9]/.test(previous) || (previous !== "" && previous === previous.toLowerCase() && previous !== previous.toUpperCase());
    if (wordStart || (upper && lowerOrDigit)) out += ch.toLocaleLowerCase();
    wordStart = false;
    previous = ch;
  }
  return out;
}

function inOrder(label: string, prefix: string): boolean {
  let i = 0;
  for (let k = 0; k < label.length && i < prefix.length; k++) if (label[k] === prefix[i]) i++;
  return i === prefix.length;
}

/** How well a label matches the typed prefix: −1 drops it. */
export function matchScore(entry: Prepared, prefix: string, prefixMask = charMask(prefix)): number {
  if (prefix === "") return 0;
  if ((prefixMask & ~entry.mask) !== 0) return -1;
  const label = entry.lower;
  if (label === prefix) return 120;
  if (label.startsWith(prefix)) return 100;
  const dot = label.lastIndexOf(".");
  if (dot >= 0 && label.startsWith(prefix, dot + 1)) return 80;
  entry.initials ??= initialsOf(entry.candidate.completion.label);
  if (entry.initials.startsWith(prefix)) return 60;
  if (inOrder(label, prefix)) return 10;
  return -1;
}

export function prepared(candidate: Candidate): Prepared {
  const lower = candidate.completion.label.toLocaleLowerCase();
  return { candidate, lower, initials: null, mask: charMask(lower) };
}
