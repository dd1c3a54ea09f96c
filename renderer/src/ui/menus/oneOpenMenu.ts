import { nextFrame } from "../../common/nextFrame";

export const MENU_OPEN_EVENT = "sorvel-menu-open";

let nextMenuId = 0;

export function newMenuInstanceId(): string {
  nextMenuId += 1;
  return `menu-${nextMenuId}`;
}

/** Tells every other open menu to close. */
export function announceMenuOpen(instanceId: string): void {
  window.dispatchEvent(new CustomEvent(MENU_OPEN_EVENT, { detail: instanceId }));
}

/** Calls `close` when another menu opens; returns the remover. */
export function onOtherMenuOpen(instanceId: string, close: () => void): () => void {
  const listener = (event: Event) => {
    if ((event as CustomEvent<string>).detail !== instanceId) close();
  };
  window.addEventListener(MENU_OPEN_EVENT, listener);
  return () => window.removeEventListener(MENU_OPEN_EVENT, listener);
}

/** Closes on a pointer press or a context-menu request outside the given elements. */
export function onOutsidePress(inside: () => Array<Element | null>, close: () => void): () => void {
  const listener = (event: Event) => {
    const target = event.target as Node | null;
    if (target && inside().some((element) => element?.contains(target))) return;
    close();
  };
  window.addEventListener("pointerdown", listener, true);
  window.addEventListener("contextmenu", listener, true);
  return () => {
    window.removeEventListener("pointerdown", listener, true);
    window.removeEventListener("contextmenu", listener, true);
  };
}

function focusableEntries(menu: Element): HTMLButtonElement[] {
  return Array.from(menu.querySelectorAll<HTMLButtonElement>(":scope > .menu-entry-wrap > button:not(:disabled)"));
}

/** Arrow, Home and End navigation inside the nearest menu around the event's target. */
export function moveMenuFocus(event: { key: string; target: EventTarget | null; preventDefault(): void }): boolean {
  if (!["ArrowDown", "ArrowUp", "Home", "End"].includes(event.key)) return false;
  const menu = (event.target as Element | null)?.closest?.('[role="menu"]');
  if (!menu) return false;
  const entries = focusableEntries(menu);
  event.preventDefault();
  if (entries.length === 0) return true;
  const index = entries.indexOf(document.activeElement as HTMLButtonElement);
  let next: number;
  if (event.key === "Home") next = 0;
  else if (event.key === "End") next = entries.length - 1;
  else if (index < 0) next = event.key === "ArrowDown" ? 0 : entries.length - 1;
  else next = (index + (event.key === "ArrowDown" ? 1 : -1) + entries.length) % entries.length;
  entries[next].focus();
  return true;
}

/** Focuses the first (or last) entry of a menu on the next frame. */
export function focusMenuEdge(menu: () => Element | null, last = false): void {
  nextFrame(() => {
    const element = menu();
    if (!element) return;
    const entries = focusableEntries(element);
    (last ? entries[entries.length - 1] : entries[0])?.focus();
  });
}

/** Inside a popup the browser's own menu is suppressed except in text fields. */
export function suppressContextMenu(event: { target: EventTarget | null; preventDefault(): void }): void {
  const target = event.target as Element | null;
  if (target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement) return;
  event.preventDefault();
}
