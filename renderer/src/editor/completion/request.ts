// One completion request: the prepared catalog, the site, the statement's scope and what the position expects.
import type { Relation, Scope, StatementAnalysis } from "../../sql/model";
import type { VisibleRelation } from "../../sql/scope";
import type { Token } from "../../sql/tokens";
import type { CompletionSite } from "./candidate";
import type { Catalog } from "./catalogPreparation";

export interface Request {
  catalog: Catalog;
  site: CompletionSite;
  scope: Scope | null;
  visible: VisibleRelation[];
  relationPosition: boolean;
  typePosition: boolean;
  clause: string;
  afterCall: boolean;
  analysis: StatementAnalysis;
  next: Token | undefined;
  typeMatching: boolean;
  pos: number;
}

/** A relation as learning and duplicate checks know it: its kind, its body and which of the same it is. */
export function relationSignature(visible: VisibleRelation[], relation: Relation): unknown[] {
  const body = (r: Relation) => (r.kind === "table" && r.table ? [r.table.schema, r.table.name] : r.columns.map((c) => [c.name, c.dataType]));
  const own = JSON.stringify([relation.kind, body(relation)]);
  const same = visible.filter((v) => JSON.stringify([v.relation.kind, body(v.relation)]) === own);
  return [relation.kind, body(relation), same.findIndex((v) => v.relation === relation)];
}
