// Ranking the matched candidates: match, priority, the expected type and learned choices; the list cut to its length
// without sorting all of it, duplicates dropped.
import { isDot, type Token } from "../../sql/tokens";
import { normalizeType, typeCompatibility } from "../../sql/types";
import { learningHash, MAX_LEARNING_SCORE, type LearningScope } from "../completionLearning";
import type { Candidate } from "./candidate";
import { charMask, matchScore, type Prepared } from "./matching";
import { relationSignature, type Request } from "./request";
import { isNameLeaf, leafName } from "./site";

/** The list a request answers with; the editor draws 24 rows of it at a time. */
export const MAX_RESULT_OPTIONS = 200;

function callStack(before: Token[]): unknown[] {
  const stack: { name: string | null; schema: string | null; commas: number }[] = [];
  before.forEach((t, k) => {
    if (t.kind === "delimiter" && t.text === "(") {
      const name = isNameLeaf(before[k - 1]) ? leafName(before[k - 1]) : null;
      const schema = name !== null && isDot(before[k - 2]) && isNameLeaf(before[k - 3]) ? leafName(before[k - 3]) : null;
      stack.push({ name, schema, commas: 0 });
    } else if (t.kind === "delimiter" && t.text === ")") stack.pop();
    else if (t.kind === "punctuation" && t.text === "," && stack.length) stack[stack.length - 1].commas++;
  });
  return stack.filter((s) => s.name !== null).map((s) => [s.name, s.schema, s.commas]);
}

export function contextKey(req: Request, expected: string[]): string {
  const { qualifiers } = req.site;
  let qualifier: unknown = null;
  if (qualifiers.length) {
    const named = req.visible.find((v) => v.relation.name === qualifiers[qualifiers.length - 1]);
    qualifier = named ? relationSignature(req.visible, named.relation) : qualifiers;
  }
  return learningHash([
    "v1",
    req.clause || "start",
    req.relationPosition,
    req.typePosition,
    qualifier,
    req.visible.map((v) => relationSignature(req.visible, v.relation)),
    expected.map((t) => normalizeType(t) ?? t).sort(),
    callStack(req.site.before),
  ]);
}

export function learningKeyOf(candidate: Candidate): string {
  if (candidate.learningKey) return candidate.learningKey;
  if (candidate.completion.type === "function" && candidate.identity && candidate.functionName !== undefined) {
    candidate.learningKey = learningHash(["routine", candidate.identity]);
    return candidate.learningKey;
  }
  candidate.learningKey ??= learningHash([
    candidate.completion.type,
    candidate.identity ?? candidate.parts ?? candidate.insert ?? candidate.completion.label,
    candidate.dataType ?? null,
  ]);
  return candidate.learningKey;
}

/** Scores are whole numbers below this before learning adds its fraction. */
const SCORE_BUCKETS = 2048;

export interface Ranking {
  prefix: string;
  expected: string[];
  typeMatching: boolean;
  learning: LearningScope | null;
  context: string;
  using: boolean;
}

export function rank(entries: Prepared[][], { prefix, expected, typeMatching, learning, context, using }: Ranking): Prepared[] {
  const bonusByType = new Map<string, number>();
  const typeBonus = (dataType: string | undefined) => {
    if (!dataType || expected.length === 0) return 0;
    let bonus = bonusByType.get(dataType);
    if (bonus === undefined) {
      let best = 0;
      for (const e of expected) best = Math.max(best, typeCompatibility(dataType, e));
      bonus = best === 3 ? (typeMatching ? 250 : 90) : best === 2 ? (typeMatching ? 200 : 65) : 0;
      bonusByType.set(dataType, bonus);
    }
    return bonus;
  };
  const learned = learning ? (learning.scores?.(context) ?? null) : null;
  const learningBonus = (c: Candidate) => {
    if (!learning || c.completion.type === "keyword" || c.completion.type === "variable") return 0;
    if (learned && learned.size === 0) return 0;
    const value = learned ? (learned.get(learningKeyOf(c)) ?? 0) : learning.score(context, learningKeyOf(c));
    return Math.min(MAX_LEARNING_SCORE, Math.max(0, value));
  };
  const prefixMask = charMask(prefix);
  const matched: Prepared[] = [];
  const scores: number[] = [];
  for (const list of entries) {
    for (const entry of list) {
      const match = matchScore(entry, prefix, prefixMask);
      if (match < 0) continue;
      const c = entry.candidate;
      matched.push(entry);
      scores.push(5 * match + c.priority + typeBonus(c.dataType) + learningBonus(c));
    }
  }
  // A long list is cut to the best few before sorting: the whole-number part of the scores is counted to find
  // the lowest one still needed. Some room is left for duplicates dropped below.
  const wanted = MAX_RESULT_OPTIONS + 50;
  let picked: number[];
  if (matched.length <= wanted) picked = matched.map((_, k) => k);
  else {
    const counts = new Uint32Array(SCORE_BUCKETS);
    const bucket = (score: number) => Math.min(SCORE_BUCKETS - 1, Math.max(0, Math.floor(score)));
    for (const score of scores) counts[bucket(score)]++;
    let floor = SCORE_BUCKETS - 1;
    for (let total = counts[floor]; total < wanted && floor > 0; ) total += counts[--floor];
    const above: number[] = [];
    const at: number[] = [];
    scores.forEach((score, k) => {
      const b = bucket(score);
      if (b > floor) above.push(k);
      else if (b === floor) at.push(k);
    });
    // Within the lowest bucket only whole scores tie; fractions (learning) are sorted with the rest.
    const room = wanted - above.length;
    const fractional = at.filter((k) => scores[k] !== floor);
    const whole = at.filter((k) => scores[k] === floor).slice(0, room);
    picked = [...above, ...fractional, ...whole];
  }
  picked.sort((a, b) => scores[b] - scores[a] || a - b);
  const seen = new Set<string>();
  const out: Prepared[] = [];
  for (const k of picked) {
    const c = matched[k].candidate;
    const keys = [`l\u0000${c.completion.label}\u0000${c.completion.type}\u0000${using ? "" : c.completion.detail}`];
    if (c.identity) keys.push(`i\u0000${c.identity}`);
    if (keys.some((key) => seen.has(key))) continue;
    for (const key of keys) seen.add(key);
    out.push(matched[k]);
    if (out.length >= MAX_RESULT_OPTIONS) break;
  }
  return out;
}
