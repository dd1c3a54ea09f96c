// The details a partial catalog lacks for the tables a SQL text names: it parses the text, so it stays out of the
// first render's chunk with the parser (the explorer's uses of the partial catalog do not need it).
import { catalogIndex, type SchemaInfo } from "./catalog";
import { catalogComplete, catalogDetailRequest, MAX_DETAIL_SQL, type CatalogRelation, type DetailRequest } from "./partialCatalog";
import { splitStatementsText } from "./split";
import { analyzeStatement } from "./structure";
import { sqlEditorState } from "./syntax";

export function detailRequestForSql(sql: string, info: SchemaInfo): DetailRequest | null {
  if (catalogComplete(info) || sql.length > MAX_DETAIL_SQL) return null;
  const index = catalogIndex(info);
  const state = sqlEditorState(sql);
  const relations: CatalogRelation[] = [];
  for (const range of splitStatementsText(sql)) {
    const analysis = analyzeStatement(state, range.from, index, range);
    for (const scope of analysis.scopes) {
      for (const relation of scope.relations) if (relation.table) relations.push(relation.table);
    }
  }
  return catalogDetailRequest(info, relations, [...(info.searchPath ?? []), "pg_catalog"]);
}
