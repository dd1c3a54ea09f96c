// Checks of integer, numeric and floating-point cell texts, with the ranges PostgreSQL's input functions enforce.

const INTEGER_BITS: Record<string, number> = {
  smallint: 16,
  int2: 16,
  smallserial: 16,
  integer: 32,
  int4: 32,
  serial: 32,
  bigint: 64,
  int8: 64,
  bigserial: 64,
};
const FLOAT_TYPES = ["real", "float4", "double precision", "float8"];
const DECIMAL_TYPES = ["numeric", "decimal"];

// numeric's storage limits: digits before the point, digits after it.
export const NUMERIC_MAX_INTEGER_DIGITS = 131_072;
export const NUMERIC_MAX_SCALE = 16_383;
// Beyond this the exponent alone is refused by the server.
const MAX_EXPONENT = 1_000_000_000;

const WHOLE = /^[+-]?\d+$/;
const DECIMAL = /^([+-]?)(\d*)(?:\.(\d*))?(?:[eE]([+-]?\d+))?$/;
const SPECIAL = /^([+-]?)(infinity|nan)$/i;

function familyOf(type: string, names: string[]): string | null {
  return names.find((name) => type === name || type.startsWith(`${name}(`)) ?? null;
}

function outside(type: string): string {
  return `The value is outside the ${type} range.`;
}

function checkInteger(type: string, bits: number, text: string): string | null {
  if (!WHOLE.test(text)) return "Enter a whole number.";
  const value = BigInt(text);
  const limit = 1n << BigInt(bits - 1);
  return value < -limit || value > limit - 1n ? outside(type) : null;
}

interface DecimalText {
  negative: boolean;
  digits: string; // significant digits without leading zeros; "" for zero
  exponent: number; // value = digits × 10^exponent
  scale: number; // digits the server keeps after the point
}

function readDecimal(text: string): DecimalText | null {
  const match = DECIMAL.exec(text);
  if (!match || (match[2] === "" && (match[3] ?? "") === "")) return null;
  const fraction = match[3] ?? "";
  const written = match[4] === undefined ? 0 : Number(match[4]);
  return {
    negative: match[1] === "-",
    digits: (match[2] + fraction).replace(/^0+/, ""),
    exponent: written - fraction.length,
    scale: Math.max(0, fraction.length - written),
  };
}

/** numeric(p, s): the value rounded to s places must have at most p − s digits before the point. */
function fitsTypmod(value: DecimalText, precision: number, scale: number): boolean {
  if (value.digits === "") return true;
  if (value.exponent >= -scale) return value.digits.length + value.exponent <= precision - scale;
  const cut = -scale - value.exponent;
  const kept = cut >= value.digits.length ? "" : value.digits.slice(0, value.digits.length - cut);
  const firstDropped = cut > value.digits.length ? 0 : Number(value.digits[value.digits.length - cut]);
  let rounded = BigInt(kept === "" ? "0" : kept);
  if (firstDropped >= 5) rounded += 1n;
  return rounded === 0n || rounded.toString().length <= precision;
}

function checkDecimal(type: string, text: string): string | null {
  const special = SPECIAL.exec(text);
  const typmod = /\((\d+)(?:,\s*(-?\d+))?\)$/.exec(type);
  if (special) {
    if (special[2].toLowerCase() === "nan") return special[1] === "" ? null : "Enter a number.";
    return typmod ? outside(type) : null;
  }
  const value = readDecimal(text);
  if (!value) return "Enter a number.";
  if (Math.abs(value.exponent) > MAX_EXPONENT || value.scale > NUMERIC_MAX_SCALE) return outside(type);
  if (value.digits !== "" && value.digits.length + value.exponent > NUMERIC_MAX_INTEGER_DIGITS) return outside(type);
  if (typmod && !fitsTypmod(value, Number(typmod[1]), Number(typmod[2] ?? 0))) return outside(type);
  return null;
}

function checkFloat(type: string, text: string): string | null {
  if (SPECIAL.test(text)) return null;
  const value = readDecimal(text);
  if (!value) return "Enter a number.";
  const single = type === "real" || type.startsWith("float4");
  const number = single ? Math.fround(Number(text)) : Number(text);
  if (!Number.isFinite(number) || (number === 0 && value.digits !== "")) return outside(type);
  return null;
}

/**
 * The sentence refusing a number for its type, null when it is acceptable,
 * or undefined when the type is not a number type.
 */
export function checkNumber(type: string, text: string): string | null | undefined {
  const bits = INTEGER_BITS[type];
  if (bits) return checkInteger(type, bits, text);
  if (familyOf(type, DECIMAL_TYPES)) return checkDecimal(type, text);
  if (familyOf(type, FLOAT_TYPES)) return checkFloat(type, text);
  return undefined;
}
