// The candidates a position offers: columns, aliases and result columns in expressions; schemas, tables, CTEs and
// join targets where a relation goes; names after a qualifier; types; keywords of the clause.
import type { Relation } from "../../sql/model";
import { insertableName } from "../../sql/quote";
import type { VisibleRelation } from "../../sql/scope";
import { nameOf, wordOf } from "../../sql/tokens";
import { learningHash } from "../completionLearning";
import type { Candidate } from "./candidate";
import { catalogTables, tableCandidate } from "./catalogPreparation";
import { foreignKeyConditions, joinTargets, rightAfterOn } from "./joins";
import { prepared, type Prepared } from "./matching";
import { relationSignature, type Request } from "./request";
import { isNameLeaf } from "./site";

const KEYWORDS: Record<string, string[]> = {
  start: [
    "SELECT", "WITH", "INSERT INTO", "UPDATE", "DELETE FROM", "CALL", "EXPLAIN", "SHOW", "CREATE", "ALTER", "DROP",
    "GRANT", "REVOKE", "BEGIN", "START TRANSACTION", "COMMIT", "ROLLBACK", "SAVEPOINT", "RELEASE SAVEPOINT", "SET",
    "RESET", "TRUNCATE", "VACUUM", "ANALYZE", "COMMENT", "COPY", "DO", "PREPARE", "EXECUTE", "DEALLOCATE",
    "REFRESH MATERIALIZED VIEW",
  ],
  select: ["DISTINCT", "CASE", "CAST", "NULL", "FROM", "AS"],
  from: ["WHERE", "JOIN", "LEFT JOIN", "INNER JOIN", "CROSS JOIN", "GROUP BY", "ORDER BY", "LIMIT"],
  join: ["ON", "USING"],
  on: ["AND", "OR", "IS NULL", "IS NOT NULL", "EXISTS", "JOIN", "WHERE"],
  using: [],
  where: ["AND", "OR", "NOT", "IN", "EXISTS", "IS NULL", "IS NOT NULL", "BETWEEN", "LIKE", "ILIKE", "GROUP BY", "ORDER BY", "LIMIT"],
  having: ["AND", "OR", "IS NULL", "ORDER BY"],
  group: ["BY", "HAVING", "ORDER BY"],
  order: ["BY", "ASC", "DESC", "NULLS FIRST", "NULLS LAST", "LIMIT"],
  limit: ["OFFSET", "ALL"],
  offset: ["FETCH FIRST"],
  update: ["SET"],
  set: ["DEFAULT", "NULL", "WHERE", "RETURNING"],
  values: ["DEFAULT", "NULL", "ON CONFLICT", "RETURNING"],
  returning: ["NULL", "AS"],
  into: ["VALUES", "SELECT", "DEFAULT VALUES"],
  insertcolumns: [],
};

const SQL_TYPE_NAMES = [
  "smallint", "integer", "bigint", "decimal", "numeric", "real", "double precision", "text", "varchar",
  "character varying", "char", "character", "boolean", "bytea", "date", "time", "time without time zone",
  "time with time zone", "timestamp", "timestamp without time zone", "timestamp with time zone", "interval", "bit",
  "bit varying", "json", "jsonb", "uuid",
];

const COLUMN_CLAUSES = new Set(["select", "where", "having", "on", "using", "group", "order", "returning", "set", "values", "insertcolumns"]);

function columnCandidate(req: Request, relation: Relation, column: Relation["columns"][number], qualified: boolean, priority: number): Candidate {
  const signature = relationSignature(req.visible, relation);
  const original = column.originalName ?? column.name;
  return {
    completion: {
      label: qualified ? `${relation.name}.${column.name}` : column.name,
      type: "property",
      detail: `${relation.name} · ${column.dataType}`,
    },
    parts: qualified ? [relation.name, column.name] : [column.name],
    priority,
    dataType: column.dataType,
    identity: JSON.stringify(["column", signature, column.name]),
    learningKey: learningHash(["column", signature, original, column.dataType]),
  };
}

function keywordCandidates(words: string[]): Candidate[] {
  return words.map((word) => ({ completion: { label: word, type: "keyword", detail: "keyword" }, priority: 10, identity: `keyword:${word}` }));
}

