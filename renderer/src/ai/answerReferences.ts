// Names of the answer's context tables and columns found in its prose and code spans, turned into references.
import type { TableInfo } from "../sql/catalog";

export type CatalogReference =
  | { kind: "table"; schema: string; name: string }
  | { kind: "column"; schema: string; table: string; name: string };

export type ReferenceSpan = { kind: "text"; text: string } | { kind: "reference"; text: string; label: string; reference: CatalogReference };

/** Names of the context, keyed by the JSON text of their name path; null marks a path that two objects share. */
export type ReferenceLookup = Map<string, CatalogReference | null>;

// Key words the interface always quotes when it writes an identifier.
const RESERVED = new Set(
  (
    "all analyse analyze and any array as asc asymmetric authorization binary both case cast check collate collation column " +
    "concurrently constraint create cross current_catalog current_date current_role current_schema current_time " +
    "current_timestamp current_user default deferrable desc distinct do else end except false fetch for foreign freeze from " +
    "full grant group having ilike in initially inner intersect into is isnull join lateral leading left like limit localtime " +
    "localtimestamp natural not notnull null offset on only or order outer overlaps placing primary references returning right " +
    "select session_user similar some symmetric system_user table tablesample then to trailing true union unique user using " +
    "variadic verbose when where window with"
  ).split(" "),
);

/** An identifier as SQL shows it: bare when it may be, else double-quoted. */
export function displayIdentifier(name: string): string {
  return /^[a-z_][a-z0-9_$]*$/.test(name) && !RESERVED.has(name) ? name : `"${name.replaceAll('"', '""')}"`;
}

export function referenceLabel(reference: CatalogReference): string {
  const path = reference.kind === "table" ? [reference.schema, reference.name] : [reference.schema, reference.table, reference.name];
  return `Go to ${path.map(displayIdentifier).join(".")}`;
}

/** The lookup of the context tables; bare names only when every table of the catalog was in the context. */
export function referenceLookup(tables: readonly TableInfo[], catalogTableCount: number | null): ReferenceLookup {
  const lookup: ReferenceLookup = new Map();
  const whole = catalogTableCount !== null && catalogTableCount === tables.length;
  const add = (path: string[], reference: CatalogReference) => {
    const key = JSON.stringify(path);
    lookup.set(key, lookup.has(key) ? null : reference);
  };
  for (const table of tables) {
    const tableRef: CatalogReference = { kind: "table", schema: table.schema, name: table.name };
    add([table.schema, table.name], tableRef);
    if (whole) add([table.name], tableRef);
    for (const column of table.columns) {
      const columnRef: CatalogReference = { kind: "column", schema: table.schema, table: table.name, name: column.name };
      add([table.schema, table.name, column.name], columnRef);
      if (whole) {
        add([table.name, column.name], columnRef);
        add([column.name], columnRef);
      }
    }
  }
  return lookup;
}

const IDENTIFIER = String.raw`(?:"(?:[^"]|"")+"|[\p{L}_][\p{L}\p{M}\p{N}_$]*)`;
const CHAIN = new RegExp(`${IDENTIFIER}(?:\\.${IDENTIFIER})+`, "gu");
const SPAN_CHAIN = new RegExp(`^\\s*(${IDENTIFIER}(?:\\s*\\.\\s*${IDENTIFIER})*)\\s*$`, "u");
const PART = new RegExp(IDENTIFIER, "gu");
const BEFORE_BLOCKS = /[/@.$:"#\p{L}\p{N}_]/u;
const AFTER_BLOCKS = /[/@"$\p{L}\p{N}_]/u;

/** The names of a chain: quoted ones as written, bare ones folded to lower case as PostgreSQL reads them. */
function chainNames(chain: string): string[] {
  return (chain.match(PART) ?? []).map((part) => (part.startsWith('"') ? part.slice(1, -1).replaceAll('""', '"') : part.toLowerCase()));
}

function find(lookup: ReferenceLookup, names: string[]): CatalogReference | null {
  return lookup.get(JSON.stringify(names)) ?? null;
}

/** Prose with its dotted chains of known names turned into references. */
export function proseReferences(text: string, lookup: ReferenceLookup): ReferenceSpan[] {
  if (lookup.size === 0) return [{ kind: "text", text }];
  const spans: ReferenceSpan[] = [];
  let last = 0;
  for (const match of text.matchAll(CHAIN)) {
    const at = match.index ?? 0;
    const end = at + match[0].length;
    if (at > 0 && BEFORE_BLOCKS.test(text[at - 1])) continue;
    if (end < text.length && AFTER_BLOCKS.test(text[end])) continue;
    const reference = find(lookup, chainNames(match[0]));
    if (!reference) continue;
    if (at > last) spans.push({ kind: "text", text: text.slice(last, at) });
    spans.push({ kind: "reference", text: match[0], label: referenceLabel(reference), reference });
    last = end;
  }
  if (last < text.length || spans.length === 0) spans.push({ kind: "text", text: text.slice(last) });
  return spans;
}

/** The reference a whole code span names, if any. */
export function codeReference(code: string, lookup: ReferenceLookup): CatalogReference | null {
  if (lookup.size === 0) return null;
  const text = code.startsWith('\\"') ? code.replaceAll('\\"', '"') : code;
  const match = SPAN_CHAIN.exec(text);
  return match ? find(lookup, chainNames(match[1])) : null;
}
