import { Check, ChevronRight } from "lucide-react";
import { useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import type { MenuEntry } from "../menuEntry";
import { focusMenuEdge, moveMenuFocus, suppressContextMenu } from "./oneOpenMenu";
import { placeSubmenu, type Placement } from "./placement";

const OFF_SCREEN: Placement = { left: -9999, top: -9999, maxHeight: 0, scroll: false };

function Submenu({ entry, anchor, onAction, onClose, onBack }: {
  entry: MenuEntry;
  anchor: HTMLElement;
  onAction(id: string): void;
  onClose(): void;
  onBack(): void;
}) {
  const popup = useRef<HTMLDivElement>(null);
  const [placement, setPlacement] = useState<Placement>(OFF_SCREEN);

  useLayoutEffect(() => {
    const place = () => {
      const element = popup.current;
      const parent = anchor.closest('[role="menu"]');
      if (!element || !parent) return;
      const rect = (node: Element) => node.getBoundingClientRect();
      setPlacement(
        placeSubmenu(rect(anchor), rect(parent), { width: element.scrollWidth, height: element.scrollHeight },
          { width: window.innerWidth, height: window.innerHeight }),
      );
    };
    place();
    window.addEventListener("resize", place);
    window.addEventListener("scroll", place, true);
    return () => {
      window.removeEventListener("resize", place);
      window.removeEventListener("scroll", place, true);
    };
  }, [anchor, entry.children]);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === "ArrowLeft" || event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      onBack();
      return;
    }
    if (moveMenuFocus(event)) event.stopPropagation();
  };

  return (
    <div
      ref={popup}
      className="menu-popup submenu-popup"
      role="menu"
      aria-label={entry.label}
      style={{ left: placement.left, top: placement.top, maxHeight: placement.maxHeight || undefined, overflowY: placement.scroll ? "auto" : undefined }}
      onKeyDown={onKeyDown}
      onContextMenu={suppressContextMenu}
    >
      <MenuEntries entries={entry.children ?? []} onAction={onAction} onClose={onClose} />
    </div>
  );
}

/** The entry list used inside every popup, with its submenus. */
export function MenuEntries({ entries, onAction, onClose }: { entries: readonly MenuEntry[]; onAction(id: string): void; onClose(): void }) {
  const [open, setOpen] = useState<{ id: string; anchor: HTMLElement } | null>(null);
  const openSubmenu = (entry: MenuEntry, anchor: HTMLElement, focus: boolean) => {
    setOpen({ id: entry.id, anchor });
    if (focus) focusMenuEdge(() => anchor.parentElement?.querySelector(":scope > .submenu-popup") ?? null);
  };

  return (
    <>
      {entries.map((entry) => {
        if (entry.separator) return <div key={entry.id} className="menu-separator" role="separator" />;
        const hasChildren = entry.children !== undefined;
        const isCheck = entry.checked !== undefined;
        const expanded = open?.id === entry.id;
        return (
          <div key={entry.id} className="menu-entry-wrap">
            <button
              type="button"
              role={isCheck ? "menuitemcheckbox" : "menuitem"}
              aria-checked={isCheck ? entry.checked : undefined}
              aria-label={entry.label}
              aria-keyshortcuts={entry.keybinding}
              aria-haspopup={hasChildren ? "menu" : undefined}
              aria-expanded={hasChildren ? expanded : undefined}
              disabled={entry.disabled}
              tabIndex={-1}
              className={expanded ? "menu-entry open" : "menu-entry"}
              onPointerEnter={(event) => {
                if (hasChildren && !entry.disabled) setOpen({ id: entry.id, anchor: event.currentTarget });
                else setOpen(null);
              }}
              onClick={(event) => {
                if (hasChildren) {
                  openSubmenu(entry, event.currentTarget, true);
                  return;
                }
                onClose();
                onAction(entry.id);
              }}
              onKeyDown={(event) => {
                if (event.key === "ArrowRight" && hasChildren) {
                  event.preventDefault();
                  event.stopPropagation();
                  openSubmenu(entry, event.currentTarget, true);
                }
              }}
            >
              <span className="menu-check">{entry.checked ? <Check size={12} aria-hidden /> : entry.icon}</span>
              <span className="menu-label">{entry.label}</span>
              {entry.shortcut && <kbd>{entry.shortcut}</kbd>}
              {hasChildren && <ChevronRight size={12} aria-hidden className="menu-chevron" />}
            </button>
            {expanded && open && (
              <Submenu
                entry={entry}
                anchor={open.anchor}
                onAction={onAction}
                onClose={onClose}
                onBack={() => {
                  const anchor = open.anchor;
                  setOpen(null);
                  anchor.focus();
                }}
              />
            )}
          </div>
        );
      })}
    </>
  );
}