export function typeCandidates(req: Request): Candidate[] {
  const out: Candidate[] = [];
  const qualifier = req.site.qualifiers.length === 1 ? req.site.qualifiers[0] : null;
  if (req.site.qualifiers.length > 1) return out;
  for (const type of req.catalog.types) {
    if (qualifier !== null && type.schema !== qualifier) continue;
    const preferred = req.catalog.preferredTypeSchema.get(type.name) === type.schema;
    const bare = preferred || qualifier !== null;
    const values = type.values?.length ? ` · ${type.values.join(", ")}` : "";
    out.push({
      completion: { label: bare ? type.name : `${type.schema}.${type.name}`, type: "type", detail: `${type.kind}${values}` },
      parts: bare ? [type.name] : [type.schema, type.name],
      priority: preferred ? 90 : 50,
      identity: JSON.stringify(["type", type.schema, type.name]),
    });
  }
  if (qualifier === null && !req.site.quoted) {
    const catalogNames = new Set(req.catalog.types.filter((t) => t.schema === "pg_catalog").map((t) => t.name));
    for (const name of SQL_TYPE_NAMES) {
      if (catalogNames.has(name)) continue;
      out.push({ completion: { label: name, type: "type", detail: "SQL type alias" }, insert: name, priority: 95, identity: `sqltype:${name}` });
    }
  }
  return out;
}

function routinesAllowed(req: Request, entries: Prepared[]): Prepared[] {
  return entries.filter((e) => (req.afterCall ? e.candidate.routineKind === "procedure" : e.candidate.routineKind !== "procedure"));
}

export function relationCandidates(req: Request): { candidates: Candidate[]; routines: Prepared[] } {
  const out: Candidate[] = [];
  const ctes = req.scope ? [...req.scope.ctes.values()] : [];
  const cteNames = new Set(ctes.map((c) => c.name));
  for (const schemaName of req.catalog.index.schemas) {
    out.push({
      completion: { label: schemaName, type: "namespace", detail: "schema" },
      parts: [schemaName],
      priority: 35,
      identity: JSON.stringify(["schema", schemaName]),
    });
  }
  for (const cte of ctes) {
    out.push({
      completion: { label: cte.name, type: "class", detail: "common table expression" },
      parts: [cte.name],
      priority: 130,
      identity: JSON.stringify(["cte", cte.name]),
    });
  }
  const targets = joinTargets(req);
  const form = (entry: ReturnType<typeof catalogTables>[number], bare: boolean) => {
    const priority = bare ? 100 - entry.searchIndex : 65;
    if (bare) return (entry.entry ??= prepared(tableCandidate(entry.table, true, priority)));
    return (entry.qualified ??= prepared(tableCandidate(entry.table, false, priority)));
  };
  let tables: Prepared[];
  if (cteNames.size === 0) tables = req.catalog.tableList ??= catalogTables(req.catalog).map((entry) => form(entry, entry.bare));
  else tables = catalogTables(req.catalog).map((entry) => form(entry, entry.bare && !cteNames.has(entry.table.name)));
  // A join target is listed once more with its bonus; ranked higher, it hides its plain copy.
  const targetTables = new Set(targets.map((t) => t.table));
  for (const entry of targetTables.size ? catalogTables(req.catalog) : []) {
    if (!targetTables.has(entry.table)) continue;
    const plain = form(entry, entry.bare && !cteNames.has(entry.table.name)).candidate;
    out.push({ ...plain, priority: plain.priority + 25 });
  }
  const { site } = req;
  const nextWord = wordOf(req.next);
  const joinWord = req.site.before[req.site.before.length - 2];
  const plainJoin = !["cross", "natural"].includes(wordOf(joinWord));
  const nextIsName = !!req.next && isNameLeaf(req.next) && !["as", "on", "using"].includes(nextWord) && nameOf(req.next) !== null;
  const atNameEnd = !site.quoted && req.pos === site.end && site.qualifiers.length <= 1;
  if (req.typeMatching && atNameEnd && plainJoin && !["as", "on", "using"].includes(nextWord) && !nextIsName) {
    for (const target of targets) {
      if (site.qualifiers.length === 1 && target.table.schema !== site.qualifiers[0]) continue;
      const bare = req.catalog.firstTableSchema.get(target.table.name) === target.table.schema && !cteNames.has(target.table.name);
      const name = bare ? insertableName(target.table.name) : `${insertableName(target.table.schema)}.${insertableName(target.table.name)}`;
      const clause = `AS ${target.alias} ON ${target.condition}`;
      out.push({
        completion: {
          label: site.qualifiers.length || bare ? target.table.name : `${target.table.schema}.${target.table.name}`,
          type: "class",
          detail: clause,
        },
        insert: site.qualifiers.length ? `${insertableName(target.table.name)} ${clause}` : `${name} ${clause}`,
        priority: 150,
        identity: JSON.stringify(["join", target.table.schema, target.table.name, target.condition]),
        table: target.table,
      });
    }
  }
  return { candidates: out, routines: tables };
}

