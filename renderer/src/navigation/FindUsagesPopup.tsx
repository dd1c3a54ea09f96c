// The Find Usages popup: usages in the project's SQL documents and the dependants PostgreSQL reports.
import { X } from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { useModalFocus } from "../ui/modalFocus";
import type { SqlUsage, UsageSearchResult } from "../sql/usages";
import { counted } from "../text/plural";
import { folderCount, usageFooter, usageSummary } from "./popupText";
import "../styles/navigation.css";
import type { CatalogUsage, CatalogUsages } from "../records/navigationRecords";

export interface ProjectScan {
  loading: boolean;
  progress: number | null;
  error: string;
  warnings: string[];
  folders: string[];
  truncated: boolean;
}

export interface FindUsagesPopupProps {
  targetLabel: string;
  sourceLabel: string;
  /** Unopened project files are searched too (the symbol is not local). */
  projectWide: boolean;
  scan: ProjectScan;
  result: UsageSearchResult | null;
  navigating: boolean;
  /** Catalog dependants: shown while loading, after an answer or with an error. */
  catalog: CatalogUsages | null;
  catalogLoading: boolean;
  catalogError: string;
  /** A dependant's kind as shown; its record's kind when not given. */
  catalogKind?(entry: CatalogUsage): string;
  onUsage(usage: SqlUsage): void;
  onCatalogEntry(entry: CatalogUsage): void;
  onRefresh(): void;
  onAddFolder(): void;
  onClose(): void;
}

const usageKey = (usage: SqlUsage) => `${usage.documentId}\u0000${usage.from}\u0000${usage.to}`;

/** ArrowUp, ArrowDown, Home and End over a list of keys. */
function moveKey(keys: string[], current: string | null, key: string): string | null {
  if (keys.length === 0) return null;
  const index = current === null ? -1 : keys.indexOf(current);
  if (key === "Home") return keys[0];
  if (key === "End") return keys[keys.length - 1];
  if (key === "ArrowDown") return keys[Math.min(keys.length - 1, index + 1)];
  if (key === "ArrowUp") return keys[Math.max(0, index - 1)];
  return current;
}

