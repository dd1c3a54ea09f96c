// The strips above the status bar that keep the console's pending work and the project's save state in view.

import type { ReactNode } from "react";

export interface PendingTab {
  id: string;
  name: string;
}

export interface TransactionBar {
  /** The transaction status badge of the Services dock. */
  badge: ReactNode;
  submitDisabled: boolean;
  rollBackDisabled: boolean;
  onSubmit(): void;
  onRollBack(): void;
}

export interface SessionBarsModel {
  /** Tabs of other consoles that hold drafts or an open transaction; `anotherPending` even when no tab uses them. */
  anotherPending: boolean;
  pendingTabs: PendingTab[];
  onOpenTab(id: string): void;
  interrupted: boolean;
  onDismissInterrupted(): void;
  recovered: boolean;
  onReviewRecovered(): void;
  transaction: TransactionBar | null;
  gridOperation: "page" | "apply" | null;
  onCancelOperation(): void;
  connectionLost: boolean;
  revertDisabled: boolean;
  onRevert(): void;
  saveError: string;
  onRetrySave(): void;
}

function Bar({ children, role }: { children: ReactNode; role?: string }) {
  return (
    <div className="transaction-session-bar" role={role}>
      {children}
    </div>
  );
}

export function SessionBars({ model }: { model: SessionBarsModel }) {
  return (
    <>
      {model.anotherPending && (
        <Bar>
          <span>Another session has pending changes.</span>
          {model.pendingTabs.map((tab) => (
            <button key={tab.id} type="button" className="subtle-button" onClick={() => model.onOpenTab(tab.id)}>
              Open {tab.name}
            </button>
          ))}
        </Bar>
      )}
      {model.interrupted && (
        <Bar>
          <span>This console’s previous transaction ended with its connection. Verify any uncertain commit before running SQL again.</span>
          <button type="button" className="subtle-button" onClick={model.onDismissInterrupted}>
            Dismiss
          </button>
        </Bar>
      )}
      {model.recovered && (
        <Bar>
          <span>Recovered unsent row edits are available for review.</span>
          <button type="button" className="subtle-button" onClick={model.onReviewRecovered}>
            Review Recovered Edits
          </button>
        </Bar>
      )}
      {model.transaction && (
        <Bar>
          {model.transaction.badge}
          <button type="button" className="primary-button" disabled={model.transaction.submitDisabled} onClick={model.transaction.onSubmit}>
            Submit and Commit
          </button>
          <button type="button" className="subtle-button" disabled={model.transaction.rollBackDisabled} onClick={model.transaction.onRollBack}>
            Roll Back
          </button>
        </Bar>
      )}
      {model.gridOperation && (
        <div className="transaction-session-bar grid-operation-status" role="status">
          <span className="spinner" aria-hidden />
          <span>{model.gridOperation === "page" ? "Loading result page…" : "Applying grid changes…"}</span>
          <button type="button" className="subtle-button" onClick={model.onCancelOperation}>
            Cancel operation
          </button>
        </div>
      )}
      {model.connectionLost && (
        <Bar>
          <span>The connection was lost. Local edits have not been submitted.</span>
          <button type="button" className="subtle-button" disabled={model.revertDisabled} onClick={model.onRevert}>
            Revert Local Changes
          </button>
        </Bar>
      )}
      {model.saveError && (
        <div className="transaction-session-bar project-save-error" role="alert">
          <span>{model.saveError}</span>
          <button type="button" className="subtle-button" onClick={model.onRetrySave}>
            Retry saving project
          </button>
        </div>
      )}
    </>
  );
}
