// The read-only tabs that show a definition the database rebuilt, one per object.
import { definitionKey, type ObjectDefinition } from "../sql/symbolRecords";
import type { NavigationOrigin, NavigationTab } from "./origin";

export type DefinitionOnTab = ObjectDefinition & { sourceTarget: string };

/** The definition a tab shows, when it is a definition tab. */
export function tabDefinition(tab: NavigationTab): DefinitionOnTab | null {
  const definition = tab.definition as DefinitionOnTab | null | undefined;
  return definition && typeof definition === "object" && "target" in definition ? definition : null;
}

/** The open definition tab of the same object (a column's definition is its table's). */
export function existingDefinitionTab<T extends NavigationTab>(tabs: readonly T[], sourceTarget: string, reply: ObjectDefinition): T | null {
  const key = definitionKey(sourceTarget, reply.target);
  return (
    tabs.find((tab) => {
      const shown = tabDefinition(tab);
      return shown !== null && definitionKey(shown.sourceTarget, shown.target) === key;
    }) ?? null
  );
}

/**
 * A definition tab's name: its object's own name (a column shows its table). The reply's title, the quoted
 * qualified name, begins with the schema, so that every tab of one schema would read alike in a narrow tab.
 */
export function definitionTabName(reply: ObjectDefinition): string {
  const target = reply.target;
  const name = target.kind === "column" ? target.table : target.name;
  return name || reply.title;
}

/**
 * The tab that shows a definition reply: the owner's data source, the
 * object's schema; it keeps an existing tab's id while the text is the same.
 */
export function definitionTab(
  reply: ObjectDefinition,
  owner: NavigationOrigin,
  existing: NavigationTab | null,
  newId: () => string,
): NavigationTab & { savedSql: string; definition: DefinitionOnTab } {
  const sameText = existing !== null && existing.sql === reply.sql;
  return {
    id: sameText ? existing.id : newId(),
    name: definitionTabName(reply),
    sql: reply.sql,
    savedSql: reply.sql,
    dataSourceId: owner.sourceId,
    schemaName: reply.target.schema,
    definition: { ...reply, sourceTarget: owner.sourceTarget },
  };
}

/** Where the editor selects in a fresh definition tab: the object's name, else the start. */
export function definitionSelection(reply: ObjectDefinition): { from: number; to: number } {
  const range = reply.range;
  if (range && Number.isInteger(range.from) && Number.isInteger(range.to) && range.from >= 0 && range.from <= range.to && range.to <= reply.sql.length) {
    return { from: range.from, to: range.to };
  }
  return { from: 0, to: 0 };
}
