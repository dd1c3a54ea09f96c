import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { defineConfig, type Plugin } from "vite";

// One policy text for the page's meta element and the shell's response header.
const policy = readFileSync(new URL("./content-security-policy.txt", import.meta.url), "utf8").trim();

function contentSecurityPolicy(): Plugin {
  return {
    name: "sorvel-content-security-policy",
    transformIndexHtml(html) {
      return html.replace("%SORVEL_CSP%", policy);
    },
  };
}

function git(args: string[]): string | null {
  try {
    return execFileSync("git", args, { cwd: new URL(".", import.meta.url), encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
  } catch {
    return null;
  }
}

// Which sources the interface was built from, fixed at build time and shown in About.
function buildIdentity() {
  const revision = git(["rev-parse", "HEAD"])?.trim() ?? "unknown";
  const changes = git(["status", "--porcelain", "--untracked-files=no"]) ?? "";
  const diff = changes ? git(["diff", "HEAD"]) ?? "" : "";
  const version = JSON.parse(readFileSync(new URL("./package.json", import.meta.url), "utf8")).version as string;
  return {
    version,
    sourceRevision: revision,
    modified: changes.trim() !== "",
    sourceHash: createHash("sha256").update(revision).update(diff).digest("hex"),
  };
}

export default defineConfig({
  base: "/",
  define: { __SORVEL_BUILD__: JSON.stringify(buildIdentity()) },
  plugins: [contentSecurityPolicy()],
  esbuild: { jsx: "automatic" },
  build: {
    outDir: "dist",
    assetsDir: "assets",
    assetsInlineLimit: 0,
    sourcemap: false,
    target: "es2022",
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        entryFileNames: "assets/index-[hash:8].js",
        chunkFileNames: "assets/[name]-[hash:8].js",
        assetFileNames: "assets/[name]-[hash:8][extname]",
      },
    },
  },
  test: {
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    environment: "node",
    // One process per file cost more than the tests (jsdom's import alone is a second of CPU): files share
    // workers, and the setup file gives each what a process of its own would.
    poolOptions: { forks: { isolate: false } },
    setupFiles: ["src/testing/fileIsolation.ts"],
    // A hang guard, not a speed check: the differential suites make hundreds of round trips to the
    // PostgreSQL fixture and run beside native suites, on CI machines with two cores.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
