// The frame every lazily loaded dialog mounts in: its error box, and focus given back to the opener on close.
import { nextFrame } from "../common/nextFrame";
import { Component, Suspense, useEffect, useRef, useState, type ErrorInfo, type ReactNode } from "react";
import { FocusReturnContext, useModalFocus } from "./modalFocus";

export const DIALOG_FALLBACK_MESSAGE = "The dialog could not be displayed.";

function DialogErrorBox({ message, onClose, onRetry }: { message: string; onClose(): void; onRetry(): void }) {
  const ref = useModalFocus<HTMLDivElement>(true, { onEscape: onClose });
  return (
    <div className="modal-backdrop">
      <div ref={ref} className="confirm-dialog" role="alertdialog" aria-modal="true" aria-label="Dialog error" tabIndex={-1}>
        <h2>Dialog unavailable</h2>
        <p>{message}</p>
        <div className="dialog-actions">
          <button type="button" className="subtle-button" onClick={onClose}>
            Close
          </button>
          <button type="button" className="primary-button" onClick={onRetry}>
            Retry
          </button>
        </div>
      </div>
    </div>
  );
}

class DialogErrorBoundary extends Component<{ onClose(): void; children: ReactNode }, { error: unknown; failed: boolean }> {
  state = { error: null as unknown, failed: false };

  static getDerivedStateFromError(error: unknown) {
    return { error, failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error("Sorvel dialog render error:", error, info.componentStack);
  }

  render() {
    if (!this.state.failed) return this.props.children;
    const error = this.state.error;
    const message = error instanceof Error && error.message.trim() ? error.message.trim() : DIALOG_FALLBACK_MESSAGE;
    return (
      <DialogErrorBox message={message} onClose={this.props.onClose} onRetry={() => this.setState({ error: null, failed: false })} />
    );
  }
}

/** Mounts one lazily loaded dialog: nothing until it has loaded, an error box if it throws, focus back on close. */
export function DialogShell({ onClose, children }: { onClose(): void; children: ReactNode }) {
  const opener = useRef(document.activeElement instanceof HTMLElement ? document.activeElement : null);
  const [openerElement] = useState(opener.current);
  useEffect(() => {
    const element = opener.current;
    return () => {
      nextFrame(() => {
        if (element?.isConnected && document.activeElement === document.body) element.focus({ preventScroll: true });
      });
    };
  }, []);
  return (
    <FocusReturnContext.Provider value={openerElement}>
      <DialogErrorBoundary onClose={onClose}>
        <Suspense fallback={null}>{children}</Suspense>
      </DialogErrorBoundary>
    </FocusReturnContext.Provider>
  );
}
