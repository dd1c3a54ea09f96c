// The review of a proposal: each change between the captured SQL and the suggestion with its own checkbox, so that
// only the accepted changes are applied.
import type { ProposalChange } from "../aiContext";
import "./AssistantDiff.css";

export interface AssistantDiffProps {
  changes: readonly ProposalChange[];
  selected: ReadonlySet<string>;
  onChange(selected: Set<string>): void;
}

export function AssistantDiff({ changes, selected, onChange }: AssistantDiffProps) {
  if (changes.length === 0) {
    return <p className="assistant-diff-empty">The suggestion is identical to the captured SQL.</p>;
  }
  const count = changes.filter((change) => selected.has(change.id)).length;
  const all = count === changes.length;
  const toggle = (id: string, on: boolean) => {
    const next = new Set(selected);
    if (on) next.add(id);
    else next.delete(id);
    onChange(next);
  };
  return (
    <section className="assistant-diff" aria-label="Review changes">
      <header className="assistant-diff-header">
        <h3>Review changes</h3>
        <span>
          {count} of {changes.length} selected
        </span>
        <button
          type="button"
          className="subtle-button"
          onClick={() => onChange(all ? new Set() : new Set(changes.map((change) => change.id)))}
        >
          {all ? "Deselect all" : "Select all"}
        </button>
      </header>
      <ol className="assistant-diff-list">
        {changes.map((change, index) => (
          <li key={change.id} className="assistant-diff-change">
            <label className="assistant-diff-title">
              <input
                type="checkbox"
                aria-label={`Accept change ${index + 1}`}
                checked={selected.has(change.id)}
                onChange={(event) => toggle(change.id, event.target.checked)}
              />
              <span>
                Change {index + 1} · line {change.firstLine}
              </span>
            </label>
            {change.before && (
              <pre className="assistant-diff-removed" aria-label={`Original change ${index + 1}`}>
                {change.before}
              </pre>
            )}
            {change.after && (
              <pre className="assistant-diff-added" aria-label={`Proposed change ${index + 1}`}>
                {change.after}
              </pre>
            )}
          </li>
        ))}
      </ol>
    </section>
  );
}
