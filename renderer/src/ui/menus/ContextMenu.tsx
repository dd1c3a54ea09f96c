import { useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import type { MenuEntry } from "../menuEntry";
import { matchKeybinding } from "./keybinding";
import { MenuEntries } from "./MenuEntries";
import { announceMenuOpen, focusMenuEdge, moveMenuFocus, newMenuInstanceId, onOtherMenuOpen, onOutsidePress, suppressContextMenu } from "./oneOpenMenu";
import { MIN_MENU_HEIGHT, placeContextMenu } from "./placement";

/** A menu at a point; focus goes back where it was before the menu opened. */
export function ContextMenu({ x, y, label, entries, onAction, onClose }: {
  x: number;
  y: number;
  label: string;
  entries: readonly MenuEntry[];
  onAction(id: string): void;
  onClose(): void;
}) {
  const instanceId = useMemo(newMenuInstanceId, []);
  const popup = useRef<HTMLDivElement>(null);
  const opener = useRef<Element | null>(document.activeElement);
  const [placement, setPlacement] = useState({
    left: x,
    top: y,
    maxHeight: Math.max(MIN_MENU_HEIGHT, window.innerHeight - 10),
    scroll: false,
  });

  useLayoutEffect(() => {
    const element = popup.current;
    if (!element) return;
    setPlacement(placeContextMenu(x, y, { width: element.offsetWidth, height: element.scrollHeight }, { width: window.innerWidth, height: window.innerHeight }));
  }, [x, y, label]);

  useEffect(() => {
    announceMenuOpen(instanceId);
    focusMenuEdge(() => popup.current);
    const removeOther = onOtherMenuOpen(instanceId, onClose);
    const removeOutside = onOutsidePress(() => [popup.current], onClose);
    return () => {
      removeOther();
      removeOutside();
    };
  }, [instanceId, onClose]);

  const returnFocus = () => {
    const element = opener.current;
    if (element instanceof HTMLElement && element.isConnected) element.focus({ preventScroll: true });
  };
  const choose = (id: string) => {
    returnFocus();
    onAction(id);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (matchKeybinding(event, entries, choose, () => undefined)) return;
    if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      returnFocus();
      onClose();
      return;
    }
    moveMenuFocus(event);
  };

  return (
    <div
      ref={popup}
      key={`${x}:${y}:${label}`}
      className="menu-popup context-popup"
      role="menu"
      aria-label={label}
      style={{ left: placement.left, top: placement.top, maxHeight: placement.maxHeight, overflowY: placement.scroll ? "auto" : undefined }}
      onKeyDown={onKeyDown}
      onContextMenu={suppressContextMenu}
    >
      <MenuEntries entries={entries} onAction={choose} onClose={onClose} />
    </div>
  );
}
