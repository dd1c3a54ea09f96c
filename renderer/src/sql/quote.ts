// The one quoting of SQL identifiers the interface writes into SQL text.

/** A double-quoted identifier with every inner double quote doubled. */
export function quoteIdentifier(name: string): string {
  return `"${name.replaceAll('"', '""')}"`;
}

/** Quoted names joined by ".", e.g. a schema-qualified table or a table-qualified column. */
export function quotedPath(...names: string[]): string {
  return names.map(quoteIdentifier).join(".");
}
