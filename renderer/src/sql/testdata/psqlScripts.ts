// Seeded generator of psql scripts (ASCII) over the constructs where statement boundaries are easy to get wrong.

/** A deterministic random source (linear congruential), the same sequence for the same seed. */
export function seeded(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state * 1664525 + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
}

type Random = () => number;

/** Which constructs a text may hold: all of them, or only SQL that every splitter reads alike. */
export type Constructs = "psql" | "sql";

function pick<T>(random: Random, items: readonly T[]): T {
  return items[Math.floor(random() * items.length)];
}

/** Names the scripts use; the caller creates them in its scratch schema. */
export const SCRIPT_TABLE = "t";
export const SCRIPT_RULE_TABLE = "r_t";
export const SCRIPT_LOG_TABLE = "r_log";

const WORDS = ["alpha", "it's", "semi;colon", "O''Brien", "x*/y", "a--b", "end", "begin", "tab"];

/** Text for comments and data: words that look like SQL punctuation, never a tab or a backslash. */
function filler(random: Random): string {
  return pick(random, WORDS).replace(/''/g, "'") + " " + Math.floor(random() * 100);
}

/** A value expression, often with a literal or comment that holds ";" or a quote. */
function expression(random: Random, n: number, constructs: Constructs): string {
  const forms: Array<() => string> = [
    () => String(n),
    () => `'it''s; ${n}'`,
    () => `E'it\\'s; \\\\ ${n}'`,
    () => `$$ a; 'b ${n} $$`,
    () => `$q${n}$ ; $$ ' $q${n}$`,
    () => `"c;${n}"`,
    () => `${n}*/* ${filler(random)} */2`,
    () => `${n} =/* ${filler(random)} */${n}`,
    () => `${n} +-- ${filler(random)}\n1`,
    () => `B'101' || B'${n % 2}'`,
    () => `U&'d\\0061t;a'`,
    () => `'{1,2}'::int[]`,
    () => `/* a /* nested; ' */ b */ ${n}`,
    () => `(SELECT ${n}; SELECT 1)`,
  ];
  if (constructs === "psql") forms.push(() => `${n} -- ${filler(random)}\r+ 1`);
  return pick(random, forms)();
}

/** One statement or psql line, ending where the next may begin. */
function item(random: Random, n: number, constructs: Constructs): string {
  const forms: Array<() => string> = [
    () => `SELECT ${expression(random, n, constructs)};`,
    () => `SELECT ${expression(random, n, constructs)}, ${expression(random, n + 1, constructs)};`,
    () => `UPDATE ${SCRIPT_TABLE} SET a = a||/* ${filler(random)} */'x' WHERE false;`,
    () => `COPY (SELECT 'it''s') TO stdout;`,
    () =>
      `CREATE OR REPLACE FUNCTION f${n}(x int) RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT CASE WHEN x > 0 THEN 1 ELSE 2 END; SELECT ${n}; END;`,
    () => `CREATE PROCEDURE p${n}() LANGUAGE sql BEGIN ATOMIC INSERT INTO ${SCRIPT_LOG_TABLE} VALUES (${n}); END;`,
    () =>
      `CREATE OR REPLACE RULE rule${n} AS ON INSERT TO ${SCRIPT_RULE_TABLE} DO ALSO (INSERT INTO ${SCRIPT_LOG_TABLE} VALUES (1); INSERT INTO ${SCRIPT_LOG_TABLE} VALUES (2));`,
    () => `-- ${filler(random)}\n`,
    () => `/* ${filler(random)} */`,
    () => `;`,
    () => `SELECT 'a' \n'b';`,
  ];
  if (constructs === "psql") {
    forms.push(
      () => `SELECT ${n}\n\\echo line ${n}\n+ 1;`,
      () => `\n\\echo note ${n}\n`,
      () => `\n\\set v${n} ${n}\n`,
      () => `\n  \\restrict k${n}\n\\unrestrict k${n}\n`,
      () => `COPY ${SCRIPT_TABLE} (a) FROM stdin;\n${filler(random)}\nit's; ${n}\n\\.\n`,
      () => `copy ${SCRIPT_TABLE} from STDIN;\n\\.\n`,
      () => `SELECT (ARRAY[1,2])[1 FROM ${SCRIPT_TABLE};`,
    );
  }
  return pick(random, forms)();
}

const SEPARATORS = ["\n", " ", "\n\n", "\t", "\n  "];

/** `items` pieces, each closed: statements end, psql lines and COPY data are whole. */
export function psqlItems(random: Random, items: number, constructs: Constructs = "psql"): string {
  let out = "";
  for (let k = 0; k < items; k++) out += item(random, k, constructs) + pick(random, SEPARATORS);
  return out;
}

/** A script of `items` pieces; the last may leave a statement open. */
export function psqlScript(random: Random, items: number): string {
  let out = psqlItems(random, items);
  if (random() < 0.3) out += pick(random, ["SELECT 'unclosed; ", "SELECT 1 -- no end", "SELECT $x$ ;", "SELECT 9"]);
  return out;
}
