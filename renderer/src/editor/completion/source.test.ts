// @vitest-environment jsdom
import { CompletionContext } from "@codemirror/autocomplete";
import { EditorView } from "@codemirror/view";
import { describe, expect, it } from "vitest";
import type { SchemaInfo } from "../../sql/catalog";
import { insertableName } from "../../sql/quote";
import { editorTree, sqlEditorState } from "../../sql/syntax";
import type { LearningScope } from "../completionLearning";
import type { SqlCompletion } from "./candidate";
import { generatedAlias } from "./joins";
import { sqlCompletionSource } from "./source";

const column = (name: string, dataType: string) => ({ name, dataType });
const schema: SchemaInfo = {
  schemas: ["public", "sales"],
  searchPath: ["public"],
  tables: [
    {
      schema: "public",
      name: "orders",
      kind: "table",
      columns: [column("id", "integer"), column("customer_id", "integer"), column("total", "numeric"), column("note", "text"), column("user", "text")],
    },
    { schema: "public", name: "customers", kind: "table", columns: [column("id", "integer"), column("email", "text")] },
    { schema: "public", name: "OrderItems", kind: "table", columns: [column("order_id", "integer")] },
    { schema: "sales", name: "orders", kind: "view", columns: [column("id", "integer")] },
  ],
  routines: [
    { schema: "pg_catalog", name: "count", kind: "aggregate", arguments: "", returnType: "bigint" },
    { schema: "pg_catalog", name: "count", kind: "aggregate", arguments: '"any"', returnType: "bigint" },
    { schema: "pg_catalog", name: "lower", kind: "function", arguments: "text", returnType: "text" },
    { schema: "pg_catalog", name: "now", kind: "function", arguments: "", returnType: "timestamp with time zone" },
    { schema: "public", name: "archive", kind: "procedure", arguments: "days integer", returnType: "void" },
  ],
  types: [{ schema: "public", name: "mood", kind: "enum", values: ["happy", "sad"] }],
  foreignKeys: [
    { schema: "public", table: "orders", columns: ["customer_id"], referencedSchema: "public", referencedTable: "customers", referencedColumns: ["id"] },
  ],
};

interface Asked {
  options: SqlCompletion[];
  from: number;
  to: number;
  state: ReturnType<typeof sqlEditorState>;
}

/** Completes at the "|" in the text. */
function complete(marked: string, { explicit = false, typeMatching = false, learning = null as LearningScope | null } = {}): Asked | null {
  const pos = marked.indexOf("|");
  const sql = marked.slice(0, pos) + marked.slice(pos + 1);
  const state = sqlEditorState(sql, pos);
  // The whole parse first: on a loaded machine the state's own parse budget can end before the text does.
  editorTree(state, 10_000);
  const result = sqlCompletionSource(schema, typeMatching, learning)(new CompletionContext(state, pos, explicit));
  if (!result || result instanceof Promise) return null;
  return { options: result.options as SqlCompletion[], from: result.from, to: result.to ?? pos, state };
}

const labels = (asked: Asked | null) => asked?.options.map((o) => o.label) ?? null;

/** Applies the option with that label; answers the text with the selection marked as [anchor|head]. */
function accept(asked: Asked, label: string, typedSince = ""): string {
  const option = asked.options.find((o) => o.label === label);
  if (!option) throw new Error(`no option ${label}`);
  const view = new EditorView({ state: asked.state, parent: document.body });
  // Keys typed after the list was made: the insertion still ends at the caret.
  if (typedSince) view.dispatch(view.state.replaceSelection(typedSince));
  (option.apply as (v: EditorView, c: SqlCompletion, from: number, to: number) => void)(view, option, asked.from, asked.to);
  const { from, to } = view.state.selection.main;
  const text = view.state.doc.toString();
  view.destroy();
  return from === to ? `${text.slice(0, from)}|${text.slice(from)}` : `${text.slice(0, from)}[${text.slice(from, to)}]${text.slice(to)}`;
}

