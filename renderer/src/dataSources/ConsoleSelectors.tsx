// The console tab's data-source and schema selectors in the editor toolbar.

import { Check, ChevronDown } from "lucide-react";
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { announceMenuOpen, newMenuInstanceId, onOtherMenuOpen, onOutsidePress, suppressContextMenu } from "../ui/menus/oneOpenMenu";
import { DatabaseIcon, SchemaIcon } from "../icons/icons";
import type { ImportedSource } from "../records/sourceRecords";
import { SCHEMA_MENU, SOURCE_MENU, matchingSources, placeSelectorMenu, searchPathText, sourceChoiceTitle, type MenuPlacement } from "./selectorModel";
import { SourceBadge, endpointText } from "./SourceBadge";
import "../styles/dataSources.css";

export interface ConsoleSelectorsProps {
  sources: readonly ImportedSource[];
  selectedId: string | null;
  schemaName: string | null;
  schemaNames: readonly string[];
  /** The console connection's read-only flag; it overrides the data source's for the badge. */
  readOnly?: boolean;
  connected: boolean;
  disabled: boolean;
  menuOpen: boolean;
  /** Opens or closes the data-source menu; closing it without a choice drops a run that waited for one. */
  setMenuOpen(open: boolean): void;
  /** A data source was chosen: the menu closes with it. */
  onSelect(id: string | null): void;
  onSchema(name: string | null): void;
  /** "Data Sources…": the menu closes and the dialog opens; a waiting run waits on in the dialog. */
  onManage(): void;
}

function usePlacement(open: boolean, trigger: () => HTMLElement | null, size: { width: number; height: number }) {
  const [placement, setPlacement] = useState<MenuPlacement | null>(null);
  useLayoutEffect(() => {
    if (!open) return;
    const place = () => {
      const element = trigger();
      if (element) setPlacement(placeSelectorMenu(element.getBoundingClientRect(), size, { width: window.innerWidth, height: window.innerHeight }));
    };
    place();
    window.addEventListener("resize", place);
    window.addEventListener("scroll", place, true);
    return () => {
      window.removeEventListener("resize", place);
      window.removeEventListener("scroll", place, true);
    };
  }, [open, trigger, size]);
  return placement;
}

function Popup({ placement, className, label, children, onKeyDown, popupRef }: {
  placement: MenuPlacement | null;
  className: string;
  label: string;
  children: ReactNode;
  onKeyDown(event: KeyboardEvent<HTMLDivElement>): void;
  popupRef: (element: HTMLDivElement | null) => void;
}) {
  if (!placement) return null;
  return createPortal(
    <div
      ref={popupRef}
      className={`menu-popup ${className}`}
      role="menu"
      aria-label={label}
      style={{ left: placement.left, top: placement.top, width: placement.width, maxHeight: placement.height }}
      onKeyDown={onKeyDown}
      onContextMenu={suppressContextMenu}
    >
      {children}
    </div>,
    document.body,
  );
}

