// Runs every end-to-end test file (*.e2e.mjs) one after the other with node's test runner.
import { spawnSync } from "node:child_process";
import { readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
// SORVEL_E2E_ONLY=queries,grid runs just those files (a developer's quicker loop; `make test` sets nothing).
const only = (process.env.SORVEL_E2E_ONLY ?? "").split(",").filter(Boolean);
const files = readdirSync(here)
  .filter((name) => name.endsWith(".e2e.mjs"))
  .filter((name) => only.length === 0 || only.includes(name.replace(/\.e2e\.mjs$/, "")))
  .sort()
  .map((name) => join(here, name));
const result = spawnSync(process.execPath, ["--test", "--test-concurrency=1", "--test-reporter=spec", ...files], {
  stdio: "inherit",
});
process.exit(result.status ?? 1);
