import { describe, expect, it } from "vitest";
import { SSLMODE_MESSAGE, URL_PARTS_MESSAGE } from "../records/connectionSettings";
import {
  CHECK_STRING_MESSAGE,
  NEON_POOLER_MESSAGE,
  PASTE_MESSAGE,
  RAILWAY_PRIVATE_MESSAGE,
  SUPABASE_POOLER_MESSAGE,
  UNSUPPORTED_OPTIONS_MESSAGE,
  hostedPoolerHint,
  isPasswordPlaceholder,
  providerForHost,
  readConnectionString,
} from "./quickConnect";
import { NEW_SSH } from "../records/sourceRecords";

const tunnel = { ...NEW_SSH, enabled: true, host: "bastion", user: "me" };

function filled(text: string, chosen: Parameters<typeof readConnectionString>[1] = "postgresql", ssh = null as typeof tunnel | null) {
  const result = readConnectionString(text, chosen, ssh);
  if (!result.ok) throw new Error(result.error);
  return result.value;
}

function refused(text: string, ssh = null as typeof tunnel | null) {
  const result = readConnectionString(text, "postgresql", ssh);
  return result.ok ? null : result.error;
}

describe("providerForHost", () => {
  it.each([
    ["db.abcdefgh.supabase.co", "supabase"],
    ["aws-0-eu-central-1.pooler.supabase.com", "supabase"],
    [" EP-Cool-1.eu-central-1.aws.neon.tech ", "neon"],
    ["shuttle.proxy.rlwy.net", "railway"],
    ["postgres.railway.internal", "railway"],
    ["db.example.com", "postgresql"],
    ["notsupabase.co", "postgresql"],
  ])("%s is %s", (host, provider) => {
    expect(providerForHost(host)).toBe(provider);
  });
});

describe("hostedPoolerHint", () => {
  it.each([
    ["Supabase on 6543", { host: "aws-0-x.pooler.supabase.com", port: 6543 }, SUPABASE_POOLER_MESSAGE],
    ["Supabase on 5432", { host: "aws-0-x.pooler.supabase.com", port: 5432 }, null],
    ["Neon pooler", { host: "ep-cool-123-pooler.eu.aws.neon.tech", port: 5432 }, NEON_POOLER_MESSAGE],
    ["Neon direct", { host: "ep-cool-123.eu.aws.neon.tech", port: 5432 }, null],
    ["Railway private", { host: "postgres.railway.internal", port: 5432 }, RAILWAY_PRIVATE_MESSAGE],
    ["Railway private through a tunnel", { host: "postgres.railway.internal", port: 5432, ssh: tunnel }, null],
    ["Railway public", { host: "shuttle.proxy.rlwy.net", port: 12345 }, null],
  ])("%s", (_name, config, message) => {
    expect(hostedPoolerHint(config)).toBe(message);
  });
});

describe("readConnectionString", () => {
  it("fills a loopback URL with sslmode", () => {
    expect(filled("postgresql://u@127.0.0.1:55432/db?sslmode=require")).toEqual({
      config: { name: "db", host: "127.0.0.1", port: 55432, database: "db", user: "u", password: "", tls: "require" },
      provider: "postgresql",
      passwordNeeded: true,
    });
  });

  it.each([
    ["a psql command with quotes", `psql "postgresql://u:pw@h/db"`],
    ["single quotes", "'postgresql://u:pw@h/db'"],
    ["an exported assignment", "export DATABASE_URL=postgresql://u:pw@h/db"],
    ["a public URL assignment with blanks", "DATABASE_PUBLIC_URL = 'postgresql://u:pw@h/db'"],
  ])("unwraps %s", (_name, text) => {
    expect(filled(text)).toMatchObject({ config: { host: "h", user: "u", password: "pw", database: "db" }, passwordNeeded: false });
  });

  it("empties a placeholder password, names a hosted source and asks for the password", () => {
    expect(filled("postgresql://postgres:[YOUR-PASSWORD]@db.abcd.supabase.co:5432/postgres")).toEqual({
      config: {
        name: "Supabase · postgres", host: "db.abcd.supabase.co", port: 5432, database: "postgres", user: "postgres",
        password: "", tls: "verify",
      },
      provider: "supabase",
      passwordNeeded: true,
    });
  });

  it("keeps the chosen provider for a plain host", () => {
    expect(filled("postgresql://u@db.example.com/app", "neon")).toMatchObject({ provider: "neon", config: { name: "Neon · app" } });
  });

  it.each([
    ["[YOUR-PASSWORD]", true],
    ["[your_db_password]", true],
    ["[DB PASSWORD]", true],
    ["[PASSWORD]", true],
    ["<your-password>", true],
    ["<password>", true],
    ["<db-password>", false],
    ["${PGPASSWORD}", true],
    ["$PGPASSWORD", false],
    ["[password]x", false],
    ["secret", false],
  ])("placeholder %s: %s", (password, placeholder) => {
    expect(isPasswordPlaceholder(password)).toBe(placeholder);
  });

  it.each([
    ["no URL", "host=localhost dbname=x", PASTE_MESSAGE],
    ["sslmode allow", "postgresql://u@h/db?sslmode=allow", SSLMODE_MESSAGE],
    ["no user", "postgresql://h/db", URL_PARTS_MESSAGE],
    ["a transaction pooler", "postgresql://u@aws-0-x.pooler.supabase.com:6543/postgres", SUPABASE_POOLER_MESSAGE],
    ["unsupported options", "postgresql://u@h/db?sslmode=require&application_name=x", UNSUPPORTED_OPTIONS_MESSAGE],
    ["a fragment", "postgresql://u@h/db#x", CHECK_STRING_MESSAGE],
    ["a slash in the database", "postgresql://u@h/db/more", CHECK_STRING_MESSAGE],
    ["port 0", "postgresql://u@h:0/db", CHECK_STRING_MESSAGE],
  ])("refuses %s", (_name, text, message) => {
    expect(refused(text)).toBe(message);
  });

  it("lets a private Railway host through a tunnel", () => {
    expect(refused("postgresql://u@postgres.railway.internal/railway", tunnel)).toBeNull();
  });

});
