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

export default defineConfig({
  base: "/",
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
  },
});
