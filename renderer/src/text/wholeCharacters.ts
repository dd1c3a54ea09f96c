// Cutting and counting text on whole characters, so no cut leaves half of a surrogate pair behind.

function isHighSurrogate(code: number): boolean {
  return code >= 0xd800 && code <= 0xdbff;
}

function isLowSurrogate(code: number): boolean {
  return code >= 0xdc00 && code <= 0xdfff;
}

/** The UTF-16 code units of the character that starts at `at`: 2 for a surrogate pair, else 1. */
export function characterUnitsAt(text: string, at: number): number {
  return isHighSurrogate(text.charCodeAt(at)) && isLowSurrogate(text.charCodeAt(at + 1)) ? 2 : 1;
}

/** The UTF-16 code units of the character that ends at `at`: 2 for a surrogate pair, else 1. */
export function characterUnitsBefore(text: string, at: number): number {
  return at >= 2 && isLowSurrogate(text.charCodeAt(at - 1)) && isHighSurrogate(text.charCodeAt(at - 2)) ? 2 : 1;
}

/** The longest start of the text within `maxUnits` UTF-16 code units that ends on a whole character. */
export function cutUnits(text: string, maxUnits: number): string {
  if (text.length <= maxUnits) return text;
  const end = Math.max(0, maxUnits);
  return end > 0 && isHighSurrogate(text.charCodeAt(end - 1)) && isLowSurrogate(text.charCodeAt(end))
    ? text.slice(0, end - 1)
    : text.slice(0, end);
}

/** The number of characters (code points). */
export function characterCount(text: string): number {
  let count = 0;
  for (let index = 0; index < text.length; index += characterUnitsAt(text, index)) count += 1;
  return count;
}

/** The first `maxCharacters` characters (code points) of the text. */
export function cutCharacters(text: string, maxCharacters: number): string {
  let count = 0;
  let index = 0;
  while (index < text.length && count < maxCharacters) {
    index += characterUnitsAt(text, index);
    count += 1;
  }
  return text.slice(0, index);
}

/** True when the text holds a surrogate without its partner, which no file or command can carry. */
export function hasLoneSurrogate(text: string): boolean {
  for (let index = 0; index < text.length; index += 1) {
    const code = text.charCodeAt(index);
    if (isHighSurrogate(code)) {
      if (!isLowSurrogate(text.charCodeAt(index + 1))) return true;
      index += 1;
    } else if (isLowSurrogate(code)) {
      return true;
    }
  }
  return false;
}