export function FindUsagesPopup(props: FindUsagesPopupProps) {
  const { result, scan, navigating } = props;
  const focusRef = useModalFocus<HTMLElement>(true, { onEscape: props.onClose, initialFocus: ".find-usages-summary" });
  const popup = useRef<HTMLElement | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [selectedCatalog, setSelectedCatalog] = useState<string | null>(null);
  const usages = result?.usages ?? [];
  const usageKeys = usages.map(usageKey);
  const catalogKeys = (props.catalog?.entries ?? []).map((entry) => JSON.stringify(entry.target));
  const summaryFocused = useRef(false);

  // A new search resets the highlights.
  useEffect(() => {
    setSelected(null);
    setSelectedCatalog(null);
  }, [props.targetLabel]);
  // Usages that arrive while the summary has focus take it.
  useEffect(() => {
    if (usages.length === 0 || !summaryFocused.current) return;
    setSelected((current) => current ?? usageKeys[0]);
    requestAnimationFrame(() => popup.current?.querySelector<HTMLElement>(".find-usages-list [aria-selected='true']")?.focus());
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [usages.length]);

  const onUsagesKey = (event: KeyboardEvent) => {
    if (event.key === "Enter") {
      event.preventDefault();
      const usage = usages.find((entry) => usageKey(entry) === selected);
      if (usage && !navigating) props.onUsage(usage);
      return;
    }
    const next = moveKey(usageKeys, selected, event.key);
    if (next !== selected) {
      event.preventDefault();
      setSelected(next);
      requestAnimationFrame(() => popup.current?.querySelector<HTMLElement>(".find-usages-list [aria-selected='true']")?.focus());
    }
  };
  const onCatalogKey = (event: KeyboardEvent) => {
    const entries = props.catalog?.entries ?? [];
    if (event.key === "Enter") {
      event.preventDefault();
      const entry = entries.find((item) => JSON.stringify(item.target) === selectedCatalog);
      if (entry) props.onCatalogEntry(entry);
      return;
    }
    const next = moveKey(catalogKeys, selectedCatalog, event.key);
    if (next !== selectedCatalog) {
      event.preventDefault();
      setSelectedCatalog(next);
      requestAnimationFrame(() => popup.current?.querySelector<HTMLElement>(".find-usages-catalog [aria-selected='true']")?.focus());
    }
  };

  const showCatalog = props.catalog !== null || props.catalogLoading || props.catalogError !== "";
  const showDetails = scan.truncated || scan.warnings.length > 0 || (result?.warnings.length ?? 0) > 0;

  return (
    <div className="find-usages-backdrop" onMouseDown={(event) => event.target === event.currentTarget && props.onClose()}>
      <section ref={(element) => {
        focusRef(element);
        popup.current = element;
      }} className="find-usages-popup" role="dialog" aria-modal="true" aria-label="Find Usages" tabIndex={-1}>
        <header className="sql-symbol-header">
          <h2>Find Usages</h2>
          <button type="button" className="icon-button" aria-label="Close Find Usages" onClick={props.onClose}>
            <X size={14} aria-hidden />
          </button>
        </header>
        <div
          className="find-usages-summary"
          tabIndex={0}
          onFocus={() => (summaryFocused.current = true)}
          onBlur={() => (summaryFocused.current = false)}
        >
          <strong>{props.targetLabel}</strong>
          {result && <span> {usageSummary(result)}</span>}
          <p className="note">Current project SQL documents with the same data source. Local symbols stay in their defining document.</p>
        </div>
        {props.projectWide && (
          <div className="find-usages-project">
            <p className="note">
              Unopened SQL files use {props.sourceLabel || "the selected data source and schema"}. Explicitly bound files keep their own data source.
            </p>
            {scan.folders.length > 0 ? (
              <details>
                <summary>{folderCount(scan.folders.length)}</summary>
                <ul>{scan.folders.map((folder) => <li key={folder}>{folder}</li>)}</ul>
              </details>
            ) : (
              !scan.loading && <p className="note">Add a SQL folder in Files to search unopened project files.</p>
            )}
            <div className="find-usages-actions">
              <button type="button" className="subtle-button" disabled={navigating} onClick={props.onAddFolder}>Add SQL Folder…</button>
              <button type="button" className="subtle-button" disabled={navigating} onClick={props.onRefresh}>Refresh Find Usages</button>
            </div>
            {scan.loading && <p role="status">Searching project SQL files… {counted(scan.progress ?? result?.searchedDocuments ?? 0, "document")} searched.</p>}
            {navigating && <p role="status">Opening SQL reference…</p>}
            {scan.error && <p className="error-text" role="alert">{scan.error}</p>}
            {showDetails && (
              <details>
                <summary>Project search details</summary>
                {scan.truncated && <p>The project folder scan reached its file or size limit.</p>}
                <ul>{[...scan.warnings, ...(result?.warnings ?? [])].map((warning, index) => <li key={`${index}:${warning}`}>{warning}</li>)}</ul>
              </details>
            )}
          </div>
        )}
        {!props.projectWide && scan.loading && <p role="status">Searching SQL document…</p>}
        <div className="find-usages-results">
          {result?.unsupportedReason ? (
            <p className="note">{result.unsupportedReason}</p>
          ) : usages.length === 0 ? (
            <p className="note">No usages found in the searched SQL documents.</p>
          ) : (
            <div className="find-usages-list" role="listbox" aria-label="SQL usages" onKeyDown={onUsagesKey}>
              {usages.map((usage) => {
                const key = usageKey(usage);
                const isSelected = key === selected;
                return (
                  <div
                    key={key}
                    role="option"
                    aria-selected={isSelected}
                    tabIndex={isSelected || (selected === null && key === usageKeys[0]) ? 0 : -1}
                    className={`find-usages-entry${isSelected ? " selected" : ""}`}
                    onClick={() => {
                      setSelected(key);
                      if (!navigating) props.onUsage(usage);
                    }}
                  >
                    <span className="find-usages-document">{usage.path ?? usage.documentName}</span>
                    <span className="find-usages-position">
                      {usage.kind} · {usage.line}:{usage.column}
                      {usage.ambiguous ? " · Possible reference" : ""}
                    </span>
                    <code className="find-usages-line">{usage.lineText}</code>
                    <span className="note">{usage.detail}</span>
                  </div>
                );
              })}
            </div>
          )}
        </div>
        {showCatalog && (
          <section className="find-usages-catalog" aria-label="Database dependencies">
            <h3>Database dependencies</h3>
            <p className="note">Catalog dependencies reported by PostgreSQL; dynamic SQL and application references are outside this scope.</p>
            {props.catalogLoading && <p role="status">Loading database dependencies…</p>}
            {props.catalogError && <p className="error-text" role="alert">{props.catalogError}</p>}
            {props.catalog && props.catalog.entries.length === 0 && <p className="note">No database dependencies were reported.</p>}
            {props.catalog && props.catalog.entries.length > 0 && (
              <div role="listbox" aria-label="Catalog usages" onKeyDown={onCatalogKey}>
                {props.catalog.entries.map((entry, index) => {
                  const key = catalogKeys[index];
                  const isSelected = key === selectedCatalog;
                  return (
                    <div
                      key={key}
                      role="option"
                      aria-selected={isSelected}
                      tabIndex={isSelected || (selectedCatalog === null && index === 0) ? 0 : -1}
                      className={`find-usages-entry${isSelected ? " selected" : ""}`}
                      onClick={() => {
                        setSelectedCatalog(key);
                        props.onCatalogEntry(entry);
                      }}
                    >
                      <span className="find-usages-document">{entry.label}</span>
                      <span className="note">{props.catalogKind?.(entry) ?? entry.kind} · {entry.description}</span>
                    </div>
                  );
                })}
              </div>
            )}
            {props.catalog?.warnings.map((warning) => <p key={warning} className="note">{warning}</p>)}
          </section>
        )}
        <footer className="sql-symbol-footer">
          <span className="note">{usageFooter(result)}</span>
          <button type="button" className="subtle-button" onClick={props.onClose}>Close</button>
        </footer>
      </section>
    </div>
  );
}
