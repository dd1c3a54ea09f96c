// The cell check against PostgreSQL's own input functions on generated texts: texts in the documented input forms are
// accepted exactly when `SELECT $1::type` accepts them, and no mutated text is accepted that the server refuses.
import pg from "pg";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { postgresFixture } from "../sql/testdata/postgres";
import { normalizeCellText, validateCell, type CellColumn } from "./cellValues";

const fixture = postgresFixture();
const SAMPLES = 400;

let seed = Number(process.env.SORVEL_PROPERTY_SEED ?? 20240229);
function random(): number {
  seed = (seed * 1103515245 + 12345) % 2147483648;
  return seed / 2147483648;
}
const pick = <T,>(items: readonly T[]): T => items[Math.floor(random() * items.length)];
const int = (low: number, high: number) => low + Math.floor(random() * (high - low + 1));
const chance = (p: number) => random() < p;
const digits = (count: number) => Array.from({ length: count }, () => int(0, 9)).join("");
const pad = (value: number, width: number) => String(value).padStart(width, "0");
const randomCase = (text: string) => [...text].map((c) => (chance(0.5) ? c.toUpperCase() : c.toLowerCase())).join("");
const sign = () => pick(["", "", "-", "+"]);

function integerText(bits: number): string {
  const limit = 2n ** BigInt(bits - 1);
  if (chance(0.5)) return String(pick([limit - 1n, -limit, limit, -limit - 1n, 0n]) + BigInt(int(-2, 2)));
  return sign() + digits(int(1, 21));
}

function decimalText(): string {
  if (chance(0.1)) return sign() + randomCase(pick(["infinity", "nan"]));
  const whole = digits(int(0, 6));
  const fraction = chance(0.5) ? `.${digits(int(whole === "" ? 1 : 0, 6))}` : whole === "" ? "0" : "";
  const exponent = chance(0.4) ? `${pick(["e", "E"])}${sign()}${pick([String(int(0, 400)), String(int(131060, 131080)), String(int(16370, 16400))])}` : "";
  return sign() + whole + fraction + exponent;
}

function floatText(): string {
  if (chance(0.4)) return `${int(1, 9)}.${digits(int(0, 3))}e${pick(["", "-"])}${pick([int(36, 47), int(305, 326), int(0, 10)])}`;
  return decimalText();
}

const BOOLEAN_WORDS = ["true", "false", "t", "f", "yes", "no", "y", "n", "on", "off", "1", "0"];
const PG_BOOLEAN_WORDS = ["true", "false", "yes", "no", "on", "off"];
function booleanText(): string {
  if (chance(0.6)) return randomCase(pick(BOOLEAN_WORDS));
  // Unique prefixes the server also takes are left out: the check asks for whole words.
  let word = "";
  do word = pick(["maybe", "2", "yess", "truth", "nope", "-1", "o", "x", "", "onn", "01"]);
  while (PG_BOOLEAN_WORDS.some((full) => full.startsWith(word.toLowerCase()) && full !== word.toLowerCase() && word.length > 0 && word !== "o"));
  return word;
}

function uuidText(): string {
  let hex = Array.from({ length: 32 }, () => pick([..."0123456789abcdefABCDEF"])).join("");
  if (chance(0.2)) hex = hex.slice(0, 31) + pick(["g", "", "00", "-"]);
  const grouped = chance(0.5);
  return grouped ? `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}` : hex;
}

function dateText(maxYear: number): string {
  const year = chance(0.05) ? pick([maxYear, maxYear + 1, 0, 10000]) : int(1, 9999);
  return `${pad(year, 4)}-${pad(int(0, 13), 2)}-${pad(chance(0.8) ? int(1, 28) : int(0, 32), 2)}`;
}

const ZONES = ["Z", "UTC", "EST", "PST", "CET", "GMT", "utc"];
const REGIONS = ["Europe/Berlin", "America/New_York", "Asia/Tokyo", "America/Argentina/Buenos_Aires"];
function zoneText(): string {
  const roll = random();
  if (roll < 0.4) return "";
  const space = pick(["", " "]);
  if (roll < 0.7) return `${space}${pick(["+", "-"])}${pad(int(0, 17), 2)}${chance(0.5) ? `${pick(["", ":"])}${pad(int(0, 61), 2)}` : ""}`;
  if (roll < 0.85) return `${space}${pick(ZONES)}`;
  return ` ${pick(REGIONS)}`;
}

