// Records of the query structure analysis, shared by the SQL intelligence modules.
import type { TableInfo } from "./catalog";
import type { Token } from "./tokens";

export interface RelationColumn {
  name: string;
  dataType: string;
  originalName?: string;
}

export interface Relation {
  name: string;
  columns: RelationColumn[];
  table?: TableInfo;
  from: number;
  alias: boolean;
  kind: "table" | "cte" | "derived" | "function";
  /** The CTE name token, or the alias token. */
  nameToken?: Token;
  aliasToken?: Token;
  /** The column list of a CTE or of an alias, one token per name. */
  columnTokens?: Token[];
  /** The dotted source name in FROM (not for subqueries). */
  sourceTokens?: Token[];
  /** The first block of a CTE body or derived table. */
  query?: Scope;
  /** The CTE this relation reads, when it names one. */
  cte?: Relation;
}

export interface ProjectionColumn {
  name: string | null;
  dataType: string;
  rawType: string;
  nameToken?: Token;
  tokens: Token[];
}

export interface OutputColumn {
  name: string;
  dataType: string;
}

export interface Scope {
  from: number;
  to: number;
  tokens: Token[];
  relations: Relation[];
  ctes: Map<string, Relation>;
  parent: Scope | null;
  projection: ProjectionColumn[];
  outputs: OutputColumn[];
  subqueries: Map<number, Scope>;
}

export interface StatementAnalysis {
  scopes: Scope[];
  /** The first block of the statement's own query expression. */
  root: Scope | null;
  tokens: Token[];
  leaves: Token[];
  from: number;
  to: number;
}

export function emptyScope(from: number, to: number): Scope {
  return { from, to, tokens: [], relations: [], ctes: new Map(), parent: null, projection: [], outputs: [], subqueries: new Map() };
}
