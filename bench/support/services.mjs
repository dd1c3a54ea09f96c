// Throw-away services for the benchmarks that start the real program: a PostgreSQL cluster and a Secret Service
// started with scripts/test-services in the benchmarks' services folder, and the settings they write.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { buildDir } from "../../renderer/e2e/harness.mjs";

export const root = join(buildDir, "..");
const services = process.env.SORVEL_TEST_SERVICES ?? join(buildDir, "bench-services");

export function service(name, action, dir) {
  execFileSync(join(root, "scripts", "test-services", name), [action, dir], { stdio: ["ignore", "ignore", "inherit"] });
}

/** A service's KEY=value settings file as an object. */
export const readEnv = (file) =>
  Object.fromEntries(
    readFileSync(file, "utf8")
      .split("\n")
      .filter((line) => line.includes("="))
      .map((line) => [line.slice(0, line.indexOf("=")), line.slice(line.indexOf("=") + 1)]),
  );

/** Starts a cluster and a Secret Service; answers their settings and a stop for both. */
export function startServices(prefix) {
  const clusterDir = mkdtempSync(join(services, `sorvel-bench-${prefix}-`));
  const secretsDir = mkdtempSync(join(services, `${prefix}-secrets-`));
  const stop = () => {
    service("secret-service", "stop", secretsDir);
    service("postgres", "stop", clusterDir);
  };
  try {
    service("postgres", "start", clusterDir);
    service("secret-service", "start", secretsDir);
    return { server: readEnv(join(clusterDir, "postgres.env")), secrets: readEnv(join(secretsDir, "secret-service.env")), stop };
  } catch (error) {
    stop();
    throw error;
  }
}
