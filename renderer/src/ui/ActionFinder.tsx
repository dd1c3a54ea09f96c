import { Search, X } from "lucide-react";
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { useModalFocus } from "./modalFocus";
import { finderActions, highlightedAction, matchActions, stepHighlight } from "./actionList";
import type { MenuGroup } from "./menuEntry";

/** The searchable list of every menu action. */
export function ActionFinder({ groups, onRun, onClose }: { groups: readonly MenuGroup[]; onRun(id: string): void; onClose(): void }) {
  const [query, setQuery] = useState("");
  const [n, setN] = useState(0);
  const field = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const ref = useModalFocus<HTMLElement>(true, { onEscape: onClose, initialFocus: "input" });
  const actions = useMemo(() => finderActions(groups), [groups]);
  const matches = useMemo(() => matchActions(actions, query), [actions, query]);
  const highlighted = highlightedAction(matches, n);

  useEffect(() => {
    if (!highlighted) return;
    list.current?.querySelector(`#${CSS.escape(`action-option-${highlighted.id}`)}`)?.scrollIntoView({ block: "nearest" });
  }, [highlighted]);

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      setN((current) => stepHighlight(matches, current, event.key === "ArrowDown" ? 1 : -1));
    } else if (event.key === "Enter") {
      event.preventDefault();
      if (highlighted) onRun(highlighted.id);
    }
  };

  return (
    <div className="modal-backdrop action-backdrop" onPointerDown={(event) => event.target === event.currentTarget && onClose()}>
      <section ref={ref} className="find-action-popup" role="dialog" aria-modal="true" aria-label="Find Action" tabIndex={-1}>
        <div className="find-action-search">
          <Search size={14} aria-hidden />
          <input
            ref={field}
            type="text"
            aria-label="Search actions"
            placeholder="Type an action or menu name"
            autoComplete="off"
            spellCheck={false}
            role="combobox"
            aria-expanded="true"
            aria-controls="available-actions"
            aria-activedescendant={highlighted ? `action-option-${highlighted.id}` : undefined}
            value={query}
            onChange={(event) => {
              setQuery(event.target.value);
              setN(0);
            }}
            onKeyDown={onKeyDown}
          />
          <button type="button" className="icon-button" aria-label="Close Find Action" onClick={onClose}>
            <X size={14} aria-hidden />
          </button>
        </div>
        {matches.length === 0 ? (
          <div className="empty-state find-action-empty">
            <h3>No matching actions</h3>
            <p>Try an action like Run, Format, or Data Sources.</p>
            <button
              type="button"
              className="subtle-button"
              onClick={() => {
                setQuery("");
                setN(0);
                field.current?.focus();
              }}
            >
              Clear search
            </button>
          </div>
        ) : (
          <div ref={list} id="available-actions" role="listbox" aria-label="Available actions" className="find-action-list">
            {matches.map((action) => (
              <div
                key={action.id}
                id={`action-option-${action.id}`}
                role="option"
                aria-selected={highlighted?.id === action.id}
                aria-disabled={action.disabled}
                className={highlighted?.id === action.id ? "find-action-option highlighted" : "find-action-option"}
                onPointerDown={(event) => event.preventDefault()}
                onClick={() => !action.disabled && onRun(action.id)}
              >
                <span className="find-action-label">{action.label}</span>
                <span className="find-action-path">{action.path}</span>
                {action.shortcut && <kbd>{action.shortcut}</kbd>}
              </div>
            ))}
          </div>
        )}
        <footer className="find-action-footer">
          <span>
            {matches.length} {matches.length === 1 ? "action" : "actions"}
          </span>
          <span className="key-hints">
            <kbd>↑ ↓</kbd> Navigate <kbd>↵</kbd> Run <kbd>esc</kbd> Close
          </span>
        </footer>
      </section>
    </div>
  );
}