describe("the SQL completion source", () => {
  it.each([
    ["in a string", "SELECT 'o.|' FROM orders o"],
    ["in an unfinished string", "SELECT * FROM orders o WHERE note = 'o.|"],
    ["in a string with a doubled quote", "SELECT 'it''|s' FROM orders o"],
    ["in a dollar-quoted string", "SELECT $$ o.| $$ FROM orders o"],
    ["in a line comment", "SELECT 1 -- o.|\nFROM orders o"],
    ["in a block comment", "SELECT /* o.| */ 1 FROM orders o"],
    ["nothing typed", "SELECT * FROM orders o WHERE |"],
    ["a number", "SELECT 1|"],
    ["an operator", "SELECT 1 +|"],
    ["the end of a statement", "SELECT a = 1;|"],
  ])("opens nothing after %s", (_, sql) => {
    expect(complete(sql)).toBeNull();
  });

  it("offers only the alias's columns after its dot, with the alias and the type as detail", () => {
    const asked = complete("SELECT o.| FROM orders o JOIN customers c ON true");
    expect(asked?.options.map((o) => [o.label, o.detail])).toEqual([
      ["id", "o · integer"],
      ["customer_id", "o · integer"],
      ["total", "o · numeric"],
      ["note", "o · text"],
      ["user", "o · text"],
    ]);
  });

  it.each([
    // [text, request, expected first labels]
    ["SELECT * FROM orders o JOIN customers c ON |", {}, ["o.customer_id = c.id"]],
    ["SELECT * FROM orders o JOIN customers c ON | WHERE o.id = 1", {}, ["o.customer_id = c.id"]],
    ["WITH recent AS (SELECT 1 AS a) SELECT * FROM |", {}, ["recent"]],
    ["SELECT * FROM ord|", { typed: true }, ["orders"]],
    ["SELECT 1::|", {}, ["smallint", "integer"]],
    ["SELECT * FROM orders GROUP BY |", {}, ["id"]],
    ["CALL |", {}, ["archive"]],
    ["SELECT * FROM orders o JOIN |", {}, ["customers"]],
    ["SELECT * FROM orders o WHERE o.total = |", {}, ["total"]],
  ])("ranks %s", (sql, request, first) => {
    const asked = complete(sql, { explicit: !("typed" in request) });
    expect(labels(asked)?.slice(0, first.length)).toEqual(first);
  });

  it("describes the foreign-key condition and keeps plain columns after it", () => {
    const asked = complete("SELECT * FROM orders o JOIN customers c ON |", { explicit: true });
    expect(asked?.options[0].detail).toBe("public.orders → public.customers · foreign key");
    expect(labels(asked)).toContain("email");
  });

  it("qualifies a table whose schema is not the first on the search path with that name", () => {
    const names = labels(complete("SELECT * FROM ord|"));
    expect(names).toEqual(expect.arrayContaining(["orders", "sales.orders", "OrderItems"]));
    expect(names?.indexOf("orders")).toBeLessThan(names?.indexOf("sales.orders") ?? -1);
  });

  it("lists the catalog's types and the SQL type names after ::", () => {
    const asked = complete("SELECT note::|", { explicit: true });
    const byLabel = new Map(asked?.options.map((o) => [o.label, o.detail]));
    expect(byLabel.get("mood")).toBe("enum · happy, sad");
    expect(byLabel.get("double precision")).toBe("SQL type alias");
    expect(labels(asked)).not.toContain("orders");
  });

  it("ranks columns of the expected type higher, by more in type-matching mode", () => {
    const gap = (typeMatching: boolean) => {
      const asked = complete("SELECT * FROM orders WHERE total = |", { explicit: true, typeMatching });
      const names = labels(asked) ?? [];
      expect(names.indexOf("total")).toBeLessThan(names.indexOf("note"));
      return names.indexOf("note") - names.indexOf("total");
    };
    expect(gap(true)).toBeGreaterThanOrEqual(gap(false));
  });

  it("moves a learned candidate above its peers and records the pick through the learning scope", () => {
    const picks: string[] = [];
    let learned = "";
    const learning: LearningScope = {
      score: (_context, candidate) => (candidate === learned ? 18 + 6 / 7 : 0),
      select: (context, candidate) => picks.push(`${context}:${candidate}`),
    };
    const first = complete("SELECT * FROM orders WHERE |", { explicit: true, learning });
    expect(labels(first)?.[0]).toBe("id");
    const note = first?.options.find((o) => o.label === "note");
    learned = note?.learning?.candidate ?? "";
    expect(learned).toMatch(/^[0-9a-f]{32}$/);
    accept(first as Asked, "note");
    expect(picks).toEqual([`${note?.learning?.context}:${learned}`]);
    const again = complete("SELECT * FROM orders WHERE |", { explicit: true, learning });
    expect(labels(again)?.[0]).toBe("note");
    // The same situation gives the same context key again.
    expect(again?.options[0].learning?.context).toBe(note?.learning?.context);
  });

  it("offers the join target with its generated alias and ON condition in type-matching mode", () => {
    const plain = complete("SELECT * FROM orders o JOIN c|");
    const matching = complete("SELECT * FROM orders o JOIN c|", { typeMatching: true });
    const clause = matching?.options.find((o) => o.detail === "AS c ON o.customer_id = c.id");
    expect(clause?.label).toBe("customers");
    expect(plain?.options.some((o) => o.detail?.startsWith("AS "))).toBe(false);
    expect(accept(matching as Asked, "customers")).toBe("SELECT * FROM orders o JOIN customers AS c ON o.customer_id = c.id|");
  });

  it.each([
    ["a column named user is quoted", "SELECT * FROM orders WHERE us|", "user", 'SELECT * FROM orders WHERE "user"|'],
    ["a table with capitals is quoted", "SELECT * FROM Orde|", "OrderItems", 'SELECT * FROM "OrderItems"|'],
    ["a qualified table keeps its schema", "SELECT * FROM sales.or|", "orders", "SELECT * FROM sales.orders|"],
    ["count(*) selects the star", "SELECT coun|", "count", "SELECT count([*])"],
    ["a function with arguments puts the caret inside", "SELECT low|", "lower", "SELECT lower(|)"],
    ["a function without arguments puts the caret after", "SELECT no|", "now", "SELECT now()|"],
    ["an existing parenthesis is reused", "SELECT low| (note) FROM orders", "lower", "SELECT lower (|note) FROM orders"],
    ["a quoted name is closed", 'SELECT * FROM "Ord|', "OrderItems", 'SELECT * FROM "OrderItems"|'],
  ])("inserts: %s", (_, sql, label, expected) => {
    const asked = complete(sql);
    expect(asked).not.toBeNull();
    expect(accept(asked as Asked, label)).toBe(expected);
  });

  it("replaces what was typed after the list was made", () => {
    const asked = complete("SELECT * FROM orders WHERE u|");
    expect(accept(asked as Asked, "user", "s")).toBe('SELECT * FROM orders WHERE "user"|');
  });

  it.each([
    ["user", '"user"'],
    ["orders", "orders"],
    ["Orders", '"Orders"'],
    ['a"b', '"a""b"'],
    ["_x$1", "_x$1"],
  ])("writes %s as %s", (name, written) => {
    expect(insertableName(name)).toBe(written);
  });

  it.each([
    ["customers", new Set<string>(), "c"],
    ["order_items", new Set<string>(), "oi"],
    ["OrderItems", new Set<string>(), "oi"],
    ["customers", new Set(["c"]), "c2"],
    ["customers", new Set(["c", "c2"]), "c3"],
    ["123", new Set<string>(), "t"],
  ])("makes the alias of %s", (name, taken, alias) => {
    expect(generatedAlias(name, taken)).toBe(alias);
  });
});
