// The rules stored text is checked against, as the native side's text rules state them.

// eslint-disable-next-line no-control-regex
const CONTROL_CHARACTER = /[\u0000-\u001f\u007f-\u009f]/;
const encoder = new TextEncoder();

/** U+0000 to U+001F or U+007F to U+009F anywhere in the text. */
export function includesControlCharacter(text: string): boolean {
  return CONTROL_CHARACTER.test(text);
}

/** The text's length in UTF-8 bytes, the unit the stores' limits are written in. */
export function utf8Length(text: string): number {
  return encoder.encode(text).length;
}
