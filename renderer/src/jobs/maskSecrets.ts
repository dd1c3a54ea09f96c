// Masking of passwords, tokens and control characters in texts the activity list shows.
/** Longest masked text kept before a field's own limit applies. */
export const MASKED_TEXT_LIMIT = 1600;
export const MASK = "••••";

const URL_PASSWORD = /(postgres(?:ql)?:\/\/[^\s:@/]*:)([^\s@]*)(@)/gi;
const SETTING_VALUE = /\b(password|passphrase|sslpassword|token|secret)(\s*[=:]\s*)('[^']*'|"[^"]*"|[^\s;&]+)/gi;
// Control characters other than line feed, carriage return and tab.
// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f]/g;

export function maskSecrets(text: string): string {
  return text
    .replace(URL_PASSWORD, (_match, head: string, _password: string, at: string) => `${head}${MASK}${at}`)
    .replace(SETTING_VALUE, (_match, name: string, separator: string) => `${name}${separator}${MASK}`)
    .replace(CONTROL, "")
    .slice(0, MASKED_TEXT_LIMIT);
}

export function maskAndCut(text: string, limit: number): string {
  return maskSecrets(text).slice(0, limit);
}
