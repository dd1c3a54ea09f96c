import { MoreHorizontal } from "lucide-react";
import { useEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import type { MenuEntry } from "../menuEntry";
import { matchKeybinding } from "./keybinding";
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

/** An icon button with a dropdown of entries. */
export function ActionMenu({ label, entries, onAction, icon, disabled = false, className, children }: {
  label: string;
  entries: readonly MenuEntry[];
  onAction(id: string): void;
  icon?: ReactNode;
  disabled?: boolean;
  className?: string;
  children?: ReactNode;
}) {
  const [open, setOpen] = useState(false);
  const instanceId = useMemo(newMenuInstanceId, []);
  const root = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const popup = () => root.current?.querySelector(":scope > .menu-popup") ?? null;

  useEffect(() => {
    if (disabled) setOpen(false);
  }, [disabled]);

  useEffect(() => {
    if (!open) return;
    announceMenuOpen(instanceId);
    const removeOther = onOtherMenuOpen(instanceId, () => setOpen(false));
    const removeOutside = onOutsidePress(() => [root.current], () => setOpen(false));
    return () => {
      removeOther();
      removeOutside();
    };
  }, [open, instanceId]);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const plain = !event.metaKey && !event.ctrlKey && !event.altKey;
    const onButton = event.target === button.current;
    if (plain && onButton && ["Enter", " ", "ArrowDown", "ArrowUp"].includes(event.key)) {
      event.preventDefault();
      setOpen(true);
      focusMenuEdge(popup, event.key === "ArrowUp");
      return;
    }
    if (!open) return;
    if (matchKeybinding(event, entries, onAction, () => setOpen(false))) return;
    if (event.key === "Escape" || event.key === "Tab") {
      if (event.key === "Escape") {
        event.preventDefault();
        event.stopPropagation();
      }
      setOpen(false);
      button.current?.focus();
      return;
    }
    moveMenuFocus(event);
  };

  return (
    <div ref={root} className={className ? `action-menu ${className}` : "action-menu"} onKeyDown={onKeyDown}>
      <button
        ref={button}
        type="button"
        className="icon-button"
        aria-label={label}
        title={label}
        aria-haspopup="menu"
        aria-expanded={open}
        disabled={disabled}
        onClick={() => {
          button.current?.focus({ preventScroll: true });
          setOpen((current) => !current);
        }}
      >
        {icon ?? <MoreHorizontal size={16} aria-hidden />}
        {children}
      </button>
      {open && (
        <div className="menu-popup" role="menu" aria-label={label} onContextMenu={suppressContextMenu}>
          <MenuEntries entries={entries} onAction={onAction} onClose={() => setOpen(false)} />
        </div>
      )}
    </div>
  );
}
