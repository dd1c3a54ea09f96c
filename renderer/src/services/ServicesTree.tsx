// The Services tree: consoles that ran, grouped by data source, with search and keyboard navigation; and its Activity view.
import { ChevronDown, ChevronRight, ChevronsDownUp, ChevronsUpDown, Plus, Search, Square } from "lucide-react";
import { useEffect, useMemo, useRef, useState, useSyncExternalStore, type KeyboardEvent } from "react";
import { DatabaseIcon, QueryConsoleIcon } from "../icons/icons";
import type { ActivityRegistry } from "../jobs/activityRegistry";
import { ActivityList } from "./ActivityList";
import { allServiceKeys, durationText, serviceRows, type ServiceEntry, type ServiceRow } from "./servicesModel";

export interface ServicesTreeProps {
  entries: readonly ServiceEntry[];
  activeTabId: string | null;
  queryRunning: boolean;
  registry: ActivityRegistry | null;
  /** Rises each time something asks for the Activity view. */
  activityViewRequest: number;
  onSelectConsole(tabId: string): void;
  onStop(): void;
  onNewConsole(): void;
}

export function ServicesTree(props: ServicesTreeProps) {
  const { entries, activeTabId, registry } = props;
  const [view, setView] = useState<"queries" | "activity">("queries");
  const [expanded, setExpanded] = useState<Set<string>>(() => new Set(["database"]));
  const [searching, setSearching] = useState(false);
  const [search, setSearch] = useState("");
  const [focused, setFocused] = useState("database");
  const tree = useRef<HTMLDivElement>(null);
  const jobs = useSyncExternalStore(registry?.subscribe ?? noSubscribe, registry?.getSnapshot ?? noJobs);
  const activeJobs = jobs.filter((job) => job.state === "running" || job.state === "canceling").length;

  const seenRequest = useRef(props.activityViewRequest);
  useEffect(() => {
    if (props.activityViewRequest !== seenRequest.current) {
      seenRequest.current = props.activityViewRequest;
      setView("activity");
    }
  }, [props.activityViewRequest]);

  // New data sources open as they appear.
  const knownKeys = useRef(new Set<string>());
  useEffect(() => {
    const fresh = allServiceKeys(entries).filter((key) => !knownKeys.current.has(key));
    if (fresh.length === 0) return;
    fresh.forEach((key) => knownKeys.current.add(key));
    setExpanded((current) => new Set([...current, ...fresh]));
  }, [entries]);

  const rows = useMemo(() => serviceRows(entries, expanded, search), [entries, expanded, search]);
  const focusKey = rows.some((row) => row.key === focused) ? focused : "database";

  const focusRow = (key: string) => {
    setFocused(key);
    requestAnimationFrame(() => tree.current?.querySelector<HTMLElement>(`[data-key="${CSS.escape(key)}"]`)?.focus());
  };
  const toggle = (key: string, open: boolean) =>
    setExpanded((current) => {
      const next = new Set(current);
      if (open) next.add(key);
      else next.delete(key);
      return next;
    });

  const onKeyDown = (event: KeyboardEvent, row: ServiceRow, index: number) => {
    const keyOf = (i: number) => rows[Math.max(0, Math.min(rows.length - 1, i))].key;
    switch (event.key) {
      case "ArrowDown":
        focusRow(keyOf(index + 1));
        break;
      case "ArrowUp":
        focusRow(keyOf(index - 1));
        break;
      case "Home":
        focusRow(keyOf(0));
        break;
      case "End":
        focusRow(keyOf(rows.length - 1));
        break;
      case "ArrowLeft":
        if (row.kind === "console") {
          const parent = rows.slice(0, index).reverse().find((r) => r.kind === "source");
          if (parent) {
            toggle(parent.key, false);
            focusRow(parent.key);
          }
        } else toggle(row.key, false);
        break;
      case "ArrowRight":
        if (row.kind !== "console") toggle(row.key, true);
        break;
      case "Enter":
      case " ":
        if (row.kind === "console") props.onSelectConsole(row.entry.id);
        else toggle(row.key, !expanded.has(row.key));
        break;
      default:
        return;
    }
    event.preventDefault();
  };

  return (
    <>
      {registry && (
        <div className="services-view-switch" role="group" aria-label="Services view">
          <button type="button" aria-pressed={view === "queries"} onClick={() => setView("queries")}>
            Queries
          </button>
          <button type="button" aria-pressed={view === "activity"} onClick={() => setView("activity")}>
            Activity{activeJobs > 0 ? ` ${activeJobs}` : ""}
          </button>
        </div>
      )}
      {view === "activity" && registry ? (
        <ActivityList registry={registry} />
      ) : (
        <>
          <div className="services-toolbar" role="toolbar" aria-label="Services actions">
            <button type="button" className="icon-button" aria-label="Stop query" disabled={!props.queryRunning} onClick={props.onStop}>
              <Square size={12} aria-hidden />
            </button>
            <button type="button" className="icon-button" aria-label="New service console" title="New Query Console" onClick={props.onNewConsole}>
              <Plus size={13} aria-hidden />
            </button>
            <button
              type="button"
              className="icon-button"
              aria-label="Find service"
              aria-pressed={searching}
              onClick={() => {
                setSearching(!searching);
                setSearch("");
              }}
            >
              <Search size={13} aria-hidden />
            </button>
            <button type="button" className="icon-button" aria-label="Expand all services" title="Expand All" onClick={() => setExpanded(new Set(allServiceKeys(entries)))}>
              <ChevronsUpDown size={13} aria-hidden />
            </button>
            <button type="button" className="icon-button" aria-label="Collapse all services" title="Collapse All" onClick={() => setExpanded(new Set())}>
              <ChevronsDownUp size={13} aria-hidden />
            </button>
          </div>
          {searching && (
            <input
              className="services-search"
              aria-label="Search services"
              autoFocus
              value={search}
              onChange={(event) => setSearch(event.target.value)}
              onKeyDown={(event) => {
                if (event.key !== "Escape") return;
                event.preventDefault();
                event.stopPropagation();
                setSearch("");
                setSearching(false);
                focusRow(rows[0].key);
              }}
            />
          )}
          <div ref={tree} role="tree" aria-label="Query sessions" className="services-tree">
            {rows.map((row, index) => {
              const common = {
                role: "treeitem",
                "data-key": row.key,
                "aria-level": row.level,
                tabIndex: row.key === focusKey ? 0 : -1,
                onKeyDown: (event: KeyboardEvent) => onKeyDown(event, row, index),
                onFocus: () => setFocused(row.key),
              } as const;
              if (row.kind === "console") {
                const { entry } = row;
                const state = entry.running ? "running" : entry.error ? "error" : "complete";
                return (
                  <div
                    key={row.key}
                    {...common}
                    className="services-row console-row"
                    aria-selected={entry.id === activeTabId}
                    aria-label={`Session ${entry.name}`}
                    title={`${entry.name} — ${entry.sourceName}`}
                    data-state={state}
                    onClick={() => props.onSelectConsole(entry.id)}
                  >
                    <QueryConsoleIcon aria-hidden />
                    <span className="services-name">{entry.name}</span>
                    <span className="services-state">{entry.running ? "Running" : entry.error ? "Error" : entry.duration !== null ? durationText(entry.duration) : ""}</span>
                  </div>
                );
              }
              const open = search.trim() !== "" || expanded.has(row.key);
              return (
                <div key={row.key} {...common} className="services-row" aria-expanded={open} onClick={() => toggle(row.key, !open)}>
                  {open ? <ChevronDown size={12} aria-hidden /> : <ChevronRight size={12} aria-hidden />}
                  {row.kind === "database" && <DatabaseIcon aria-hidden />}
                  <span className="services-name">{row.label}</span>
                  {row.kind === "source" && <span className="services-count">{row.count}</span>}
                </div>
              );
            })}
            {entries.length === 0 && expanded.has("database") && <p className="empty-state">Executed query consoles appear here.</p>}
            {entries.length > 0 && search.trim() !== "" && rows.length === 1 && <p className="empty-state">No matching sessions.</p>}
          </div>
        </>
      )}
    </>
  );
}

const noSubscribe = () => () => undefined;
const noJobs = () => [] as const;
