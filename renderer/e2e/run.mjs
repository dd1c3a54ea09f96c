// Runs the end-to-end test files (*.e2e.mjs) one after the other with node's test runner, once their waits are
// checked to read the page only through the harness's stale-tolerant read (waitLint.mjs).
//   SORVEL_E2E_SHARD=k/n            only the k-th of n shards of the selection (CTest runs the shards at once, each on
//                                   services of its own); the split follows durations.json (shards.mjs)
//   SORVEL_E2E_ONLY=queries,grid    just those files (a developer's quicker loop; `make test` sets nothing)
//   SORVEL_E2E_NAME=<pattern>       just the cases whose name matches (node's --test-name-pattern; the files'
//                                   before/after hooks still run)
//   SORVEL_E2E_REPEAT=N             the selection N times in a row, failures named per round (for finding flakes)
//   SORVEL_E2E_ROUND_TIMEOUT=<s>    a hang guard per round: the round's processes are stopped after that many seconds
import { spawn } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { parseShard, splitByDuration } from "./shards.mjs";
import { waitLintFindings } from "./waitLint.mjs";

const here = dirname(fileURLToPath(import.meta.url));
// Below the CTest time-out of the whole run, so that a hung round is reported by the runner itself.
const DEFAULT_ROUND_TIMEOUT_S = 3000;
// What a stopped round gets to end its instances before it is killed.
const STOP_GRACE_MS = 20000;
const MAX_REPEAT = 1000;
// What CTest reads as "skipped": a shard left without files by SORVEL_E2E_ONLY.
const SKIPPED = 77;

function positive(name, fallback, max = Number.MAX_SAFE_INTEGER) {
  const text = process.env[name];
  if (text === undefined || text === "") return fallback;
  const value = Number(text);
  if (!Number.isInteger(value) || value < 1 || value > max) {
    console.error(`${name} must be a whole number from 1 to ${max}; it is "${text}".`);
    process.exit(2);
  }
  return value;
}

const findings = waitLintFindings(
  readdirSync(here)
    .filter((name) => name.endsWith(".mjs"))
    .sort()
    .map((name) => ({ name: join("renderer", "e2e", name), source: readFileSync(join(here, name), "utf8") })),
);
if (findings.length > 0) {
  console.error(findings.join("\n"));
  process.exit(1);
}

const only = (process.env.SORVEL_E2E_ONLY ?? "").split(",").filter(Boolean);
const selected = readdirSync(here)
  .filter((name) => name.endsWith(".e2e.mjs"))
  .map((name) => name.replace(/\.e2e\.mjs$/, ""))
  .filter((name) => only.length === 0 || only.includes(name))
  .sort();
if (selected.length === 0) {
  // node --test with no files would run every test file it finds below the folder instead.
  console.error(`SORVEL_E2E_ONLY names no end-to-end file: "${only.join(",")}".`);
  process.exit(2);
}
const { shard, error: shardError } = parseShard(process.env.SORVEL_E2E_SHARD);
if (shardError) {
  console.error(shardError);
  process.exit(2);
}
const recorded = JSON.parse(readFileSync(join(here, "durations.json"), "utf8"));
const names = splitByDuration(selected, recorded, shard.count)[shard.index - 1];
if (names.length === 0) {
  console.log(`shard ${shard.index}/${shard.count}: none of the selected files (${selected.join(", ")}) falls to this shard`);
  process.exit(SKIPPED);
}
if (shard.count > 1) console.log(`shard ${shard.index}/${shard.count}: ${names.join(", ")}`);
const files = names.map((name) => join(here, `${name}.e2e.mjs`));
const namePattern = process.env.SORVEL_E2E_NAME;
const rounds = positive("SORVEL_E2E_REPEAT", 1, MAX_REPEAT);
const roundTimeoutMs = positive("SORVEL_E2E_ROUND_TIMEOUT", DEFAULT_ROUND_TIMEOUT_S) * 1000;

