// The one way the interface writes identifiers and text literals into SQL it builds.

/** A double-quoted identifier with inner double quotes doubled. */
export function quoteIdentifier(name: string): string {
  return `"${name.replaceAll('"', '""')}"`;
}

/** Quoted names joined by ".", e.g. a schema-qualified table or a table-qualified column. */
export function quotedPath(...names: string[]): string {
  return names.map(quoteIdentifier).join(".");
}

/** "schema"."name", each part quoted. */
export function qualifiedName(schema: string, name: string): string {
  return quotedPath(schema, name);
}

function escapeCharacter(character: string): string {
  if (character === "\\") return "\\\\";
  if (character === "'") return "''";
  const code = character.charCodeAt(0);
  if (code < 32 || code === 127) return `\\u${code.toString(16).padStart(4, "0")}`;
  return character;
}

/**
 * An escape-string literal (E'…') that reads back as the same text whatever
 * standard_conforming_strings says: backslashes and quotes doubled, control
 * characters as \uXXXX.
 */
export function escapeStringLiteral(value: string): string {
  return `E'${value.replace(/[\\'\u0000-\u001f\u007f]/g, escapeCharacter)}'`;
}
