import { Component, type ErrorInfo, type ReactNode } from "react";

export const WORKSPACE_FALLBACK_MESSAGE = "The workspace could not be rendered.";

/** Replaces the whole window with the error screen when the tree cannot render. */
export class RootErrorBoundary extends Component<{ children: ReactNode }, { error: unknown; failed: boolean }> {
  state = { error: null as unknown, failed: false };

  static getDerivedStateFromError(error: unknown) {
    return { error, failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error("Sorvel workspace render error:", error, info.componentStack);
  }

  render() {
    if (!this.state.failed) return this.props.children;
    const error = this.state.error;
    const message = error instanceof Error && error.message.trim() ? error.message.trim() : WORKSPACE_FALLBACK_MESSAGE;
    return (
      <main className="empty-editor-workspace render-failure" role="alert">
        <h1>Sorvel could not open this workspace</h1>
        <p>{message}</p>
        <button type="button" className="subtle-button" onClick={() => window.location.reload()}>
          Reload workspace
        </button>
      </main>
    );
  }
}
