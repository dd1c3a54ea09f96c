// The end-to-end runner's split into shards: every file runs in exactly one shard, the shards are balanced by the
// record, a file the record does not know still lands somewhere, and SORVEL_E2E_SHARD is read strictly.
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { expectedSeconds, parseShard, splitByDuration } from "./shards.mjs";

const here = dirname(fileURLToPath(import.meta.url));

describe("splitByDuration", () => {
  const cases = [
    {
      what: "longest first onto the lightest shard",
      names: ["a", "b", "c", "d", "e"],
      durations: { a: 50, b: 40, c: 30, d: 20, e: 10 },
      count: 2,
      split: [["a", "d", "e"], ["b", "c"]],
    },
    {
      what: "a file missing from the record counts as the record's median",
      names: ["big", "new", "small"],
      durations: { big: 100, small: 10, other: 30 },
      count: 2,
      split: [["big"], ["new", "small"]],
    },
    {
      what: "equal durations split by name, whatever the order given",
      names: ["d", "c", "b", "a"],
      durations: {},
      count: 2,
      split: [["a", "c"], ["b", "d"]],
    },
    {
      what: "more shards than files leaves shards empty",
      names: ["only"],
      durations: { only: 5 },
      count: 3,
      split: [["only"], [], []],
    },
    { what: "one shard holds everything, in name order", names: ["b", "a"], durations: { a: 1, b: 9 }, count: 1, split: [["a", "b"]] },
  ];
  for (const { what, names, durations, count, split } of cases) {
    it(what, () => assert.deepEqual(splitByDuration(names, durations, count), split));
  }

  it("puts every end-to-end file in exactly one of three shards, within the longest file of each other", () => {
    const durations = JSON.parse(readFileSync(join(here, "durations.json"), "utf8"));
    const names = readdirSync(here)
      .filter((name) => name.endsWith(".e2e.mjs"))
      .map((name) => name.replace(/\.e2e\.mjs$/, ""));
    const shards = splitByDuration(names, durations, 3);
    assert.deepEqual(shards.flat().sort(), [...names].sort());
    const seconds = expectedSeconds(durations);
    const totals = shards.map((shard) => shard.reduce((sum, name) => sum + seconds(name), 0));
    const longest = Math.max(...names.map(seconds));
    assert.ok(Math.max(...totals) - Math.min(...totals) <= longest, `shard totals ${totals.join(", ")}`);
  });
});

describe("parseShard", () => {
  const cases = [
    { text: undefined, shard: { index: 1, count: 1 } },
    { text: "", shard: { index: 1, count: 1 } },
    { text: "2/3", shard: { index: 2, count: 3 } },
    { text: "3/3", shard: { index: 3, count: 3 } },
    { text: "0/3" },
    { text: "4/3" },
    { text: "1/0" },
    { text: "2" },
    { text: "a/b" },
    { text: " 1/2" },
  ];
  for (const { text, shard } of cases) {
    it(`reads ${JSON.stringify(text)}`, () => {
      const parsed = parseShard(text);
      if (shard) assert.deepEqual(parsed, { shard });
      else assert.match(parsed.error, /^SORVEL_E2E_SHARD must read "k\/n"/);
    });
  }
});
