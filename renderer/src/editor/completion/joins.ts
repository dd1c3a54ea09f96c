// Joins along foreign keys: the ON conditions offered right after ON, the tables a JOIN may add with an alias
// and its condition, and the generated aliases.
import { tableKey, type CatalogIndex, type ForeignKeyInfo, type TableInfo } from "../../sql/catalog";
import type { Relation } from "../../sql/model";
import { insertableName } from "../../sql/quote";
import { wordOf } from "../../sql/tokens";
import type { Candidate } from "./candidate";
import type { Request } from "./request";

const FK_FOLLOWERS = new Set(
  "and or where join left right inner full cross natural group having order limit offset returning union intersect except window for".split(" "),
);

/** Initials of the table name's words, made free of the names already in use. */
export function generatedAlias(name: string, taken: Set<string>): string {
  let base = "";
  for (const run of name.match(/\p{L}+/gu) ?? []) {
    base += run[0];
    for (let k = 1; k < run.length; k++) {
      const previous = run[k - 1];
      const lower = previous === previous.toLowerCase() && previous !== previous.toUpperCase();
      const upper = run[k] !== run[k].toLowerCase() && run[k] === run[k].toUpperCase();
      if (lower && upper) base += run[k];
    }
  }
  base = base.toLocaleLowerCase() || "t";
  if (!taken.has(base)) return base;
  for (let n = 2; ; n++) if (!taken.has(`${base}${n}`)) return `${base}${n}`;
}

function validKeys(index: CatalogIndex): ForeignKeyInfo[] {
  return (index.metadata?.foreignKeys ?? []).filter(
    (fk) =>
      fk.columns.length > 0 &&
      fk.columns.length === fk.referencedColumns.length &&
      fk.columns.every((c) => c !== "") &&
      fk.referencedColumns.every((c) => c !== "") &&
      new Set(fk.columns).size === fk.columns.length &&
      new Set(fk.referencedColumns).size === fk.referencedColumns.length,
  );
}

/** The visible column of a relation that a catalog column is, when exactly one. */
function mappedColumn(relation: Relation, name: string): string | null {
  const found = relation.columns.filter((c) => (c.originalName ?? c.name) === name);
  return found.length === 1 ? found[0].name : null;
}

function condition(referencing: Relation, referencingColumns: string[], referenced: Relation, referencedColumns: string[]): string | null {
  const pairs: string[] = [];
  for (let k = 0; k < referencingColumns.length; k++) {
    const left = mappedColumn(referencing, referencingColumns[k]);
    const right = mappedColumn(referenced, referencedColumns[k]);
    if (left === null || right === null) return null;
    pairs.push(
      `${insertableName(referencing.name)}.${insertableName(left)} = ${insertableName(referenced.name)}.${insertableName(right)}`,
    );
  }
  return pairs.join(" AND ");
}

const sameTable = (table: TableInfo | undefined, schema: string, name: string) => !!table && table.schema === schema && table.name === name;

export function foreignKeyConditions(req: Request): Candidate[] {
  const scope = req.scope;
  if (!scope) return [];
  const introduced = scope.relations.filter((r) => r.from < req.site.nameStart);
  const last = introduced[introduced.length - 1];
  if (!last?.table) return [];
  const names = new Map<string, number>();
  for (const v of req.visible) names.set(v.relation.name, (names.get(v.relation.name) ?? 0) + 1);
  const others = req.visible.map((v) => v.relation).filter((r) => r !== last && r.table && names.get(r.name) === 1);
  const out: Candidate[] = [];
  for (const fk of validKeys(req.catalog.index)) {
    for (const other of others) {
      const pairs: [Relation, string[], Relation, string[]][] = [];
      if (sameTable(last.table, fk.schema, fk.table) && sameTable(other.table, fk.referencedSchema, fk.referencedTable)) {
        pairs.push([last, fk.columns, other, fk.referencedColumns]);
      }
      if (sameTable(other.table, fk.schema, fk.table) && sameTable(last.table, fk.referencedSchema, fk.referencedTable) && other !== last) {
        pairs.push([other, fk.columns, last, fk.referencedColumns]);
      }
      for (const [a, ac, b, bc] of pairs) {
        const text = condition(a, ac, b, bc);
        if (text === null) continue;
        out.push({
          completion: {
            label: text,
            type: "keyword",
            detail: `${fk.schema}.${fk.table} → ${fk.referencedSchema}.${fk.referencedTable} · foreign key`,
          },
          insert: text,
          priority: 150,
          identity: `fk:${text}`,
        });
      }
    }
  }
  return out;
}

