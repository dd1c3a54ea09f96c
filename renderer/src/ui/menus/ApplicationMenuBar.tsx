import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import type { MenuGroup } from "../menuEntry";
import { findKeybindingEntry } from "./keybinding";
import { MenuEntries } from "./MenuEntries";
import {
  announceMenuOpen,
  focusMenuEdge,
  moveMenuFocus,
  newMenuInstanceId,
  onOtherMenuOpen,
  onOutsidePress,
  suppressContextMenu,
} from "./oneOpenMenu";

/** The in-window menubar over the application menu's groups. */
export function ApplicationMenuBar({ groups, onAction }: { groups: readonly MenuGroup[]; onAction(id: string): void }) {
  const [openIndex, setOpenIndex] = useState<number | null>(null);
  const instanceId = useMemo(newMenuInstanceId, []);
  const bar = useRef<HTMLDivElement>(null);
  const buttons = useRef<Array<HTMLButtonElement | null>>([]);
  const isOpen = openIndex !== null;

  useEffect(() => {
    if (!isOpen) return;
    announceMenuOpen(instanceId);
    const close = () => setOpenIndex(null);
    const removeOther = onOtherMenuOpen(instanceId, close);
    const removeOutside = onOutsidePress(() => [bar.current], close);
    return () => {
      removeOther();
      removeOutside();
    };
  }, [isOpen, instanceId]);

  const open = (index: number, focus: "first" | "last" | null) => {
    setOpenIndex(index);
    if (focus) focusMenuEdge(() => bar.current?.querySelector(":scope > .menu-group > .menu-popup") ?? null, focus === "last");
  };

  const close = (refocus: boolean) => {
    const index = openIndex;
    setOpenIndex(null);
    if (refocus && index !== null) buttons.current[index]?.focus();
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (isOpen) {
      const entry = findKeybindingEntry(groups.flatMap((group) => group.entries), event);
      if (entry) {
        event.preventDefault();
        close(false);
        onAction(entry.id);
        return;
      }
    }
    if (event.key === "Escape" && isOpen) {
      event.preventDefault();
      event.stopPropagation();
      close(true);
      return;
    }
    const inSubmenu = (event.target as Element).closest(".submenu-popup") !== null;
    if ((event.key === "ArrowLeft" || event.key === "ArrowRight") && !inSubmenu) {
      const current = openIndex ?? buttons.current.findIndex((button) => button === document.activeElement);
      if (current < 0) return;
      event.preventDefault();
      const next = (current + (event.key === "ArrowRight" ? 1 : -1) + groups.length) % groups.length;
      if (isOpen) open(next, "first");
      else buttons.current[next]?.focus();
      return;
    }
    moveMenuFocus(event);
  };

  return (
    <div ref={bar} className="application-menu" role="menubar" aria-label="Application menu" onKeyDown={onKeyDown}>
      {groups.map((group, index) => (
        <div key={group.label} className="menu-group">
          <button
            ref={(element) => {
              buttons.current[index] = element;
            }}
            type="button"
            role="menuitem"
            aria-haspopup="menu"
            aria-expanded={openIndex === index}
            className={openIndex === index ? "menu-group-button open" : "menu-group-button"}
            onClick={() => (openIndex === index ? close(false) : open(index, null))}
            onPointerEnter={() => {
              if (isOpen && openIndex !== index) open(index, null);
            }}
            onKeyDown={(event) => {
              if (event.key === "ArrowDown" || event.key === "ArrowUp") {
                event.preventDefault();
                event.stopPropagation();
                open(index, event.key === "ArrowDown" ? "first" : "last");
              }
            }}
          >
            {group.label}
          </button>
          {openIndex === index && (
            <div className="menu-popup" role="menu" aria-label={`${group.label} menu`} onContextMenu={suppressContextMenu}>
              <MenuEntries entries={group.entries} onAction={onAction} onClose={() => close(false)} />
            </div>
          )}
        </div>
      ))}
    </div>
  );
}
