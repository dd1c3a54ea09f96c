// The check of date, time and timestamp cell texts: ISO dates, times with an optional time zone, and the special words.

export type DateTimeKind = "date" | "time" | "timestamp";

// "+infinity" is left out: servers before PostgreSQL 16 refuse it.
const DATE_WORDS = new Set(["now", "today", "tomorrow", "yesterday", "epoch", "infinity", "-infinity"]);
// A bare time has no date to resolve the other words (or a region's offset) against.
const TIME_WORDS = new Set(["now", "allballs"]);
// The last day PostgreSQL's date and timestamp types hold.
export const MAX_DATE_YEAR = 5_874_897;
export const MAX_TIMESTAMP_YEAR = 294_276;

const DATE = /^(\d{4,})-(\d{2})-(\d{2})/;
const TIME = /^(\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,6}))?)?(?:\s*(.+))?$/;
const OFFSET = /^[+-](\d{2})(?::?(\d{2}))?$/;
const REGION = /^[A-Za-z_]+(?:\/[A-Za-z_]+)+$/;
const ABBREVIATION = /^[A-Za-z]{2,5}$/;

const DATE_FORMAT = "Use an ISO date (YYYY-MM-DD), optionally followed by a time and time zone.";
const TIME_FORMAT = "Use HH:MM[:SS[.ffffff]], with an optional time zone.";

function daysIn(year: number, month: number): number {
  if (month === 2) return (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0 ? 29 : 28;
  return [4, 6, 9, 11].includes(month) ? 30 : 31;
}

function checkZone(zone: string, kind: DateTimeKind): string | null {
  if (zone === "Z" || zone === "z") return null;
  const offset = OFFSET.exec(zone);
  if (offset) return Number(offset[1]) > 15 || Number(offset[2] ?? 0) > 59 ? "The time-zone offset is outside the valid range." : null;
  if (kind === "timestamp" && REGION.test(zone)) return null;
  return ABBREVIATION.test(zone) ? null : TIME_FORMAT;
}

function checkTime(text: string, kind: DateTimeKind): string | null {
  const match = TIME.exec(text);
  if (!match) return TIME_FORMAT;
  const [hours, minutes, seconds] = [match[1], match[2], match[3] ?? "0"].map(Number);
  const fraction = Number(match[4] ?? "0");
  if (match[5] !== undefined) {
    const zone = checkZone(match[5].trim(), kind);
    if (zone) return zone;
  }
  if (hours > 24 || minutes > 59 || seconds > 59 || (hours === 24 && (minutes > 0 || seconds > 0 || fraction > 0))) {
    return "The time is outside the valid range.";
  }
  return null;
}

/** The sentence refusing a trimmed date, time or timestamp text, or null. */
export function checkDateTime(kind: DateTimeKind, text: string): string | null {
  const word = text.toLowerCase();
  if (kind === "time" ? TIME_WORDS.has(word) : DATE_WORDS.has(word)) return null;
  if (kind === "time") return checkTime(text, kind);
  const date = DATE.exec(text);
  if (!date) return DATE_FORMAT;
  const [year, month, day] = [date[1], date[2], date[3]].map(Number);
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > daysIn(year, month)) return "The date does not exist.";
  if (year > (kind === "date" ? MAX_DATE_YEAR : MAX_TIMESTAMP_YEAR)) return "The date is outside the supported range.";
  const rest = text.slice(date[0].length);
  if (kind === "date") return rest === "" ? null : "Use YYYY-MM-DD for a date without a time.";
  // The time must be set apart from the day, or the server reads the digits as part of it.
  if (rest !== "" && !/^[\sT]/.test(rest)) return DATE_FORMAT;
  const spaced = rest.trim();
  const time = spaced.replace(/^T/, "");
  if (time === "") return spaced === "" ? null : TIME_FORMAT;
  return checkTime(time, kind);
}

/**
 * What the cell dialog's date, time or date-and-time input shows for a cell text: its own date and time, without the
 * time zone and to the second (the input holds whole seconds); empty for what the input cannot show (a word such as
 * "now", hour 24, a BC date, a text that is not a valid value).
 */
export function pickerValue(kind: DateTimeKind, text: string): string {
  const trimmed = text.trim();
  if (checkDateTime(kind, trimmed) !== null || /\sBC$/i.test(trimmed)) return "";
  let date = "";
  let rest = trimmed;
  if (kind !== "time") {
    date = DATE.exec(trimmed)?.[0] ?? "";
    if (date === "") return "";
    if (kind === "date") return date;
    rest = trimmed.slice(date.length).trim().replace(/^T/, "");
    if (rest === "") return `${date}T00:00`;
  }
  const time = TIME.exec(rest);
  if (!time || time[1] === "24") return "";
  const clock = `${time[1]}:${time[2]}${time[3] ? `:${time[3]}` : ""}`;
  return kind === "time" ? clock : `${date}T${clock}`;
}

const ZONE_AT_END = /(\d{2}:\d{2}(?::\d{2}(?:\.\d+)?)?)\s*(Z|[+-]\d{2}(?::?\d{2})?|[A-Za-z_]+(?:\/[A-Za-z_]+)*)$/;

/** The picked value with its "T" as a blank (and no empty milliseconds), keeping a time zone already written after a time. */
export function pickedText(picked: string, kind: DateTimeKind, current: string): string {
  const value = picked.replace("T", " ").replace(/\.0+$/, "");
  if (kind === "date") return value;
  const zone = ZONE_AT_END.exec(current.trim())?.[2];
  return zone ? `${value} ${zone}` : value;
}
