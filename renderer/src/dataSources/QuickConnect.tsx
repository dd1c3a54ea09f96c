// The Quick connect section: fills a data source's settings from a pasted PostgreSQL connection URL.

import { useEffect, useRef, useState } from "react";
import type { Commands } from "../api/commands";
import { PROVIDERS, providerById, readConnectionString, type ConnectionStringReading, type ProviderId } from "./quickConnect";
import type { SshConfig } from "../records/sourceRecords";

/** The native calls the view makes; its host passes them. */
export type QuickConnectCalls = Pick<Commands, "openConnectionHelp">;

export const EXPAND_TO_USE = "Expand Quick connect to use or clear the pasted connection string before connecting.";

export interface QuickConnectProps {
  calls: QuickConnectCalls;
  provider: ProviderId;
  expanded: boolean;
  ssh: SshConfig | null | undefined;
  disabled?: boolean;
  onFill(reading: ConnectionStringReading): void;
  onPending(pending: boolean): void;
  /** For a new source: collapse and move the focus to Host. */
  onEnterDetails?(): void;
}

export function QuickConnect({ calls, provider: initialProvider, expanded: initiallyExpanded, ssh, disabled, onFill, onPending, onEnterDetails }: QuickConnectProps) {
  const [expanded, setExpanded] = useState(initiallyExpanded);
  const [provider, setProvider] = useState<ProviderId>(initialProvider);
  const [text, setText] = useState("");
  const [error, setError] = useState("");
  const input = useRef<HTMLInputElement>(null);
  const pending = text.trim() !== "";
  const reportPending = useRef(onPending);
  reportPending.current = onPending;

  useEffect(() => {
    reportPending.current(pending);
  }, [pending]);
  useEffect(() => () => reportPending.current(false), []);

  const chosen = providerById(provider);

  const use = () => {
    const result = readConnectionString(text, provider, ssh);
    if (!result.ok) {
      setError(result.error || "Check the connection string.");
      input.current?.focus();
      return;
    }
    setError("");
    setText("");
    setExpanded(false);
    onFill(result.value);
  };

  return (
    <section className="quick-connect" aria-label="Quick connect">
      <button
        type="button"
        className="quick-connect-toggle"
        aria-expanded={expanded}
        onClick={() => setExpanded((value) => !value)}
      >
        <span>Quick connect</span>
        <span className="note">{expanded ? "Hide" : "Paste a connection string"}</span>
      </button>
      {onEnterDetails && expanded && (
        <button
          type="button"
          className="subtle-button enter-details"
          disabled={pending}
          onClick={() => {
            setExpanded(false);
            onEnterDetails();
          }}
        >
          Enter details
        </button>
      )}
      {!expanded && pending && <p className="field-error">{EXPAND_TO_USE}</p>}
      {expanded && (
        <div className="quick-connect-body">
          <div className="provider-buttons" role="group" aria-label="Database service">
            {PROVIDERS.map((item) => (
              <button
                key={item.id}
                type="button"
                className="provider-button"
                aria-pressed={item.id === provider}
                disabled={disabled}
                onClick={() => setProvider(item.id)}
              >
                <span className="provider-mark" aria-hidden>
                  {item.mark}
                </span>
                {item.name}
              </button>
            ))}
          </div>
          <p className="note">{chosen.instruction}</p>
          {chosen.id !== "postgresql" && (
            <button
              type="button"
              className="subtle-button"
              onClick={() =>
                void calls.openConnectionHelp(chosen.id).then((result) => {
                  if (!result.ok) setError(result.error.message);
                })
              }
            >
              Connection guide
            </button>
          )}
          <div className="url-row">
            <input
              ref={input}
              type="password"
              aria-label="Connection URL"
              autoComplete="off"
              spellCheck={false}
              placeholder={chosen.example}
              value={text}
              disabled={disabled}
              onChange={(event) => {
                setText(event.target.value);
                setError("");
              }}
              onKeyDown={(event) => {
                if (event.key === "Enter") {
                  event.preventDefault();
                  use();
                }
              }}
            />
            <button type="button" className="subtle-button" disabled={disabled || !text} onClick={() => { setText(""); setError(""); }}>
              Clear connection URL
            </button>
            <button type="button" className="primary-button" disabled={disabled || !pending} onClick={use}>
              Use URL
            </button>
          </div>
          <p className="note">Fills the settings below. You can enter the password separately or choose 1Password.</p>
          {error && (
            <p className="field-error" role="alert">
              {error}
            </p>
          )}
        </div>
      )}
    </section>
  );
}
