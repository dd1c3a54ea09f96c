// The folders' order as the lint enforces it, through ESLint with the project's own configuration, and the
// import graph without a circle.
import assert from "node:assert/strict";
import path from "node:path";
import { describe, it } from "node:test";
import { ESLint } from "eslint";
import { importCircles, importGraph } from "./importGraph.mjs";

const RENDERER = path.resolve(import.meta.dirname, "..");

/** The boundaries rules' complaints about a file written at `file` (nothing is written to disk). */
async function boundaryErrors(file, code) {
  const eslint = new ESLint({ cwd: RENDERER });
  const [result] = await eslint.lintText(code, { filePath: path.join(RENDERER, file) });
  return result.messages.filter((message) => message.ruleId?.startsWith("boundaries/")).map((message) => message.ruleId);
}

describe("the declared folder order", () => {
  const cases = [
    { name: "a base folder importing the window", file: "src/text/planted.ts",
      code: 'import { statusText } from "../workbench/statusText";\nexport const x = statusText;\n', errors: ["boundaries/dependencies"] },
    { name: "a type-only import up the order", file: "src/records/planted.ts",
      code: 'import type { WindowState } from "../workbench/windowState";\nexport type X = WindowState;\n', errors: ["boundaries/dependencies"] },
    { name: "a re-export up the order", file: "src/ui/planted.ts",
      code: 'export { counted } from "../text/plural";\nexport type { Modal } from "../workbench/modal";\n', errors: ["boundaries/dependencies"] },
    { name: "a feature importing a later feature", file: "src/sessions/planted.ts",
      code: 'import { SESSION_SOURCE_ID } from "../explorer/sources";\nexport const x = SESSION_SOURCE_ID;\n', errors: ["boundaries/dependencies"] },
    { name: "a lazy import up the order", file: "src/editor/planted.ts",
      code: 'export const later = () => import("../dialogs/About");\n', errors: ["boundaries/dependencies"] },
    { name: "a test's module mock up the order", file: "src/sql/planted.test.ts",
      code: 'import { vi } from "vitest";\nvi.mock("../workbench/modal");\n', errors: ["boundaries/dependencies"] },
    { name: "a file in a folder the order does not list", file: "src/unlisted/planted.ts",
      code: "export const x = 1;\n", errors: ["boundaries/no-unknown-files"] },
    { name: "the window importing every floor below it", file: "src/workbench/planted.ts",
      code: 'import { counted } from "../text/plural";\nimport { SESSION_SOURCE_ID } from "../explorer/sources";\nimport type { Modal } from "./modal";\nexport type X = Modal;\nexport const x = [counted, SESSION_SOURCE_ID];\n', errors: [] },
    { name: "the entry importing the window", file: "src/main.tsx",
      code: 'import { Workbench } from "./workbench/Workbench";\nexport const x = Workbench;\n', errors: [] },
  ];
  for (const { name, file, code, errors } of cases) {
    it(name, async () => assert.deepEqual(await boundaryErrors(file, code), errors));
  }
});

describe("the import graph", () => {
  it("has no circle", () => {
    const src = path.join(RENDERER, "src");
    const circles = importCircles(importGraph()).map((circle) => circle.map((file) => path.relative(src, file)));
    assert.deepEqual(circles, []);
  });

  it("finds a circle when there is one", () => {
    const graph = new Map([["a", ["b"]], ["b", ["c"]], ["c", ["a"]], ["d", ["a", "d"]], ["e", []]]);
    assert.deepEqual(importCircles(graph), [["a", "b", "c"], ["d"]]);
  });
});
