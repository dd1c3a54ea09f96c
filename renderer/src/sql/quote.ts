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
  // eslint-disable-next-line no-control-regex
  return `E'${value.replace(/[\\'\u0000-\u001f\u007f]/g, escapeCharacter)}'`;
}

/** Words PostgreSQL reserves: a name equal to one of them is written quoted. */
export const RESERVED_WORDS = new Set(
  (
    "all analyse analyze and any array as asc asymmetric authorization binary both case cast check collate collation " +
    "column concurrently constraint create cross current_catalog current_date current_role current_schema current_time " +
    "current_timestamp current_user default deferrable desc distinct do else end except false fetch for foreign freeze " +
    "from full grant group having ilike in initially inner intersect into is isnull join lateral leading left like limit " +
    "localtime localtimestamp natural not notnull null offset on only or order outer overlaps placing primary references " +
    "returning right select session_user similar some symmetric table tablesample then to trailing true union unique user " +
    "using variadic verbose when where window with"
  ).split(" "),
);

const PLAIN_NAME = /^[a-z_][a-z0-9_$]*$/;

/** The name as it can be typed: unchanged when it reads back as itself, else quoted. */
export function insertableName(name: string): string {
  return PLAIN_NAME.test(name) && !RESERVED_WORDS.has(name) ? name : quoteIdentifier(name);
}