function signalGroup(group, signal) {
  try {
    process.kill(-group, signal);
  } catch {
    // no process of the group is left
  }
}

// What a round's reporter wrote, read by `parse`; `fallback` when the round ended before it wrote.
function reported(path, parse, fallback) {
  try {
    return parse(readFileSync(path, "utf8"));
  } catch {
    return fallback;
  }
}

// One round in a process group of its own, so that the hang guard stops all of it (the harness ends the
// instances it started when its process is told to stop). Answers the exit status and the failed cases' names.
async function round(number) {
  const folder = mkdtempSync(join(tmpdir(), "sorvel-e2e-round-"));
  const failures = join(folder, "failures");
  const durations = join(folder, "durations");
  const args = [
    "--test",
    "--test-concurrency=1",
    "--test-reporter=spec",
    "--test-reporter-destination=stdout",
    `--test-reporter=${join(here, "failureReporter.mjs")}`,
    `--test-reporter-destination=${failures}`,
    `--test-reporter=${join(here, "durationReporter.mjs")}`,
    `--test-reporter-destination=${durations}`,
    ...(namePattern ? [`--test-name-pattern=${namePattern}`] : []),
    ...files,
  ];
  const child = spawn(process.execPath, args, { stdio: "inherit", detached: true });
  current = child.pid;
  let hung = false;
  const guard = setTimeout(() => {
    hung = true;
    console.error(`round ${number}: still running after ${roundTimeoutMs / 1000} s; stopping it`);
    signalGroup(child.pid, "SIGTERM");
    setTimeout(() => signalGroup(child.pid, "SIGKILL"), STOP_GRACE_MS).unref();
  }, roundTimeoutMs);
  const status = await new Promise((done) => child.on("exit", (code, signal) => done(code ?? (signal ? 128 : 1))));
  clearTimeout(guard);
  current = undefined;
  const failed = reported(failures, (text) => text.split("\n").filter(Boolean), []);
  const seconds = reported(durations, JSON.parse, {});
  rmSync(folder, { recursive: true, force: true });
  return { status, hung, failed, seconds };
}

// A runner told to stop (CTest's time-out, Ctrl+C) stops the round it runs, which is in a group of its own.
let current;
for (const [signal, number] of [
  ["SIGINT", 2],
  ["SIGTERM", 15],
  ["SIGHUP", 1],
]) {
  process.once(signal, () => {
    if (current) signalGroup(current, "SIGTERM");
    process.exit(128 + number);
  });
}

const results = [];
for (let number = 1; number <= rounds; number += 1) {
  const started = Date.now();
  const result = await round(number);
  results.push(result);
  if (rounds > 1) {
    const minutes = ((Date.now() - started) / 60000).toFixed(1);
    const verdict = result.status === 0 ? "passed" : result.hung ? "hung" : `failed (${result.failed.length} case(s))`;
    console.log(`\nround ${number}/${rounds}: ${verdict} in ${minutes} min`);
    for (const name of result.failed) console.log(`  failed: ${name}`);
  }
}
if (rounds > 1) {
  const bad = results.filter((result) => result.status !== 0).length;
  console.log(`\n${rounds - bad} of ${rounds} rounds passed`);
  results.forEach((result, index) => {
    if (result.status === 0) return;
    console.log(`  round ${index + 1}: ${result.hung ? "hung" : `exit ${result.status}`}`);
    for (const name of result.failed) console.log(`    ${name}`);
  });
}
// What each file took in the last round, in durations.json's form: the record to update when files grow or move.
const measured = Object.fromEntries(Object.entries(results.at(-1).seconds).map(([name, seconds]) => [name, Math.round(seconds)]));
console.log(`\nseconds per file (durations.json): ${JSON.stringify(measured)}`);
process.exit(results.every((result) => result.status === 0) ? 0 : 1);
