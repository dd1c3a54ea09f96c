// The symbol popup: Quick Documentation of a symbol, or the choice among several for Go to Declaration and Find Usages.
import { SquareFunction, Shapes, X } from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { useModalFocus } from "../ui/modalFocus";
import { ColumnIcon, PrimaryKeyIcon, TableIcon } from "../icons/icons";
import type { SchemaInfo } from "../sql/catalog";
import type { SqlSymbol } from "../sql/symbolRecords";
import {
  routineSignature,
  symbolChoiceDetail,
  symbolDisplayName,
  symbolForeignKeys,
  symbolPopupTitle,
  symbolProperties,
  type SymbolPopupMode,
} from "./popupText";
import "../styles/navigation.css";

export function SymbolIcon({ symbol }: { symbol: SqlSymbol }) {
  if (symbol.kind === "column") return symbol.columnInfo?.primaryKey ? <PrimaryKeyIcon size={14} aria-hidden /> : <ColumnIcon size={14} aria-hidden />;
  if (symbol.kind === "routine") return <SquareFunction size={14} aria-hidden />;
  if (symbol.kind === "type") return <Shapes size={14} aria-hidden />;
  return <TableIcon size={14} aria-hidden />;
}

function Documentation({ symbol, catalog }: { symbol: SqlSymbol; catalog: SchemaInfo | null }) {
  const keys = symbolForeignKeys(symbol, catalog);
  const signature = routineSignature(symbol);
  const table = symbol.kind === "table" ? symbol.tableInfo : undefined;
  return (
    <>
      <h3 className="sql-symbol-name">
        <SymbolIcon symbol={symbol} /> {symbolDisplayName(symbol)}
      </h3>
      {symbol.detail && <p className="note">{symbol.detail}</p>}
      <dl className="sql-symbol-properties">
        {symbolProperties(symbol).map(([label, value]) => (
          <div key={label}>
            <dt>{label}</dt>
            <dd>{value}</dd>
          </div>
        ))}
      </dl>
      {signature && <p className="sql-symbol-signature" aria-label="Routine signature"><code>{signature}</code></p>}
      {table && (
        <table className="sql-symbol-columns" aria-label={`Columns of ${table.schema}.${table.name}`}>
          <thead>
            <tr><th>Name</th><th>Type</th><th>Nullable</th><th>Key</th></tr>
          </thead>
          <tbody>
            {table.columns.map((column) => (
              <tr key={column.name}>
                <td>{column.name}</td>
                <td>{column.dataType}</td>
                <td>{column.nullable ? "Yes" : "No"}</td>
                <td>{column.primaryKey ? "Primary key" : ""}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {symbol.kind === "type" && symbol.typeInfo?.kind === "enum" && (
        <div className="sql-symbol-section">
          <h4>Enum values</h4>
          <p>{(symbol.typeInfo.values ?? []).join(", ")}</p>
        </div>
      )}
      {keys.length > 0 && (
        <div className="sql-symbol-section">
          <h4>Foreign keys</h4>
          <ul>{keys.map((key) => <li key={key}>{key}</li>)}</ul>
        </div>
      )}
      {symbol.range && <p className="note">Defined in this SQL console.</p>}
    </>
  );
}

export function SymbolPopup({ symbols, mode, catalog, onChoose, onClose }: {
  symbols: readonly SqlSymbol[];
  mode: SymbolPopupMode;
  catalog: SchemaInfo | null;
  onChoose(symbol: SqlSymbol): void;
  onClose(): void;
}) {
  const [highlighted, setHighlighted] = useState(0);
  const multiple = symbols.length > 1;
  const focusRef = useModalFocus<HTMLElement>(true, {
    onEscape: onClose,
    initialFocus: multiple ? ".sql-symbol-option.highlighted" : ".sql-symbol-documentation",
  });
  const popup = useRef<HTMLElement | null>(null);
  const list = useRef<HTMLDivElement>(null);
  const symbol = symbols[Math.min(highlighted, symbols.length - 1)];
  const title = symbolPopupTitle(mode);

  useEffect(() => {
    list.current?.querySelector<HTMLElement>(".sql-symbol-option.highlighted")?.scrollIntoView({ block: "nearest" });
  }, [highlighted]);

  if (!symbol) return null;
  const choose = (index: number) => {
    if (mode === "documentation") {
      setHighlighted(index);
      return;
    }
    onChoose(symbols[index]);
  };
  const onListKey = (event: KeyboardEvent) => {
    const last = symbols.length - 1;
    const move: Record<string, number> = { ArrowUp: Math.max(0, highlighted - 1), ArrowDown: Math.min(last, highlighted + 1), Home: 0, End: last };
    if (event.key in move) {
      event.preventDefault();
      setHighlighted(move[event.key]);
      requestAnimationFrame(() => list.current?.querySelector<HTMLElement>(".sql-symbol-option.highlighted")?.focus());
    } else if (event.key === "Enter") {
      event.preventDefault();
      if (mode === "documentation") popup.current?.querySelector<HTMLElement>(".sql-symbol-documentation")?.focus();
      else onChoose(symbols[highlighted]);
    }
  };

  return (
    <div className="sql-symbol-backdrop" onMouseDown={(event) => event.target === event.currentTarget && onClose()}>
      <section
        ref={(element) => {
          focusRef(element);
          popup.current = element;
        }}
        className={`sql-symbol-popup${multiple ? " sql-symbol-multiple" : ""}`}
        role="dialog"
        aria-modal="true"
        aria-label={title}
        tabIndex={-1}
      >
        <header className="sql-symbol-header">
          <h2>{title}</h2>
          <button type="button" className="icon-button" aria-label="Close SQL symbol popup" onClick={onClose}>
            <X size={14} aria-hidden />
          </button>
        </header>
        <div className="sql-symbol-body">
          {multiple && (
            <div ref={list} className="sql-symbol-list" role="listbox" aria-label="SQL symbols" onKeyDown={onListKey}>
              {symbols.map((entry, index) => (
                <div
                  key={`${entry.id}:${index}`}
                  role="option"
                  aria-selected={index === highlighted}
                  tabIndex={index === highlighted ? 0 : -1}
                  className={`sql-symbol-option${index === highlighted ? " highlighted" : ""}`}
                  title={symbolDisplayName(entry)}
                  onClick={() => choose(index)}
                >
                  <SymbolIcon symbol={entry} />
                  <span className="sql-symbol-option-name">{symbolDisplayName(entry)}</span>
                  <span className="sql-symbol-option-detail">{symbolChoiceDetail(entry)}</span>
                </div>
              ))}
            </div>
          )}
          <div className="sql-symbol-documentation" tabIndex={0} aria-label="Symbol documentation">
            <Documentation symbol={symbol} catalog={catalog} />
          </div>
        </div>
        <footer className="sql-symbol-footer">
          <span className="note">{symbol.range ? "SQL declaration" : "Database metadata"}</span>
          <button type="button" className="primary-button" onClick={() => onChoose(symbol)}>
            {mode === "usages" ? "Find Usages" : "Go to Declaration"}
          </button>
          <button type="button" className="subtle-button" onClick={onClose}>
            Close
          </button>
        </footer>
      </section>
    </div>
  );
}