export function qualifiedCandidates(req: Request): { candidates: Candidate[]; routines: Prepared[] } {
  const { qualifiers } = req.site;
  const out: Candidate[] = [];
  let relation: Relation | undefined;
  if (qualifiers.length === 1) relation = req.visible.find((v) => v.relation.name === qualifiers[0])?.relation;
  else if (qualifiers.length === 2) {
    const [schemaName, tableName] = qualifiers;
    relation = req.visible.find(
      (v) => !v.relation.alias && v.relation.table?.schema === schemaName && v.relation.table?.name === tableName,
    )?.relation;
  }
  if (relation && !req.relationPosition) {
    for (const column of relation.columns) out.push(columnCandidate(req, relation, column, false, 100));
    return { candidates: out, routines: [] };
  }
  if (qualifiers.length !== 1 || !req.catalog.index.schemas.includes(qualifiers[0])) return { candidates: out, routines: [] };
  const schemaName = qualifiers[0];
  if (req.relationPosition) {
    const targets = new Set(joinTargets(req).map((t) => `${t.table.schema}\u0000${t.table.name}`));
    for (const table of req.catalog.index.tablesBySchema.get(schemaName) ?? []) {
      const candidate = tableCandidate(table, true, 95 + (targets.has(`${table.schema}\u0000${table.name}`) ? 25 : 0));
      out.push(candidate);
    }
    out.push(...relationCandidates({ ...req, catalog: { ...req.catalog, tables: [] } }).candidates.filter((c) => c.priority === 150));
  }
  const routines = routinesAllowed(req, req.catalog.routinesBySchema.get(schemaName) ?? []).map((e) => {
    const c = e.candidate;
    const bare: Candidate = {
      ...c,
      completion: { ...c.completion, label: c.functionName ?? c.completion.label },
      parts: [schemaName, c.functionName ?? ""],
    };
    return prepared(bare);
  });
  return { candidates: out, routines };
}

export function expressionCandidates(req: Request): { candidates: Candidate[]; routines: Prepared[] } {
  const out: Candidate[] = [];
  const { clause, scope } = req;
  let routines: Prepared[] = [];
  if (COLUMN_CLAUSES.has(clause)) {
    const using = clause === "using";
    const nested = using || clause === "insertcolumns";
    const byName = new Map<string, VisibleRelation[]>();
    for (const v of req.visible) {
      for (const column of v.relation.columns) {
        const list = byName.get(column.name);
        if (list) list.push(v);
        else byName.set(column.name, [v]);
      }
    }
    for (const v of req.visible) {
      for (const column of v.relation.columns) {
        const holders = byName.get(column.name) ?? [];
        const smallest = Math.min(...holders.map((h) => h.depth));
        if (v.depth !== smallest) continue;
        if (using && !holders.some((h) => h.relation !== v.relation)) continue;
        const shared = holders.filter((h) => h.depth === smallest).length > 1;
        out.push(columnCandidate(req, v.relation, column, !nested && shared, 90 - 25 * Math.min(3, v.depth)));
      }
    }
    if (!nested) {
      for (const v of req.visible) {
        out.push({
          completion: { label: v.relation.name, type: "variable", detail: `${v.relation.kind} alias` },
          parts: [v.relation.name],
          priority: 45 - 10 * Math.min(3, v.depth),
          identity: JSON.stringify(["alias", v.relation.name]),
        });
      }
      routines = req.catalog.routines;
      if ((clause === "order" || clause === "group") && scope) {
        for (const output of scope.outputs) {
          out.push({
            completion: { label: output.name, type: "property", detail: `result column · ${output.dataType}` },
            parts: [output.name],
            priority: 105,
            dataType: output.dataType,
            identity: JSON.stringify(["output", output.name]),
          });
        }
      }
    }
  }
  if (clause === "on" && rightAfterOn(req)) out.unshift(...foreignKeyConditions(req));
  const words = clause === "" ? KEYWORDS.start : KEYWORDS[clause] ?? KEYWORDS.from;
  out.push(...keywordCandidates(words));
  return { candidates: out, routines };
}
