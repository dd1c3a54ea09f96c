// The console's SQL completion source: what is typed at the caret, the candidates the statement and the catalog offer
// there, ranked (match, priority, expected type, learned choices), each inserted as insertion.ts writes it.
import type { CompletionContext, CompletionResult, CompletionSource } from "@codemirror/autocomplete";
import type { Text } from "@codemirror/state";
import type { SchemaInfo } from "../../sql/catalog";
import { expectedTypes } from "../../sql/expected";
import type { StatementAnalysis } from "../../sql/model";
import { clauseAt, expectsRelation, scopeAt, visibleRelationsWithDepth } from "../../sql/scope";
import { analyzeStatement } from "../../sql/structure";
import { wordOf, type Token } from "../../sql/tokens";
import type { LearningScope } from "../completionLearning";
import type { Candidate, SqlCompletion } from "./candidate";
import { expressionCandidates, qualifiedCandidates, relationCandidates, typeCandidates } from "./candidates";
import { prepareCatalog } from "./catalogPreparation";
import { applyOption } from "./insertion";
import { prepared, type Prepared } from "./matching";
import { contextKey, learningKeyOf, rank } from "./ranking";
import type { Request } from "./request";
import { completionSite } from "./site";
import { completionStartField } from "./start";

function typePositionAt(before: Token[]): boolean {
  const last = before[before.length - 1];
  if (!last) return false;
  if (last.text === "::") return true;
  if (last.text === ":" && before[before.length - 2]?.text === ":" && before[before.length - 2].to === last.from) return true;
  if (wordOf(last) !== "as") return false;
  // AS directly inside CAST( … .
  let depth = 0;
  for (let k = before.length - 2; k >= 0; k--) {
    const t = before[k];
    if (t.kind === "delimiter" && t.text === ")") depth++;
    else if (t.kind === "delimiter" && t.text === "(") {
      if (depth === 0) return wordOf(before[k - 1]) === "cast";
      depth--;
    }
  }
  return false;
}

/** The completion source of the console editor. */
export function sqlCompletionSource(
  schema: SchemaInfo | null | undefined,
  typeMatching = false,
  learning: LearningScope | null = null,
): CompletionSource {
  const catalog = prepareCatalog(schema);
  let cached: { doc: Text; pos: number; analysis: StatementAnalysis } | null = null;
  return (context: CompletionContext): CompletionResult | null => {
    const started = performance.now();
    const { state, pos, explicit } = context;
    if (!cached || cached.doc !== state.doc || cached.pos !== pos) {
      cached = { doc: state.doc, pos, analysis: analyzeStatement(state, pos, catalog.index) };
    }
    const analysis = cached.analysis;
    const site = completionSite(state, pos, explicit, analysis);
    if (!site) return null;
    const start = state.field(completionStartField, false);
    const matching = typeMatching || (!!start && start.doc === state.doc && start.pos === pos && start.typeMatching);
    const scope = scopeAt(analysis, site.nameStart);
    let clause = scope ? clauseAt(scope, site.nameStart) : "";
    if (scope && wordOf(analysis.tokens[0]) === "insert") {
      const values = scope.tokens.findIndex((t) => wordOf(t) === "values");
      const group = scope.tokens.find((t, k) => t.kind === "group" && t.text[0] === "(" && (values < 0 || k < values));
      if (group && group.from < site.nameStart && site.nameStart < group.to) clause = "insertcolumns";
    }
    let visible = scope ? visibleRelationsWithDepth(scope, site.nameStart) : [];
    if (clause === "using" && scope) visible = scope.relations.filter((r) => r.from < site.nameStart).map((relation) => ({ relation, depth: 0 }));
    const before = site.before;
    const next = analysis.leaves.find((t) => t.from >= site.end);
    const req: Request = {
      catalog,
      site,
      scope,
      visible,
      relationPosition: scope ? expectsRelation(scope, site.nameStart) : false,
      typePosition: typePositionAt(before),
      clause,
      afterCall: wordOf(before[before.length - 1]) === "call",
      analysis,
      next,
      typeMatching: matching,
      pos,
    };
    let built: { candidates: Candidate[]; routines: Prepared[] };
    if (req.typePosition) built = { candidates: typeCandidates(req), routines: [] };
    else if (site.qualifiers.length) built = qualifiedCandidates(req);
    else if (req.afterCall) built = { candidates: [], routines: catalog.procedures };
    else if (req.relationPosition) built = relationCandidates(req);
    else built = expressionCandidates(req);
    const askTypes = scope && !req.relationPosition && !req.typePosition && clause !== "insertcolumns" && clause !== "using" && !req.afterCall;
    const expected = askTypes ? expectedTypes(scope, site.nameStart, catalog.index) : [];
    const key = learning ? contextKey(req, expected) : "";
    const ranked = rank([built.candidates.map(prepared), built.routines], {
      prefix: site.prefix,
      expected,
      typeMatching: matching,
      learning,
      context: key,
      using: clause === "using",
    });
    const options: SqlCompletion[] = ranked.map((entry) => {
      const c = entry.candidate;
      return {
        label: c.completion.label,
        type: c.completion.type,
        detail: c.completion.detail,
        info: c.completion.info,
        candidate: c,
        site,
        learning: learning ? { scope: learning, context: key, candidate: learningKeyOf(c) } : null,
        apply: applyOption,
      };
    });
    performance.measure("sorvel-completion", { start: started, end: performance.now() });
    if (options.length === 0) return null;
    return { from: site.from, to: site.to, options, filter: false };
  };
}
