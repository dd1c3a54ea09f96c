// The "Table structure context" popover: pin which cached tables the chat sends, or leave it to the automatic choice.
import { useEffect, useRef, useState } from "react";
import type { TableInfo } from "../sql/catalog";
import { MAX_PINNED_TABLES } from "./chatConversation";
import { counted } from "../text/plural";

const pinKey = (table: TableInfo) => JSON.stringify([table.schema, table.name]);
const baseType = (type: string) => type.split("(")[0];

function columnSummary(table: TableInfo): string {
  if (table.columns.length === 0) return "Columns load on connect";
  const shown = table.columns.slice(0, 4).map((c) => `${c.name} ${baseType(c.dataType)}${c.primaryKey ? " PK" : ""}`);
  const rest = table.columns.length - shown.length;
  return shown.join(" · ") + (rest > 0 ? ` · +${rest}` : "");
}

function columnTooltip(table: TableInfo): string {
  return table.columns.map((c) => `${c.name}: ${c.dataType}${c.primaryKey ? " (PK)" : ""}${c.nullable === false ? " NOT NULL" : ""}`).join("\n");
}

export function TablePicker({
  tables,
  sourceName,
  pinned,
  onChange,
  onClose,
}: {
  tables: TableInfo[];
  sourceName: string;
  pinned: string[];
  onChange(pinned: string[]): void;
  onClose(): void;
}) {
  const [filter, setFilter] = useState("");
  const root = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const outside = (event: PointerEvent) => {
      const target = event.target as Element | null;
      if (root.current?.contains(target) || target?.closest?.(".assistant-tables-chip")) return;
      onClose();
    };
    const escape = (event: KeyboardEvent) => {
      if (event.key === "Escape") onClose();
    };
    document.addEventListener("pointerdown", outside, true);
    document.addEventListener("keydown", escape, true);
    return () => {
      document.removeEventListener("pointerdown", outside, true);
      document.removeEventListener("keydown", escape, true);
    };
  }, [onClose]);
  const needle = filter.trim().toLowerCase();
  const shown = needle
    ? tables.filter((t) => `${t.schema}.${t.name}`.toLowerCase().includes(needle) || t.columns.some((c) => c.name.toLowerCase().includes(needle)))
    : tables;
  const set = new Set(pinned);
  const full = pinned.length >= MAX_PINNED_TABLES;
  const toggle = (key: string) => {
    if (set.has(key)) onChange(pinned.filter((entry) => entry !== key));
    else if (!full) onChange([...pinned, key]);
  };
  const selectShown = () => {
    const next = [...pinned];
    for (const table of shown) {
      if (next.length >= MAX_PINNED_TABLES) break;
      const key = pinKey(table);
      if (!next.includes(key)) next.push(key);
    }
    onChange(next);
  };
  return (
    <div className="assistant-picker" role="dialog" aria-label="Table structure context" ref={root}>
      <div className="assistant-picker-heading">
        <strong>{pinned.length > 0 ? `${counted(pinned.length, "table", "tables")} pinned` : `Auto · ${counted(tables.length, "table", "tables")}`}</strong>
        <button type="button" onClick={() => onChange([])}>
          Auto (reset)
        </button>
        <button type="button" onClick={selectShown}>
          Select shown
        </button>
      </div>
      {tables.length === 0 ? (
        <p className="assistant-muted">
          No cached tables loaded for {sourceName} yet. Schema structures are still read automatically when you send a message, or connect to browse
          and pin tables.
        </p>
      ) : (
        <>
          <input
            type="search"
            placeholder="Filter tables or columns…"
            aria-label="Filter tables or columns"
            value={filter}
            onChange={(event) => setFilter(event.target.value)}
          />
          <div className="assistant-picker-list">
            {shown.length === 0 && <p className="assistant-muted">No tables or columns match “{filter}”.</p>}
            {shown.map((table) => {
              const key = pinKey(table);
              const checked = set.has(key);
              return (
                <label key={key} className="assistant-picker-row" title={columnTooltip(table)}>
                  <input type="checkbox" checked={checked} disabled={!checked && full} onChange={() => toggle(key)} />
                  <span className="assistant-option-label">
                    {table.schema}.{table.name}
                  </span>
                  <span className="assistant-muted">{counted(table.columns.length, "col")}</span>
                  <span className="assistant-picker-columns">{columnSummary(table)}</span>
                </label>
              );
            })}
          </div>
          <p className="assistant-muted">
            {pinned.length > 0
              ? "Only pinned table structures (DDL, keys, FKs) are sent. Clear to return to automatic selection."
              : `Auto includes all table structures from ${sourceName} that fit the context budget.`}
          </p>
        </>
      )}
    </div>
  );
}
