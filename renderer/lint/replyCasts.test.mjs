// Replies are typed where they are read: the lint refuses a cast of a command's reply or an untyped result
// outside the bridge, through ESLint with the project's own configuration.
import assert from "node:assert/strict";
import path from "node:path";
import { describe, it } from "node:test";
import { ESLint } from "eslint";

const RENDERER = path.resolve(import.meta.dirname, "..");
const HEAD = 'import type { CommandResult } from "../bridge/callCommand";\nimport type { Reply } from "../api/commandMap";\n';

async function replyErrors(file, code) {
  const eslint = new ESLint({ cwd: RENDERER });
  const [result] = await eslint.lintText(HEAD + code, { filePath: path.join(RENDERER, file) });
  return result.messages.filter((message) => message.ruleId === "no-restricted-syntax").length;
}

describe("a command's reply", () => {
  const cases = [
    { name: "cast to a result", file: "src/tools/planted.ts", code: "export const f = (r: unknown) => r as CommandResult<string>;\n", errors: 1 },
    { name: "cast to a promised result", file: "src/tools/planted.ts",
      code: "export const f = (r: Promise<unknown>) => r as Promise<CommandResult<string>>;\n", errors: 1 },
    { name: "whose value is cast", file: "src/dataSources/planted.ts",
      code: "export const f = (reply: CommandResult<Reply<\"load_profiles\">>) => (reply.ok ? (reply.value as string[]) : []);\n", errors: 1 },
    { name: "left unknown in a port", file: "src/workspace/planted.ts",
      code: "export interface Port { load(): Promise<CommandResult<unknown>>; save(): Promise<CommandResult>; }\n", errors: 2 },
    { name: "typed by the map", file: "src/workspace/planted.ts",
      code: "export interface Port { load(): Promise<CommandResult<Reply<\"load_workspace\">>>; }\nexport const n = (event: { target: { value: string } }) => event.target.value as \"a\" | \"b\";\n", errors: 0 },
    { name: "read by the bridge itself", file: "src/bridge/planted.ts", code: "export const f = (r: unknown) => r as CommandResult;\n", errors: 0 },
  ];
  for (const { name, file, code, errors } of cases) {
    it(name, async () => assert.equal(await replyErrors(file, code), errors));
  }
});
