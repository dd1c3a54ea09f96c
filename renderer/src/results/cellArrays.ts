// Array cell values: reading JSON arrays and PostgreSQL array literals, writing literals, and their shape rules.
import { parseTree, type Node } from "jsonc-parser";

export type ArrayElement = { kind: "null" } | { kind: "text"; text: string } | { kind: "array"; items: ArrayElement[] };

export interface ReadArray {
  items: ArrayElement[];
  /** The explicit bounds written before "=", as [lower, upper] per dimension, or null. */
  bounds: Array<[number, number]> | null;
  form: "json" | "literal";
}

export const MAX_ARRAY_DIMENSIONS = 6;

// White space may come before each bracket and each bound, as the server reads them, and before "=".
const BOUNDS_PREFIX = /^(?:[ \t\n\r\f\v]*\[[ \t\n\r\f\v]*[+-]?\d+:[ \t\n\r\f\v]*[+-]?\d+\])+[ \t\n\r\f\v]*=/;
const BOUND_GROUP = /\[[ \t\n\r\f\v]*([+-]?\d+):[ \t\n\r\f\v]*([+-]?\d+)\]/g;
const LITERAL_SPACE = new Set([" ", "\t", "\r", "\n", "\f", "\v"]);

class ArrayTextError extends Error {}

function fail(message: string): never {
  throw new ArrayTextError(message);
}

/** True when the text (after leading white space) starts with explicit array bounds. */
export function hasBoundsPrefix(text: string): boolean {
  return BOUNDS_PREFIX.test(text.trimStart());
}

function jsonElement(node: Node, text: string): ArrayElement {
  switch (node.type) {
    case "string":
      return { kind: "text", text: node.value as string };
    case "boolean":
      return { kind: "text", text: String(node.value) };
    case "null":
      return { kind: "null" };
    case "number":
      return { kind: "text", text: text.slice(node.offset, node.offset + node.length) };
    case "array":
      return { kind: "array", items: (node.children ?? []).map((child) => jsonElement(child, text)) };
    default:
      return fail("Array elements must be strings, numbers, booleans, null, or arrays.");
  }
}

function readJsonArray(text: string): ArrayElement[] {
  const errors: unknown[] = [];
  const tree = parseTree(text, errors as never, { disallowComments: true, allowTrailingComma: false, allowEmptyContent: false });
  let strictlyValid = true;
  try {
    JSON.parse(text);
  } catch {
    strictlyValid = false;
  }
  if (!tree || errors.length > 0 || !strictlyValid || tree.type !== "array") {
    fail("Enter a valid JSON array or PostgreSQL array literal.");
  }
  return (tree.children ?? []).map((child) => jsonElement(child, text));
}

function readLiteral(text: string, delimiter: string): ArrayElement[] {
  let i = 0;
  const skipSpace = () => {
    while (i < text.length && LITERAL_SPACE.has(text[i])) i += 1;
  };
  const readQuoted = (): ArrayElement => {
    i += 1;
    let value = "";
    for (;;) {
      if (i >= text.length) fail("Unclosed quoted array value.");
      const character = text[i];
      if (character === "\\") {
        if (i + 1 >= text.length) fail("Unclosed array escape.");
        value += text[i + 1];
        i += 2;
      } else if (character === '"') {
        i += 1;
        return { kind: "text", text: value };
      } else {
        value += character;
        i += 1;
      }
    }
  };
  const readUnquoted = (): ArrayElement => {
    let value = "";
    let escaped = false;
    let trailingSpace = 0;
    while (i < text.length && text[i] !== delimiter && text[i] !== "}") {
      const character = text[i];
      if (character === "\\") {
        if (i + 1 >= text.length) fail("Unclosed array escape.");
        value += text[i + 1];
        escaped = true;
        trailingSpace = 0;
        i += 2;
        continue;
      }
      if (character === "{" || character === '"') fail("Quote array values containing braces or quotation marks.");
      value += character;
      trailingSpace = LITERAL_SPACE.has(character) ? trailingSpace + 1 : 0;
      i += 1;
    }
    if (i >= text.length) fail("Unclosed array literal.");
    value = value.slice(0, value.length - trailingSpace);
    if (value.length === 0 && !escaped) fail('Quote empty array values as "".');
    if (!escaped && value.toUpperCase() === "NULL") return { kind: "null" };
    return { kind: "text", text: value };
  };
  const readArray = (): ArrayElement[] => {
    i += 1;
    const items: ArrayElement[] = [];
    skipSpace();
    if (text[i] === "}") {
      i += 1;
      return items;
    }
    for (;;) {
      skipSpace();
      if (i >= text.length) fail("Unclosed array literal.");
      if (text[i] === "{") items.push({ kind: "array", items: readArray() });
      else if (text[i] === '"') items.push(readQuoted());
      else items.push(readUnquoted());
      skipSpace();
      if (i >= text.length) fail("Unclosed array literal.");
      if (text[i] === "}") {
        i += 1;
        return items;
      }
      if (text[i] !== delimiter) fail(`Expected "${delimiter}" between array elements.`);
      i += 1;
    }
  };
  if (text[0] !== "{") fail("Enter a JSON array or PostgreSQL array literal.");
  const items = readArray();
  skipSpace();
  if (i < text.length) fail("Unexpected text after the array.");
  return items;
}

