// Preferences: the workspace preferences every window shares, the completion-learning switch and the main shortcuts.
// Every change applies at once.
import { X } from "lucide-react";
import { useRef, useState } from "react";
import {
  MAX_EDITOR_FONT_SIZE,
  MIN_EDITOR_FONT_SIZE,
  PAGE_SIZES,
  type Density,
  type ExecutionBehavior,
  type Theme,
  type WorkbenchPreferences,
} from "../preferences/preferences";
import { type CompletionStore, LearningActions, LearningSwitch } from "./CompletionLearningControls";
import { DialogAlert } from "../ui/DialogAlert";
import { useModalFocus } from "../ui/modalFocus";

type Category = "workspace" | "completion" | "shortcuts";

const CATEGORIES: ReadonlyArray<[Category, string]> = [
  ["workspace", "Workspace"],
  ["completion", "SQL completion"],
  ["shortcuts", "Keyboard shortcuts"],
];

export const PREFERENCE_SHORTCUTS: ReadonlyArray<[string, string]> = [
  ["Run selection or statement", "Ctrl Return"],
  ["Find Action", "Ctrl Shift A"],
  ["New query console", "Ctrl N"],
  ["Go to definition", "Ctrl B"],
  ["Find in SQL", "Ctrl F"],
  ["Save SQL file", "Ctrl S"],
  ["Reopen closed tab", "Ctrl Shift T"],
];

/** The typed font size when it is a whole number in range, else null. */
export function typedFontSize(text: string): number | null {
  const trimmed = text.trim();
  if (!/^\d+$/.test(trimmed)) return null;
  const size = Number(trimmed);
  return size >= MIN_EDITOR_FONT_SIZE && size <= MAX_EDITOR_FONT_SIZE ? size : null;
}

export interface PreferencesDialogProps {
  preferences: WorkbenchPreferences;
  preferencesError: string;
  onChange(change: Partial<WorkbenchPreferences>): void;
  onReset(): void;
  completion: CompletionStore;
  onClose(): void;
}

export function PreferencesDialog({ preferences, preferencesError, onChange, onReset, completion, onClose }: PreferencesDialogProps) {
  const ref = useModalFocus<HTMLElement>(true, { onEscape: onClose });
  const [category, setCategory] = useState<Category>("workspace");
  const [typedSize, setTypedSize] = useState<string | null>(null);
  const buttons = useRef(new Map<Category, HTMLButtonElement>());

  const choose = (next: Category) => {
    setCategory(next);
    buttons.current.get(next)?.focus();
  };

  return (
    <div className="modal-backdrop" onMouseDown={(event) => event.target === event.currentTarget && onClose()}>
      <section ref={ref} className="dialog preferences-dialog" role="dialog" aria-modal="true" aria-label="Preferences" tabIndex={-1}>
        <header className="dialog-header">
          <div>
            <h2>Preferences</h2>
            <p>Personalize Sorvel across projects and windows.</p>
          </div>
          <button type="button" className="icon-button" aria-label="Close preferences" onClick={onClose}>
            <X size={14} aria-hidden />
          </button>
        </header>
        <div className="preferences-layout">
          <nav className="preferences-nav" aria-label="Preference categories">
            {CATEGORIES.map(([id, label]) => (
              <button
                key={id}
                type="button"
                ref={(element) => {
                  if (element) buttons.current.set(id, element);
                  else buttons.current.delete(id);
                }}
                aria-pressed={category === id}
                onClick={() => choose(id)}
              >
                {label}
              </button>
            ))}
          </nav>
          <div className="dialog-body preferences-body">
            {category === "workspace" && (
              <>
                <h3>Appearance</h3>
                <label className="preference-row">
                  <span>Theme</span>
                  <select value={preferences.theme} onChange={(event) => onChange({ theme: event.target.value as Theme })}>
                    <option value="dark">Dark</option>
                    <option value="light">Light</option>
                  </select>
                </label>
                <label className="preference-row">
                  <span>Editor font size</span>
                  <input
                    type="number"
                    min={MIN_EDITOR_FONT_SIZE}
                    max={MAX_EDITOR_FONT_SIZE}
                    step={1}
                    value={typedSize ?? String(preferences.editorFontSize)}
                    onChange={(event) => {
                      setTypedSize(event.target.value);
                      const size = typedFontSize(event.target.value);
                      if (size !== null) onChange({ editorFontSize: size });
                    }}
                    onBlur={() => setTypedSize(null)}
                  />
                </label>
                <label className="preference-row">
                  <span>Interface density</span>
                  <select value={preferences.density} onChange={(event) => onChange({ density: event.target.value as Density })}>
                    <option value="compact">Compact</option>
                    <option value="comfortable">Comfortable</option>
                  </select>
                </label>
                <h3>Query execution and results</h3>
                <label className="preference-row">
                  <span>Default rows per page</span>
                  <select
                    value={String(preferences.defaultPageSize)}
                    onChange={(event) => onChange({ defaultPageSize: Number(event.target.value) })}
                  >
                    {PAGE_SIZES.map((size) => (
                      <option key={size} value={String(size)}>
                        {size.toLocaleString()}
                      </option>
                    ))}
                  </select>
                </label>
                <p className="note">Applied to new results. Existing and restored result tabs keep their own page size.</p>
                <label className="preference-row">
                  <span>Run with no SQL selected</span>
                  <select
                    value={preferences.executionBehavior}
                    onChange={(event) => onChange({ executionBehavior: event.target.value as ExecutionBehavior })}
                  >
                    <option value="ask">Choose when several scopes are available</option>
                    <option value="statement">Execute the enclosing statement</option>
                    <option value="script">Execute the whole script</option>
                  </select>
                </label>
                <p className="note">A text selection always executes exactly the selected SQL. Run All always executes the whole script.</p>
              </>
            )}
            {category === "completion" && (
              <>
                <h3>SQL completion</h3>
                <LearningSwitch store={completion} />
                <div className="preferences-actions">
                  <LearningActions store={completion} />
                </div>
              </>
            )}
            {category === "shortcuts" && (
              <>
                <h3>Keyboard shortcuts</h3>
                <p className="note">Shortcuts use the Control key.</p>
                <dl className="preferences-shortcuts">
                  {PREFERENCE_SHORTCUTS.map(([action, keys]) => (
                    <div key={action}>
                      <dt>{action}</dt>
                      <dd>
                        <kbd>{keys}</kbd>
                      </dd>
                    </div>
                  ))}
                </dl>
              </>
            )}
          </div>
        </div>
        <DialogAlert message={preferencesError} />
        <footer className="dialog-footer">
          <button
            type="button"
            className="subtle-button"
            onClick={() => {
              setTypedSize(null);
              onReset();
            }}
          >
            Reset workspace preferences
          </button>
          <span className="note">Changes save automatically</span>
          <button type="button" className="primary-button" onClick={onClose}>
            Done
          </button>
        </footer>
      </section>
    </div>
  );
}