export function ConsoleSelectors(props: ConsoleSelectorsProps) {
  const { sources, selectedId, schemaName, connected, disabled, menuOpen, setMenuOpen } = props;
  const selected = sources.find((source) => source.id === selectedId) ?? null;
  const [schemaOpen, setSchemaOpen] = useState(false);
  const [query, setQuery] = useState("");
  const [highlight, setHighlight] = useState(0);
  const sourceTrigger = useRef<HTMLButtonElement>(null);
  const schemaTrigger = useRef<HTMLButtonElement>(null);
  const sourcePopup = useRef<HTMLDivElement | null>(null);
  const schemaPopup = useRef<HTMLDivElement | null>(null);
  const root = useRef<HTMLDivElement>(null);
  const search = useRef<HTMLInputElement>(null);
  const pointer = useRef<{ x: number; y: number } | null>(null);
  const sourceMenuId = useMemo(newMenuInstanceId, []);
  const schemaMenuId = useMemo(newMenuInstanceId, []);
  const sourcePlacement = usePlacement(menuOpen, useMemo(() => () => sourceTrigger.current, []), SOURCE_MENU);
  const schemaPlacement = usePlacement(schemaOpen, useMemo(() => () => schemaTrigger.current, []), SCHEMA_MENU);
  const matches = matchingSources(sources, query);
  // Only a menu that is open is closed: closing the data-source menu drops a run that waited for a choice.
  const closeAll = () => {
    if (menuOpen) setMenuOpen(false);
    setSchemaOpen(false);
  };

  useEffect(() => {
    if (disabled) closeAll();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [disabled]);

  useEffect(() => {
    if (!menuOpen) return;
    setQuery("");
    setHighlight(0);
    requestAnimationFrame(() => search.current?.focus());
    announceMenuOpen(sourceMenuId);
    const removeOther = onOtherMenuOpen(sourceMenuId, () => setMenuOpen(false));
    const removeOutside = onOutsidePress(() => [root.current, sourcePopup.current, schemaPopup.current], closeAll);
    return () => {
      removeOther();
      removeOutside();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [menuOpen]);

  useEffect(() => {
    if (!schemaOpen) return;
    requestAnimationFrame(() => schemaPopup.current?.querySelector<HTMLButtonElement>("button")?.focus());
    announceMenuOpen(schemaMenuId);
    const removeOther = onOtherMenuOpen(schemaMenuId, () => setSchemaOpen(false));
    const removeOutside = onOutsidePress(() => [root.current, sourcePopup.current, schemaPopup.current], closeAll);
    return () => {
      removeOther();
      removeOutside();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [schemaOpen]);

  useEffect(() => {
    sourcePopup.current?.querySelector<HTMLElement>(".source-choice.highlighted")?.scrollIntoView({ block: "nearest" });
  }, [highlight]);

  // A choice closes the menu through onSelect: a run waiting for a data source goes on with the choice.
  const choose = (id: string | null) => {
    setSchemaOpen(false);
    props.onSelect(id);
    sourceTrigger.current?.focus();
  };

  const moveHighlight = (step: number) => {
    if (matches.length === 0) return;
    const next = (highlight + step + matches.length) % matches.length;
    setHighlight(next);
    if (document.activeElement?.classList.contains("source-choice")) {
      sourcePopup.current?.querySelectorAll<HTMLElement>(".source-choice")[next]?.focus();
    }
  };

  const onSourceKey = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      moveHighlight(event.key === "ArrowDown" ? 1 : -1);
    } else if (event.key === "Enter" && event.target === search.current) {
      event.preventDefault();
      if (matches[highlight]) choose(matches[highlight].id);
    } else if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      setMenuOpen(false);
      sourceTrigger.current?.focus();
    }
  };

  const onSchemaKey = (event: KeyboardEvent<HTMLDivElement>) => {
    const buttons = Array.from(schemaPopup.current?.querySelectorAll<HTMLButtonElement>("button") ?? []);
    const index = buttons.indexOf(document.activeElement as HTMLButtonElement);
    const go = (next: number) => {
      event.preventDefault();
      buttons[(next + buttons.length) % buttons.length]?.focus();
    };
    if (event.key === "ArrowDown") go(index + 1);
    else if (event.key === "ArrowUp") go(index - 1);
    else if (event.key === "Home") go(0);
    else if (event.key === "End") go(buttons.length - 1);
    else if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      setSchemaOpen(false);
      schemaTrigger.current?.focus();
    }
  };

  const summary = selected
    ? `${selected.config.name} · ${endpointText(selected.config)}/${selected.config.database}`
    : "Choose data source";
  const pathText = searchPathText(selected?.config);
  const configuredPath = selected?.config.searchPath?.trim() ? selected.config.searchPath : null;

  return (
    <div className="console-selectors" ref={root}>
      <button
        ref={sourceTrigger}
        type="button"
        className={connected ? "session-badge online" : "session-badge"}
        aria-label="Choose data source"
        aria-haspopup="menu"
        aria-expanded={menuOpen}
        aria-description={summary}
        title={summary}
        disabled={disabled}
        onClick={() => {
          setSchemaOpen(false);
          setMenuOpen(!menuOpen);
        }}
      >
        <span className="connection-dot" aria-hidden />
        <span className="session-badge-text">
          <span className="session-badge-name">{selected?.config.name ?? "No data source"}</span>
          {selected && <span className="session-badge-database">{selected.config.database}</span>}
        </span>
        {selected && <SourceBadge config={selected.config} readOnly={connected ? props.readOnly : undefined} compact />}
        <ChevronDown size={12} aria-hidden />
      </button>
      {selected && (
        <button
          ref={schemaTrigger}
          type="button"
          className="schema-selector-trigger"
          aria-label="Choose schema"
          aria-haspopup="menu"
          aria-expanded={schemaOpen}
          title={schemaName ?? pathText}
          disabled={disabled}
          onClick={() => {
            if (menuOpen) setMenuOpen(false);
            setSchemaOpen(!schemaOpen);
          }}
        >
          <SchemaIcon size={12} aria-hidden />
          <span className="session-badge-text">
            <span className="session-badge-name">{schemaName ?? configuredPath ?? "Default"}</span>
            <span className="session-badge-database">{schemaName ? "Schema" : "Search path"}</span>
          </span>
          <ChevronDown size={12} aria-hidden />
        </button>
      )}
      {menuOpen && (
        <Popup
          placement={sourcePlacement}
          className="source-popup"
          label="Data source selector"
          onKeyDown={onSourceKey}
          popupRef={(element) => {
            sourcePopup.current = element;
          }}
        >
          <input
            ref={search}
            type="search"
            aria-label="Search data sources"
            placeholder="Name, database, host or user"
            value={query}
            onChange={(event) => {
              setQuery(event.target.value);
              setHighlight(0);
            }}
          />
          <div className="source-choices">
            {matches.length === 0 ? (
              <p className="note" role="status">
                No matching data sources.
              </p>
            ) : (
              matches.map((source, index) => {
                const { config } = source;
                return (
                  <button
                    key={source.id}
                    type="button"
                    role="menuitemcheckbox"
                    aria-checked={source.id === selectedId}
                    className={index === highlight ? "source-choice highlighted" : "source-choice"}
                    title={sourceChoiceTitle(config)}
                    onPointerMove={(event) => {
                      const last = pointer.current;
                      if (last && last.x === event.clientX && last.y === event.clientY) return;
                      pointer.current = { x: event.clientX, y: event.clientY };
                      setHighlight(index);
                    }}
                    onClick={() => choose(source.id)}
                  >
                    <DatabaseIcon size={14} aria-hidden />
                    <span className="source-choice-text">
                      <span className="source-choice-name">
                        {config.name}
                        <SourceBadge config={config} />
                      </span>
                      <span className="note">
                        {config.database} · {endpointText(config)}
                        {config.ssh?.enabled && <span className="ssh-marker"> SSH</span>}
                      </span>
                    </span>
                    {source.id === selectedId && <Check size={14} aria-hidden />}
                  </button>
                );
              })
            )}
          </div>
          <div className="menu-separator" role="separator" />
          <button type="button" role="menuitem" className="menu-entry" onClick={() => choose(null)}>
            No data source
          </button>
          <button
            type="button"
            role="menuitem"
            className="menu-entry"
            onClick={() => props.onManage()}
          >
            Data Sources…
          </button>
        </Popup>
      )}
      {schemaOpen && selected && (
        <Popup
          placement={schemaPlacement}
          className="schema-popup"
          label="Schema selector"
          onKeyDown={onSchemaKey}
          popupRef={(element) => {
            schemaPopup.current = element;
          }}
        >
          {[null, ...props.schemaNames].map((name) => (
            <button
              key={name ?? "\u0000default"}
              type="button"
              role="menuitemcheckbox"
              aria-checked={name === schemaName}
              className="menu-entry"
              title={name === null ? pathText : undefined}
              onClick={() => {
                setSchemaOpen(false);
                props.onSchema(name);
                schemaTrigger.current?.focus();
              }}
            >
              {name ?? "Connection default"}
              {name === schemaName && <Check size={13} aria-hidden />}
            </button>
          ))}
        </Popup>
      )}
    </div>
  );
}
