// The strip of a console's result tabs: Output first, then one tab per visible result.
import { Pin, X } from "lucide-react";
import { useRef, type KeyboardEvent, type MouseEvent } from "react";
import { TableIcon } from "../icons/icons";
import type { StatementResult } from "../records/queryResult";
import { counted, localeDigits } from "../text/plural";

export interface ResultTabItem {
  statement: StatementResult;
  index: number;
}

export interface ResultTabStripProps {
  consoleId: string;
  items: readonly ResultTabItem[];
  titles: Record<number, string>;
  pinned: readonly number[];
  resultIds: Record<number, string>;
  /** Selected result index; null (or one that is not shown) is the Output tab. */
  selected: number | null;
  busy: boolean;
  onSelect(index: number | null): void;
  onClose(index: number): void;
  onContextMenu(x: number, y: number, index: number): void;
}

export function resultTabId(consoleId: string, index: number | null): string {
  return index === null ? `result-tab-${consoleId}-output` : `result-tab-${consoleId}-${index}`;
}

export function ResultTabStrip(props: ResultTabStripProps) {
  const { consoleId, items, titles, pinned, resultIds, busy, onSelect, onClose, onContextMenu } = props;
  const strip = useRef<HTMLDivElement>(null);
  const selected = items.some((item) => item.index === props.selected) ? props.selected : null;
  const order: (number | null)[] = [null, ...items.map((item) => item.index)];

  const move = (to: number | null) => {
    onSelect(to);
    requestAnimationFrame(() => document.getElementById(resultTabId(consoleId, to))?.focus());
  };

  const onKeyDown = (event: KeyboardEvent<HTMLElement>, index: number | null) => {
    if (event.altKey || event.metaKey || event.ctrlKey) return;
    const at = order.indexOf(index);
    let to: number | null | undefined;
    if (event.key === "ArrowRight") to = order[(at + 1) % order.length];
    else if (event.key === "ArrowLeft") to = order[(at - 1 + order.length) % order.length];
    else if (event.key === "Home") to = order[0];
    else if (event.key === "End") to = order[order.length - 1];
    else if (index !== null && (event.key === "ContextMenu" || (event.key === "F10" && event.shiftKey))) {
      event.preventDefault();
      const box = event.currentTarget.getBoundingClientRect();
      onContextMenu(box.left + 10, box.bottom, index);
      return;
    }
    if (to === undefined) return;
    event.preventDefault();
    move(to);
  };

  const panel = (index: number | null) => (index === null ? `query-output-${consoleId}` : `query-result-${consoleId}`);

  return (
    <div ref={strip} className="result-tabs" role="tablist" aria-label="Query results">
      <button
        type="button"
        role="tab"
        id={resultTabId(consoleId, null)}
        className={selected === null ? "result-tab active" : "result-tab"}
        aria-selected={selected === null}
        aria-controls={panel(null)}
        tabIndex={selected === null ? 0 : -1}
        onClick={() => onSelect(null)}
        onKeyDown={(event) => onKeyDown(event, null)}
      >
        Output
      </button>
      {items.map(({ statement, index }) => {
        const title = titles[index] ?? `Result ${index + 1}`;
        const isPinned = pinned.includes(index);
        const active = selected === index;
        const onMouseDown = (event: MouseEvent) => {
          if (event.button === 1) {
            event.preventDefault();
            if (!busy) onClose(index);
          }
        };
        return (
          <div
            key={resultIds[index] ?? index}
            className={active ? "result-tab-item active" : "result-tab-item"}
            title={`${title} · ${counted(statement.rowCount, "row", "rows", localeDigits)}`}
            onMouseDown={onMouseDown}
            onContextMenu={(event) => {
              event.preventDefault();
              document.getElementById(resultTabId(consoleId, index))?.focus();
              onContextMenu(event.clientX, event.clientY, index);
            }}
          >
            <button
              type="button"
              role="tab"
              id={resultTabId(consoleId, index)}
              className={active ? "result-tab active" : "result-tab"}
              aria-selected={active}
              aria-controls={panel(index)}
              aria-label={title}
              tabIndex={active ? 0 : -1}
              onClick={() => onSelect(index)}
              onKeyDown={(event) => onKeyDown(event, index)}
            >
              {isPinned ? <Pin size={12} aria-label="Pinned result" /> : <TableIcon aria-hidden />}
              <span className="result-tab-title">{title}</span>
            </button>
            <button
              type="button"
              className="result-tab-close icon-button"
              aria-label={`Close result ${title}`}
              title="Close (Ctrl+W)"
              tabIndex={-1}
              disabled={busy}
              onClick={() => onClose(index)}
            >
              <X size={11} aria-hidden />
            </button>
          </div>
        );
      })}
    </div>
  );
}
