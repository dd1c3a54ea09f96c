// The grid's menus as entries: the cell menu, the column header menu, the columns list and the related records.
// Shortcuts read as on Linux: Ctrl stands for the command key.
import { separator, type MenuEntry } from "../../ui/menuEntry";
import type { RelationshipLink } from "../relatedRows";
import type { Extractor } from "../delimitedText";

export interface CellMenuState {
  editLabel: "Edit" | "View";
  editEnabled: boolean;
  expandedEdit: boolean;
  rowActive: boolean;
  revert: boolean;
  writable: boolean;
  nullable: boolean;
  copyAsCsv: boolean;
  extractor: Extractor;
  paste: boolean;
  editable: boolean;
  deleteRows: boolean;
  related: MenuEntry[];
}

export function cellMenuEntries(s: CellMenuState): MenuEntry[] {
  return [
    { id: "cell.edit", label: s.editLabel, shortcut: "↵", keybinding: "Enter F2 Alt+Enter", disabled: !s.editEnabled },
    { id: "cell.expandedEdit", label: "Edit in Dialog…", disabled: !s.expandedEdit },
    { id: "row.inspect", label: "Inspect Row", shortcut: "Ctrl+Alt+I", keybinding: "Control+Alt+I", disabled: !s.rowActive },
    { id: "row.related", label: "Related Records", children: s.related },
    separator("edit-separator"),
    { id: "cell.revert", label: "Revert Selected", shortcut: "Ctrl+Alt+Z", keybinding: "Control+Alt+Z", disabled: !s.revert },
    separator("value-separator"),
    { id: "cell.default", label: "Set DEFAULT", shortcut: "Ctrl+Alt+D", keybinding: "Control+Alt+D", disabled: !s.writable },
    { id: "cell.clear", label: "Clear Field", disabled: !s.writable },
    { id: "cell.null", label: "Set NULL", shortcut: "Ctrl+Alt+N", keybinding: "Control+Alt+N", disabled: !s.nullable },
    separator("copy-separator"),
    { id: "cell.copy", label: s.copyAsCsv ? "Copy Using Data Extractor (CSV)" : "Copy", shortcut: "Ctrl+C", keybinding: "Control+C" },
    {
      id: "copy-format",
      label: "Change Data Extractor",
      children: [
        { id: "extractor.tsv", label: "TSV", checked: s.extractor === "tsv" },
        { id: "extractor.csv", label: "CSV", checked: s.extractor === "csv" },
      ],
    },
    { id: "cell.paste", label: "Paste", shortcut: "Ctrl+V", keybinding: "Control+V", disabled: !s.paste },
    separator("row-separator"),
    { id: "row.add", label: "Add Row", shortcut: "Ctrl+N", keybinding: "Control+N", disabled: !s.editable },
    { id: "row.delete", label: "Delete Selected Rows", shortcut: "Ctrl+Backspace", keybinding: "Control+Backspace", disabled: !s.deleteRows },
    { id: "row.clone", label: "Clone Row", shortcut: "Ctrl+D", keybinding: "Control+D", disabled: !s.deleteRows },
    separator("export-separator"),
    { id: "cell.import", label: "Import CSV / TSV…", disabled: !s.editable },
    { id: "cell.export", label: "Export Data…" },
  ];
}

export function columnToggleEntries(names: string[], hidden: ReadonlySet<number>): MenuEntry[] {
  const visible = names.length - hidden.size;
  return names.map((name, i) => ({
    id: `column.toggle.${i}`,
    label: name,
    checked: !hidden.has(i),
    disabled: !hidden.has(i) && visible <= 1,
  }));
}

export interface HeaderMenuState {
  canSelect: boolean;
  filter: boolean;
  visibleCount: number;
  anyHidden: boolean;
  sortable: boolean;
  sortActive: boolean;
  columns: MenuEntry[];
}

export function headerMenuEntries(s: HeaderMenuState): MenuEntry[] {
  const several = s.visibleCount > 1;
  return [
    { id: "column.copyName", label: "Copy Column Name" },
    { id: "column.select", label: "Select Column", disabled: !s.canSelect },
    { id: "column.filter", label: "Database Row Filters…", disabled: !s.filter },
    separator("columns-separator"),
    { id: "column.hide", label: "Hide Column", disabled: !several },
    { id: "column.hideOthers", label: "Hide Other Columns", disabled: !several },
    { id: "column.showAll", label: "Show All Columns", disabled: !s.anyHidden },
    { id: "column.list", label: "Columns List", children: s.columns },
    separator("sort-separator"),
    {
      id: "column.order",
      label: "Order By",
      disabled: !s.sortable,
      children: [
        { id: "column.ascending", label: "Ascending", disabled: !s.sortable },
        { id: "column.descending", label: "Descending", disabled: !s.sortable },
      ],
    },
    {
      id: "column.addOrder",
      label: "Add To Order By",
      disabled: !s.sortable,
      children: [
        { id: "column.addAscending", label: "Add Ascending", disabled: !s.sortable },
        { id: "column.addDescending", label: "Add Descending", disabled: !s.sortable },
      ],
    },
    separator("clear-sort-separator"),
    { id: "column.clearSort", label: "Clear Sorting", disabled: !(s.sortActive && s.sortable) },
  ];
}

/** The reason that holds for every relationship of the result, or null. */
export function relatedOverride(editable: boolean, locked: boolean, transactionOpen: boolean): string | null {
  if (!editable) return "Relationships require a live result mapped directly to one table with its complete primary key.";
  if (locked) return "Finish the current operation or roll back the failed transaction before browsing.";
  if (transactionOpen) return "Commit or roll back this transaction before browsing related rows.";
  return null;
}

export function relatedEntries(links: RelationshipLink[], override: string | null, rowActive: boolean): MenuEntry[] {
  const entry = (link: RelationshipLink): MenuEntry => ({
    id: `related.open.${link.id}`,
    label: `${link.label} (${link.detail})`,
    disabled: override !== null || link.unavailable !== null || link.request === null,
  });
  const referenced = links.filter((link) => link.direction === "referenced").map(entry);
  const referencing = links.filter((link) => link.direction === "referencing").map(entry);
  const entries: MenuEntry[] = [];
  if (referenced.length > 0) entries.push({ id: "related.referenced", label: "Referenced Rows", children: referenced });
  if (referencing.length > 0) entries.push({ id: "related.referencing", label: "Referencing Rows", children: referencing });
  if (entries.length > 0) return entries;
  const label = override ?? (rowActive ? "No relationships in the loaded schema" : "Select a row to browse relationships");
  return [{ id: "related.unavailable", label, disabled: true }];
}
