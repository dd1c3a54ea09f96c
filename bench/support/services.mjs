// A throw-away PostgreSQL cluster and Secret Service for a benchmark of the real window, started and stopped by the
// test services' own scripts.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { buildDir } from "../../renderer/e2e/harness.mjs";

const root = join(buildDir, "..");
const services = process.env.SORVEL_TEST_SERVICES ?? join(buildDir, "bench-services");

function service(name, action, dir) {
  execFileSync(join(root, "scripts", "test-services", name), [action, dir], { stdio: ["ignore", "ignore", "inherit"] });
}

// The NAME=value lines a service script writes for its clients.
const readEnv = (file) =>
  Object.fromEntries(
    readFileSync(file, "utf8")
      .split("\n")
      .filter((line) => line.includes("="))
      .map((line) => [line.slice(0, line.indexOf("=")), line.slice(line.indexOf("=") + 1)]),
  );

/**
 * Runs `body({ server, secrets })` against a new cluster and Secret Service (`server`: the postgres fixture's
 * environment, `secrets`: the session bus's) and stops both afterwards, whether it succeeded or not.
 */
export async function withBenchServices(name, body) {
  const clusterDir = mkdtempSync(join(services, `sorvel-bench-${name}-`));
  const secretsDir = mkdtempSync(join(services, `${name}-secrets-`));
  try {
    service("postgres", "start", clusterDir);
    service("secret-service", "start", secretsDir);
    return await body({ server: readEnv(join(clusterDir, "postgres.env")), secrets: readEnv(join(secretsDir, "secret-service.env")) });
  } finally {
    service("secret-service", "stop", secretsDir);
    service("postgres", "stop", clusterDir);
  }
}
