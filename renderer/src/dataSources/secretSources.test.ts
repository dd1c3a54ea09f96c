import { describe, expect, it } from "vitest";
import {
  ENVIRONMENT_NAME_MESSAGE,
  ONEPASSWORD_REFERENCE_MESSAGE,
  linkedSources,
  secretSourceError,
  withSecretSource,
} from "./secretSources";

const env = (variable: string) => secretSourceError({ provider: "environment", variable });
const op = (reference: string, account = "") => secretSourceError({ provider: "onepassword", reference, account });

describe("secretSourceError", () => {
  it.each([
    ["_", null],
    ["A1", null],
    ["SORVEL_DB_PASSWORD", null],
    ["a".repeat(256), null],
    ["a".repeat(257), ENVIRONMENT_NAME_MESSAGE],
    ["1ABC", ENVIRONMENT_NAME_MESSAGE],
    ["MY-VAR", ENVIRONMENT_NAME_MESSAGE],
    ["", ENVIRONMENT_NAME_MESSAGE],
    ["ÄB", ENVIRONMENT_NAME_MESSAGE],
  ])("environment variable %s", (name, message) => {
    expect(env(name)).toBe(message);
  });

  const long = (total: number) => `op://v/i/${"f".repeat(total - "op://v/i/".length)}`;
  it.each([
    ["op://vault/item/field", null],
    ["op://vault/item/section/field", null],
    [long(4096), null],
    [long(4097), ONEPASSWORD_REFERENCE_MESSAGE],
    ["op://vault/item", ONEPASSWORD_REFERENCE_MESSAGE],
    ["op://a/b/c/d/e", ONEPASSWORD_REFERENCE_MESSAGE],
    ["op://vault//field", ONEPASSWORD_REFERENCE_MESSAGE],
    ["op://vault/  /field", ONEPASSWORD_REFERENCE_MESSAGE],
    ["op://vault/item/field?x", ONEPASSWORD_REFERENCE_MESSAGE],
    ["op://vault/item/fi#eld", ONEPASSWORD_REFERENCE_MESSAGE],
    ["op://vault/item\\x/field", ONEPASSWORD_REFERENCE_MESSAGE],
    ["op://vault/item/field\n", ONEPASSWORD_REFERENCE_MESSAGE],
    ["OP://vault/item/field", ONEPASSWORD_REFERENCE_MESSAGE],
  ])("1Password reference %s", (reference, message) => {
    expect(op(reference)).toBe(message);
  });

  it("checks the account", () => {
    expect(op("op://v/i/f", "   ")).toBeNull();
    expect(op("op://v/i/f", "a".repeat(256))).toBeNull();
    expect(op("op://v/i/f", "a".repeat(257))).toBe(ONEPASSWORD_REFERENCE_MESSAGE);
    expect(op("op://v/i/f", "me\tteam")).toBe(ONEPASSWORD_REFERENCE_MESSAGE);
  });
});

describe("withSecretSource", () => {
  const source = { provider: "environment", variable: "PW" } as const;
  it("sets and clears one secret's source and drops an empty record", () => {
    const one = withSecretSource(null, "sshPassword", source);
    expect(one).toEqual({ sshPassword: source });
    expect(linkedSources({ credentialSources: one })).toEqual([["sshPassword", source]]);
    expect(withSecretSource(one, "sshPassword", null)).toBeNull();
    expect(withSecretSource({ ...one, databasePassword: source }, "sshPassword", null)).toEqual({ databasePassword: source });
  });
});
