// Questions about a position inside an analysed statement.
import type { Relation, Scope, StatementAnalysis } from "./model";
import { CLAUSE_ENDING_WORDS, isDistinctFrom, wordOf } from "./tokens";

export function scopeAt(analysis: StatementAnalysis, position: number): Scope | null {
  let best: Scope | null = null;
  for (const scope of analysis.scopes) {
    if (scope.from <= position && position <= scope.to && (!best || scope.to - scope.from < best.to - best.from)) best = scope;
  }
  return best;
}

const CLAUSE_WORDS = new Set(
  "select from join where having on using returning set values limit offset into update group order window call".split(" "),
);

export function clauseAt(scope: Scope, position: number): string {
  let clause = "";
  scope.tokens.forEach((t, i) => {
    if (t.to > position) return;
    const w = wordOf(t);
    if (!CLAUSE_WORDS.has(w)) return;
    if (w === "from" && isDistinctFrom(scope.tokens, i)) return;
    clause = w;
  });
  return clause;
}

export interface VisibleRelation {
  relation: Relation;
  /** Scopes between the asking scope and the one that holds the relation. */
  depth: number;
}

/** Relations a name at the position can refer to, nearest scope first; an inner name hides an outer one. */
export function visibleRelationsWithDepth(scope: Scope, position: number): VisibleRelation[] {
  const out: VisibleRelation[] = [];
  const seen = new Set<string>();
  const clause = clauseAt(scope, position);
  let own = scope.relations;
  if (clause === "on" || clause === "using") own = own.filter((r) => r.from < position);
  let depth = 0;
  for (let s: Scope | null = scope; s; s = s.parent, depth++) {
    for (const r of s === scope ? own : s.relations) {
      if (seen.has(r.name)) continue;
      seen.add(r.name);
      out.push({ relation: r, depth });
    }
  }
  return out;
}

export function visibleRelations(scope: Scope, position: number): Relation[] {
  return visibleRelationsWithDepth(scope, position).map((v) => v.relation);
}

export function expectsRelation(scope: Scope, position: number): boolean {
  let expecting = false;
  let inList = false;
  scope.tokens.forEach((t, i) => {
    if (t.to > position) return;
    const w = wordOf(t);
    if (["from", "join", "into", "update"].includes(w) && !(w === "from" && isDistinctFrom(scope.tokens, i))) {
      expecting = inList = true;
    } else if (w === "on" || w === "using" || CLAUSE_ENDING_WORDS.has(w)) {
      expecting = false;
      if (w !== "on" && w !== "using") inList = false;
    } else if (t.text === "," && t.kind === "punctuation" && inList) expecting = true;
    else if (!(w === "only" || w === "lateral" || t.kind === "." || t.text === ".")) expecting = false;
  });
  return expecting;
}