function timeText(): string {
  const hours = chance(0.1) ? 24 : int(0, 25);
  const seconds = chance(0.5) ? `:${pad(pick([int(0, 59), int(61, 99)]), 2)}${chance(0.4) ? `.${digits(int(1, 6))}` : ""}` : "";
  // Hour 24 is valid only at the full hour, so it is often written that way.
  const minutes = hours === 24 && chance(0.5) ? 0 : chance(0.9) ? int(0, 59) : int(60, 99);
  return `${pad(hours, 2)}:${pad(minutes, 2)}${seconds}${zoneText()}`;
}

const DATE_WORDS = ["now", "today", "tomorrow", "yesterday", "epoch", "infinity", "+infinity", "-infinity", "allballs"];

function jsonValue(depth: number): string {
  const roll = random();
  if (depth > 2 || roll < 0.3) {
    return pick([
      () => decimalText().replace(/^\+/, ""),
      () => JSON.stringify(pick(["a", "é😀", "x\"y\\z", "\t", ""])),
      () => `"${pick(["\\u0000", "\\ud83d\\ude00", "\\ud800", "\\udc00", "\\u0041", "\\n", "\\x", "\\u12"])}"`,
      () => pick(["true", "false", "null", "NaN", "Infinity", "01", "1.", ".5", "-0", "1e1000000", "1e-20000"]),
    ])();
  }
  if (roll < 0.65) return `[${Array.from({ length: int(0, 3) }, () => jsonValue(depth + 1)).join(pick([",", ", "]))}${chance(0.05) ? "," : ""}]`;
  const key = pick(['"k"', '"a b"', "k", "'k'"]);
  return `{${Array.from({ length: int(0, 2) }, () => `${key}: ${jsonValue(depth + 1)}`).join(",")}}`;
}

function elementText(element: () => string): string {
  const text = element();
  if (chance(0.1)) return "NULL";
  if (chance(0.3)) return `"${text.replaceAll("\\", "\\\\").replaceAll('"', '\\"')}"`;
  return pick(["", " "]) + text + pick(["", " "]);
}

function arrayText(element: () => string): string {
  if (chance(0.35)) {
    const item = () => (chance(0.15) ? "null" : chance(0.5) ? JSON.stringify(element()) : element());
    const row = () => `[${Array.from({ length: int(1, 3) }, item).join(", ")}]`;
    return chance(0.3) ? `[${row()}, ${row()}]` : row();
  }
  const flat = () => `{${Array.from({ length: int(0, 3) }, () => elementText(element)).join(",")}}`;
  const literal = chance(0.3) ? `{${flat()},${flat()}}` : flat();
  return chance(0.1) ? `[1:${int(0, 3)}]=${literal}` : literal;
}

interface Case {
  type: string;
  column?: Partial<CellColumn>;
  canonical: () => string;
}

const CASES: Case[] = [
  { type: "smallint", canonical: () => integerText(16) },
  { type: "integer", canonical: () => integerText(32) },
  { type: "bigint", canonical: () => integerText(64) },
  { type: "numeric", canonical: decimalText },
  { type: "numeric(6,2)", canonical: () => (chance(0.5) ? `${sign()}${pick(["9999.99", "9999.995", "9999.994", "0.005", "10000"])}` : decimalText()) },
  { type: "real", canonical: floatText },
  { type: "double precision", canonical: floatText },
  { type: "boolean", canonical: booleanText },
  { type: "uuid", canonical: uuidText },
  { type: "date", canonical: () => (chance(0.1) ? randomCase(pick(DATE_WORDS)) : dateText(5874897)) },
  { type: "time without time zone", canonical: () => (chance(0.1) ? pick(DATE_WORDS) : timeText().replace(/ [A-Z][a-z]+\/.*$/, "")) },
  { type: "time with time zone", canonical: () => (chance(0.1) ? pick(DATE_WORDS) : timeText()) },
  { type: "timestamp without time zone", canonical: () => (chance(0.1) ? pick(DATE_WORDS) : `${dateText(294276)}${pick([" ", "T", " T"])}${timeText()}`) },
  { type: "timestamp with time zone", canonical: () => (chance(0.1) ? pick(DATE_WORDS) : (chance(0.8) ? `${dateText(9999)}${pick([" ", "T"])}${timeText()}` : dateText(9999))) },
  { type: "json", canonical: () => jsonValue(0) },
  { type: "jsonb", canonical: () => jsonValue(0) },
  { type: "integer[]", canonical: () => arrayText(() => integerText(32)) },
  { type: "numeric[]", canonical: () => arrayText(decimalText) },
  { type: "text[]", canonical: () => arrayText(() => pick(["a", "b c", "x\"y", "back\\slash", "NULL", "{", "é", ""])) },
  { type: "boolean[]", canonical: () => arrayText(booleanText) },
  { type: "date[]", canonical: () => arrayText(() => dateText(5874897)) },
  { type: "uuid[]", canonical: () => arrayText(uuidText) },
];