/** The dimensions of an array, or a sentence when it is not rectangular. */
function dimensions(items: ArrayElement[], nested: boolean): number[] {
  if (items.length === 0) {
    if (nested) fail("Nested arrays cannot be empty.");
    return [0];
  }
  const arrays = items.filter((item) => item.kind === "array");
  if (arrays.length === 0) return [items.length];
  if (arrays.length !== items.length) fail("Every nested array must have the same dimensions.");
  const first = dimensions((arrays[0] as { items: ArrayElement[] }).items, true);
  for (const other of arrays.slice(1)) {
    const dims = dimensions((other as { items: ArrayElement[] }).items, true);
    if (dims.length !== first.length || dims.some((size, i) => size !== first[i])) fail("Every nested array must have the same dimensions.");
  }
  return [items.length, ...first];
}

function checkBounds(bounds: Array<[number, number]>, dims: number[]): void {
  const matches =
    dims[0] !== 0 &&
    bounds.length === dims.length &&
    bounds.every(([lower, upper], i) => upper >= lower && upper - lower + 1 === dims[i]);
  if (!matches) fail("The array's explicit bounds do not match its elements.");
}

/** Reads an array value; throws its sentence as an Error. */
export function readArrayValue(raw: string, delimiter: string): ReadArray {
  const text = raw.trim();
  const prefix = BOUNDS_PREFIX.exec(text);
  let result: ReadArray;
  if (prefix) {
    const bounds = [...prefix[0].matchAll(BOUND_GROUP)].map((group) => [Number(group[1]), Number(group[2])] as [number, number]);
    result = { items: readLiteral(text.slice(prefix[0].length).trimStart(), delimiter), bounds, form: "literal" };
  } else if (text.startsWith("[")) {
    result = { items: readJsonArray(text), bounds: null, form: "json" };
  } else {
    result = { items: readLiteral(text, delimiter), bounds: null, form: "literal" };
  }
  const dims = dimensions(result.items, false);
  if (dims.length > MAX_ARRAY_DIMENSIONS) fail(`Arrays can have at most ${MAX_ARRAY_DIMENSIONS} dimensions.`);
  if (result.bounds) checkBounds(result.bounds, dims);
  return result;
}

/** True for the sentences the array reader gives (as opposed to unexpected failures). */
export function isArrayTextError(error: unknown): error is Error {
  return error instanceof ArrayTextError;
}

function literalElement(element: ArrayElement, delimiter: string): string {
  if (element.kind === "null") return "NULL";
  if (element.kind === "array") return arrayLiteral(element.items, delimiter);
  return `"${element.text.replaceAll("\\", "\\\\").replaceAll('"', '\\"')}"`;
}

/** Writes elements as a PostgreSQL array literal with every text element quoted. */
export function arrayLiteral(items: ArrayElement[], delimiter: string): string {
  return `{${items.map((item) => literalElement(item, delimiter)).join(delimiter)}}`;
}

/** The JSON form of elements: texts and nulls, nested arrays kept. */
export function arrayJson(items: ArrayElement[]): unknown[] {
  return items.map((item) => (item.kind === "null" ? null : item.kind === "array" ? arrayJson(item.items) : item.text));
}