export function rightAfterOn(req: Request): boolean {
  const { before, quoted } = req.site;
  if (quoted || req.site.qualifiers.length || req.pos !== req.site.end) return false;
  let i = before.length - 1;
  while (i >= 0 && before[i].kind === "delimiter" && before[i].text === "(") i--;
  if (wordOf(before[i]) !== "on") return false;
  const next = req.next;
  return !next || next.text === ";" || next.text === ")" || FK_FOLLOWERS.has(wordOf(next));
}

export interface JoinTarget {
  table: TableInfo;
  alias: string;
  condition: string;
}

export function joinTargets(req: Request): JoinTarget[] {
  const scope = req.scope;
  const before = req.site.before;
  const joinLeaf = before[before.length - 1];
  if (!scope || wordOf(joinLeaf) !== "join") return [];
  // The FROM item being written: relations after the last comma before the JOIN.
  let comma = -1;
  let depth = 0;
  for (let k = before.length - 1; k >= 0; k--) {
    const t = before[k];
    if (t.kind === "delimiter" && t.text === ")") depth++;
    else if (t.kind === "delimiter" && t.text === "(") {
      if (depth === 0) break;
      depth--;
    } else if (depth === 0 && t.kind === "punctuation" && t.text === "," && t.from >= scope.from) {
      comma = t.from;
      break;
    }
  }
  const item = scope.relations.filter((r) => r.from > comma && r.from < joinLeaf.from);
  const counts = new Map<string, number>();
  for (const r of scope.relations.filter((r) => r.from < joinLeaf.from)) counts.set(r.name, (counts.get(r.name) ?? 0) + 1);
  const taken = new Set<string>([...scope.ctes.keys()]);
  for (let s = scope.parent; s; s = s.parent) for (const r of s.relations) taken.add(r.name);
  // The name being typed is the join itself.
  for (const r of scope.relations) if ((r.from < comma || r.from > joinLeaf.from) && r.from !== req.site.nameStart) taken.add(r.name);
  for (const r of item) taken.add(r.name);
  const out: JoinTarget[] = [];
  for (const fk of validKeys(req.catalog.index)) {
    for (const relation of item) {
      if (!relation.table || counts.get(relation.name) !== 1) continue;
      const tables = req.catalog.index.tables;
      const sides: [TableInfo | undefined, boolean][] = [];
      if (sameTable(relation.table, fk.schema, fk.table)) sides.push([tables.get(tableKey(fk.referencedSchema, fk.referencedTable)), true]);
      if (sameTable(relation.table, fk.referencedSchema, fk.referencedTable)) sides.push([tables.get(tableKey(fk.schema, fk.table)), false]);
      for (const [table, referencing] of sides) {
        if (!table) continue;
        const alias = generatedAlias(table.name, taken);
        const columns = table.columns.map((c) => ({ name: c.name, dataType: c.dataType }));
        const target: Relation = { name: alias, kind: "table", columns, table, from: 0, alias: true };
        const text = referencing
          ? condition(relation, fk.columns, target, fk.referencedColumns)
          : condition(target, fk.columns, relation, fk.referencedColumns);
        if (text !== null) out.push({ table, alias, condition: text });
      }
    }
  }
  return out;
}