const NOISE = [..." \t0123456789aeEzZT:-+.,\"'\\{}[]/nN"];
function mutate(text: string): string {
  let result = text;
  for (let n = int(1, 3); n > 0; n -= 1) {
    const at = int(0, result.length);
    const roll = random();
    if (roll < 0.4) result = result.slice(0, at) + pick(NOISE) + result.slice(at);
    else if (roll < 0.7) result = result.slice(0, at) + result.slice(at + 1);
    else result = result.slice(0, at) + result.slice(at, at + 2).split("").reverse().join("") + result.slice(at + 2);
  }
  return result;
}

describe.skipIf(fixture.skipReason !== null)("the cell check agrees with PostgreSQL", () => {
  const client = new pg.Client(fixture.config);
  let knownAbbreviations: Set<string>;
  let knownRegions: Set<string>;

  beforeAll(async () => {
    await client.connect();
    await client.query("SET TimeZone = 'UTC'");
    await client.query(`
      CREATE FUNCTION pg_temp.accepts(texts text[], type_name text) RETURNS boolean[] LANGUAGE plpgsql AS $$
      DECLARE verdicts boolean[] := '{}'; item text;
      BEGIN
        FOREACH item IN ARRAY texts LOOP
          BEGIN
            EXECUTE pg_catalog.format('SELECT $1::%s', type_name) USING item;
            verdicts := verdicts || true;
          EXCEPTION WHEN others THEN
            verdicts := verdicts || false;
          END;
        END LOOP;
        RETURN verdicts;
      END $$`);
    const abbreviations = await client.query("SELECT lower(abbrev) AS name FROM pg_catalog.pg_timezone_abbrevs");
    const regions = await client.query("SELECT lower(name) AS name FROM pg_catalog.pg_timezone_names");
    knownAbbreviations = new Set(abbreviations.rows.map((row: { name: string }) => row.name));
    knownRegions = new Set(regions.rows.map((row: { name: string }) => row.name));
  });

  afterAll(() => client.end());

  async function serverVerdicts(type: string, texts: string[]): Promise<boolean[]> {
    const reply = await client.query("SELECT pg_temp.accepts($1, $2) AS verdicts", [texts, type]);
    return reply.rows[0].verdicts as boolean[];
  }

  // The cell check takes any abbreviation-shaped or region-shaped zone name; only the server knows which exist,
  // and a bare time takes abbreviations only.
  function unknownZone(type: string, text: string): boolean {
    const zone = /[\d.]\s*([A-Za-z_][A-Za-z_/]*)\s*$/.exec(text)?.[1]?.toLowerCase();
    if (zone === undefined) return false;
    return !knownAbbreviations.has(zone) && (type.startsWith("time ") || !knownRegions.has(zone));
  }

  function verdict(column: CellColumn, text: string): { accepted: boolean; sent: string | null } {
    const accepted = validateCell(column, { kind: "value", value: text }) === null;
    try {
      return { accepted, sent: normalizeCellText(column, text) };
    } catch {
      return { accepted, sent: null };
    }
  }

  it.each(CASES)("$type", async ({ type, column: extra, canonical }) => {
    const column: CellColumn = { name: "v", dataType: type, nullable: true, ...extra };
    const exact = Array.from({ length: SAMPLES }, canonical);
    const noise = exact.map(mutate).filter((text) => !text.includes("\u0000") && !unknownZone(type, text));
    const all = [...exact, ...noise];
    const ours = all.map((text) => verdict(column, text));
    for (const [i, mine] of ours.entries()) {
      if (mine.sent === null) expect(mine.accepted, `${type}: ${JSON.stringify(all[i])} could not be normalised`).toBe(false);
    }
    const theirs = await serverVerdicts(type, ours.map((mine, i) => mine.sent ?? all[i]));
    const wrong: string[] = [];
    ours.forEach((mine, i) => {
      const server = mine.sent !== null && theirs[i];
      const inDocumentedForm = i < exact.length;
      if (mine.accepted && !server) wrong.push(`accepted, server refuses: ${JSON.stringify(all[i])}`);
      if (inDocumentedForm && !mine.accepted && server) wrong.push(`refused, server accepts: ${JSON.stringify(all[i])}`);
    });
    expect(wrong.slice(0, 20)).toEqual([]);
    const acceptedCount = ours.filter((mine) => mine.accepted).length;
    expect(acceptedCount, "the generator must produce both outcomes").toBeGreaterThan(0);
    expect(acceptedCount).toBeLessThan(all.length);
  });
});
