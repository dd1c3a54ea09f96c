import { describe, expect, it } from "vitest";
import {
  CHANNEL_BINDING_MESSAGE,
  LINKED_PASSWORD_GUIDANCE,
  NO_PASSWORD_GUIDANCE,
  SSLMODE_MESSAGE,
  SUPPLIED_PASSWORD_GUIDANCE,
  URL_PARTS_MESSAGE,
  URL_SCHEME_MESSAGE,
  connectionErrorText,
  errorText,
  isBlockingImportedSource,
  newSourceConfig,
  parseConnectionUrl,
} from "./connectionSettings";

function read(text: string) {
  const result = parseConnectionUrl(text);
  if (!result.ok) throw new Error(result.error);
  return result.value;
}

function refusal(text: string) {
  const result = parseConnectionUrl(text);
  return result.ok ? null : result.error;
}

describe("parseConnectionUrl", () => {
  it("reads a remote URL with defaults", () => {
    expect(read("  postgresql://app@db.example.com/sales  ")).toEqual({
      name: "sales", host: "db.example.com", port: 5432, database: "sales", user: "app", password: "", tls: "verify",
    });
  });

  it.each([
    ["localhost without sslmode", "postgres://u@localhost/db", "disable"],
    ["127.0.0.1 without sslmode", "postgres://u@127.0.0.1:6000/db", "disable"],
    ["[::1] without sslmode", "postgres://u@[::1]/db", "disable"],
    ["localhost with require", "postgres://u@localhost/db?sslmode=require", "require"],
    ["verify-ca", "postgres://u@h/db?sslmode=verify-ca", "verifyca"],
    ["verify-full", "postgres://u@h/db?sslmode=verify-full", "verify"],
    ["disable on a remote host", "postgres://u@h/db?sslmode=disable", "disable"],
    ["prefer", "postgres://u@h/db?sslmode=prefer", "prefer"],
  ])("maps %s", (_name, url, tls) => {
    expect(read(url).tls).toBe(tls);
  });

  it("takes the port, decodes user, password and database and keeps optional members", () => {
    expect(
      read("postgresql://my%40user:p%3Aw%20d@127.0.0.1:6543/sales%20db?currentSchema=app&sslrootcert=/ca.pem&channel_binding=require"),
    ).toEqual({
      name: "sales db", host: "127.0.0.1", port: 6543, database: "sales db", user: "my@user", password: "p:w d", tls: "disable",
      searchPath: "app", sslRootCert: "/ca.pem", channelBinding: "require",
    });
  });

  it("takes an IPv6 address out of its brackets", () => {
    expect(read("postgresql://u@[::1]:5433/db").host).toBe("::1");
    expect(read("postgresql://u@[2001:db8::5]/db")).toMatchObject({ host: "2001:db8::5", tls: "verify" });
  });

  it.each([
    ["another scheme", "mysql://u@h/db", URL_SCHEME_MESSAGE],
    ["no user", "postgresql://h/db", URL_PARTS_MESSAGE],
    ["only a slash as path", "postgresql://u@h/", URL_PARTS_MESSAGE],
    ["no path", "postgresql://u@h", URL_PARTS_MESSAGE],
    ["sslmode allow", "postgresql://u@h/db?sslmode=allow", SSLMODE_MESSAGE],
    ["channel_binding required", "postgresql://u@h/db?channel_binding=required", CHANNEL_BINDING_MESSAGE],
  ])("refuses %s", (_name, url, message) => {
    expect(refusal(url)).toBe(message);
  });

  it("answers the URL reader's own message for text that is no URL", () => {
    const message = refusal("not a url");
    expect(message).toBeTruthy();
    expect(message).not.toBe(URL_SCHEME_MESSAGE);
  });
});

describe("connectionErrorText", () => {
  const base = newSourceConfig();
  it("writes a five-character code as SQLSTATE and other codes unchanged", () => {
    expect(connectionErrorText({ message: "connection failed", code: "08006", detail: "d" }, base)).toBe(
      "connection failed SQLSTATE 08006 d",
    );
    expect(connectionErrorText({ message: "SSH failed.", code: "SSH_AUTH_FAILED", hint: "h" }, base)).toBe(
      "SSH failed. SSH_AUTH_FAILED h",
    );
    expect(connectionErrorText({ message: "m", code: "08p01" }, base)).toBe("m 08p01");
  });

  it.each([
    ["a linked source", { ...base, password: "x", credentialSources: { databasePassword: { provider: "environment", variable: "PW" } } }, LINKED_PASSWORD_GUIDANCE],
    ["a typed password", { ...base, password: "x" }, SUPPLIED_PASSWORD_GUIDANCE],
    ["no password", base, NO_PASSWORD_GUIDANCE],
  ] as const)("adds the invalid-password guidance for %s", (_name, config, guidance) => {
    expect(connectionErrorText({ message: "password authentication failed", code: "28P01" }, config)).toBe(
      `password authentication failed SQLSTATE 28P01 ${guidance}`,
    );
  });
});

describe("errorText", () => {
  it("puts the code in parentheses and leaves empty parts out", () => {
    expect(errorText({ message: "m", code: "42P01", detail: "", hint: "h" })).toBe("m (42P01) h");
    expect(errorText({ message: "only" })).toBe("only");
  });
});

describe("isBlockingImportedSource", () => {
  it.each([
    [{ sshImportState: "unresolved" as const }, true],
    [{ warnings: ["Note", "Blocking: SSH proxy"] }, true],
    [{ warnings: ["blocking: lower case"] }, false],
    [{ sshImportState: "configured" as const, warnings: [] }, false],
  ])("%j", (source, blocking) => {
    expect(isBlockingImportedSource(source)).toBe(blocking);
  });
});
