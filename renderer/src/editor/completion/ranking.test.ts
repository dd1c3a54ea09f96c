import { describe, expect, it } from "vitest";
import type { LearningScope } from "../completionLearning";
import type { Candidate, CandidateType } from "./candidate";
import { prepared } from "./matching";
import { MAX_RESULT_OPTIONS, learningKeyOf, rank, type Ranking } from "./ranking";

interface Entry {
  label: string;
  priority: number;
  type?: CandidateType;
  dataType?: string;
  detail?: string;
  identity?: string;
}

const candidate = ({ label, priority, type = "property", dataType, detail = "", identity }: Entry): Candidate => ({
  completion: { label, type, detail },
  priority,
  dataType,
  identity,
});

const options = (change: Partial<Ranking> = {}): Ranking => ({
  prefix: "",
  expected: [],
  typeMatching: false,
  learning: null,
  context: "c",
  using: false,
  ...change,
});

const labels = (entries: Entry[], change: Partial<Ranking> = {}) =>
  rank([entries.map((e) => prepared(candidate(e)))], options(change)).map((p) => p.candidate.completion.label);

/** A learning scope that learned `chosen` in every context. */
function learned(chosen: Candidate, score: number): LearningScope {
  const key = learningKeyOf(chosen);
  return { score: (_context, c) => (c === key ? score : 0), select: () => undefined };
}

describe("rank", () => {
  const cases: { name: string; entries: Entry[]; ranking?: Partial<Ranking>; want: string[] }[] = [
    {
      name: "orders by priority when nothing is typed",
      entries: [{ label: "low", priority: 10 }, { label: "high", priority: 90 }],
      want: ["high", "low"],
    },
    {
      name: "a better match outweighs a higher priority",
      entries: [{ label: "busy", priority: 100 }, { label: "users", priority: 10 }],
      ranking: { prefix: "us" },
      want: ["users", "busy"],
    },
    {
      name: "drops what does not match",
      entries: [{ label: "users", priority: 10 }, { label: "orders", priority: 90 }],
      ranking: { prefix: "us" },
      want: ["users"],
    },
    {
      name: "the expected type lifts a column",
      entries: [{ label: "name", priority: 90, dataType: "text" }, { label: "id", priority: 80, dataType: "integer" }],
      ranking: { expected: ["integer"] },
      want: ["id", "name"],
    },
    {
      name: "a type that converts lifts less than the same type",
      entries: [{ label: "small", priority: 90, dataType: "smallint" }, { label: "big", priority: 90, dataType: "bigint" }],
      ranking: { expected: ["bigint"] },
      want: ["big", "small"],
    },
    {
      name: "type matching lifts a matching type above any priority",
      entries: [{ label: "fk", priority: 150, dataType: "text" }, { label: "id", priority: 10, dataType: "integer" }],
      ranking: { expected: ["integer"], typeMatching: true },
      want: ["id", "fk"],
    },
    {
      name: "equal scores keep their order",
      entries: [{ label: "b", priority: 50 }, { label: "a", priority: 50 }, { label: "c", priority: 50 }],
      want: ["b", "a", "c"],
    },
    {
      name: "the same label, kind and detail is listed once",
      entries: [{ label: "id", priority: 50, detail: "t · integer" }, { label: "id", priority: 40, detail: "t · integer" }],
      want: ["id"],
    },
    {
      name: "the same identity is listed once",
      entries: [{ label: "t", priority: 90, identity: "table:t" }, { label: "public.t", priority: 60, identity: "table:t" }],
      want: ["t"],
    },
    {
      name: "in USING a column of two relations is one entry",
      entries: [{ label: "id", priority: 90, detail: "a · integer" }, { label: "id", priority: 90, detail: "b · integer" }],
      ranking: { using: true },
      want: ["id"],
    },
  ];
  it.each(cases)("$name", ({ entries, ranking, want }) => {
    expect(labels(entries, ranking)).toEqual(want);
  });

  it("lifts a learned choice, but never a keyword", () => {
    const column = { label: "total", priority: 40 };
    const keyword: Entry = { label: "TABLE", priority: 40, type: "keyword" };
    const entries = [{ label: "tax", priority: 45 }, column, { label: "TAN", priority: 42, type: "keyword" as const }];
    expect(labels(entries, { learning: learned(candidate(column), 20) })).toEqual(["total", "tax", "TAN"]);
    expect(labels([{ label: "tax", priority: 45 }, keyword], { learning: learned(candidate(keyword), 20) })).toEqual(["tax", "TABLE"]);
  });

  it("answers the best entries up to the list's length, in order", () => {
    const entries = Array.from({ length: 3 * MAX_RESULT_OPTIONS }, (_, k) => ({ label: `c${k}`, priority: k % 97 }));
    const ranked = labels(entries);
    const want = entries
      .map((e, k) => ({ ...e, k }))
      .sort((a, b) => b.priority - a.priority || a.k - b.k)
      .slice(0, MAX_RESULT_OPTIONS)
      .map((e) => e.label);
    expect(ranked).toEqual(want);
  });
});
