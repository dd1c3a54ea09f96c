// Focus inside modal dialogs: the first field on open, Tab kept within the top dialog, Escape, and focus back on close.
import { nextFrame } from "../common/nextFrame";
import { createContext, useCallback, useContext, useEffect, useRef } from "react";

export interface ModalFocusOptions {
  scopeSelector?: string;
  initialFocus?: string;
  onEscape?: () => void;
}

/** The element a dialog returns focus to, offered by the dialog shell. */
export const FocusReturnContext = createContext<HTMLElement | null>(null);

const modalStack: HTMLElement[] = [];

const FOCUSABLE =
  'button:not(:disabled), input:not(:disabled), select:not(:disabled), textarea:not(:disabled), a[href], summary, [tabindex="0"]';

function focusableIn(scope: HTMLElement): HTMLElement[] {
  return Array.from(scope.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (element) =>
      element.getClientRects().length > 0 && !element.closest("[inert]") && !element.closest("fieldset:disabled"),
  );
}

/**
 * Keeps keyboard focus inside the topmost open dialog and gives it back when
 * the dialog closes. Returns the reference for the dialog's root element.
 */
export function useModalFocus<T extends HTMLElement>(active: boolean, options: ModalFocusOptions = {}) {
  const root = useRef<T | null>(null);
  const optionsRef = useRef(options);
  optionsRef.current = options;
  const opener = useContext(FocusReturnContext);
  const tracked = useRef<Element | null>(null);

  useEffect(() => {
    if (active) return;
    tracked.current = document.activeElement;
    const track = () => {
      tracked.current = document.activeElement;
    };
    document.addEventListener("focusin", track);
    return () => document.removeEventListener("focusin", track);
  }, [active]);

  useEffect(() => {
    const dialog = root.current;
    if (!active || !dialog) return;
    modalStack.push(dialog);
    const outside = (element: Element | null) => (element && !dialog.contains(element) ? element : null);
    const returnTarget = opener ?? outside(tracked.current) ?? outside(document.activeElement);

    if (!dialog.contains(document.activeElement)) {
      const { initialFocus } = optionsRef.current;
      const first = (initialFocus && dialog.querySelector<HTMLElement>(initialFocus)) || focusableIn(dialog)[0];
      (first ?? dialog).focus({ preventScroll: true });
    }

    const onKeyDown = (event: KeyboardEvent) => {
      if (modalStack[modalStack.length - 1] !== dialog || event.defaultPrevented) return;
      const { scopeSelector, onEscape } = optionsRef.current;
      if (event.key === "Escape" && onEscape) {
        event.preventDefault();
        event.stopPropagation();
        onEscape();
        return;
      }
      if (event.key !== "Tab") return;
      const scope = (scopeSelector && dialog.querySelector<HTMLElement>(scopeSelector)) || dialog;
      const elements = focusableIn(scope);
      const current = document.activeElement;
      if (elements.length === 0) {
        event.preventDefault();
        scope.focus({ preventScroll: true });
        return;
      }
      const first = elements[0];
      const last = elements[elements.length - 1];
      const outsideScope = !current || !scope.contains(current);
      if (event.shiftKey && (current === first || outsideScope)) {
        event.preventDefault();
        last.focus();
      } else if (!event.shiftKey && (current === last || outsideScope)) {
        event.preventDefault();
        first.focus();
      }
    };
    window.addEventListener("keydown", onKeyDown, true);
    return () => {
      window.removeEventListener("keydown", onKeyDown, true);
      const index = modalStack.lastIndexOf(dialog);
      if (index >= 0) modalStack.splice(index, 1);
      nextFrame(() => {
        if (returnTarget instanceof HTMLElement && returnTarget.isConnected && document.activeElement === document.body) {
          returnTarget.focus({ preventScroll: true });
        }
      });
    };
  }, [active, opener]);

  return useCallback((element: T | null) => {
    root.current = element;
  }, []);
}
