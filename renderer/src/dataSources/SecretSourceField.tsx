// One secret of a data source: typed and kept in the keyring store, read from 1Password, or read from an environment variable.

import { useEffect, useId, useRef, useState } from "react";
import type { Commands } from "../api/commands";
import type { SecretSource } from "../records/sourceRecords";
import { choiceOf, sourceForChoice, type SourceChoice } from "./secretSources";

/** The native calls the view makes; its host passes them. */
export type SecretSourceCalls = Pick<Commands, "browseOnepassword" | "openPasswordManagerHelp" | "passwordManagerStatus">;

export interface SecretSourceFieldProps {
  calls: SecretSourceCalls;
  label: string;
  secret: string;
  source: SecretSource | null | undefined;
  disabled?: boolean;
  onChange(secret: string, source: SecretSource | null): void;
  /** Told while a 1Password request runs. */
  onOnepasswordBusy?(busy: boolean): void;
}

interface PasswordManagerStatus {
  onepasswordAvailable: boolean;
  onepasswordVersion: string | null;
  message: string;
}

type BrowseKind = "vaults" | "items" | "fields";
interface BrowseChoice {
  id: string;
  label: string;
  reference: string | null;
}
interface BrowseLevel {
  kind: BrowseKind;
  choices: BrowseChoice[];
  search: string;
  vault: BrowseChoice | null;
  item: BrowseChoice | null;
}

const HEADINGS: Record<BrowseKind, string> = { vaults: "vault", items: "saved item", fields: "field" };
export const NO_SUPPORTED_ENTRIES = "No supported entries. You can paste a secret reference from 1Password.";
const ENVIRONMENT_NOTE =
  "Resolved from Sorvel’s process environment when connecting. Other managers can supply it through their launcher. Starting from the application menu does not inherit a terminal’s variables.";
const ONEPASSWORD_NOTE =
  "The reference is saved; the password is read from 1Password when connecting and is never copied into Sorvel’s keyring. ";

function useMounted() {
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return mounted;
}

function OnepasswordChooser({
  label,
  level,
  levels,
  onSearch,
  onBack,
  onClose,
  onChoose,
}: {
  label: string;
  level: BrowseLevel;
  levels: number;
  onSearch(text: string): void;
  onBack(): void;
  onClose(): void;
  onChoose(choice: BrowseChoice): void;
}) {
  const search = useRef<HTMLInputElement>(null);
  useEffect(() => search.current?.focus(), [level.kind]);
  const needle = level.search.toLocaleLowerCase();
  const matches = level.choices.filter((choice) => choice.label.toLocaleLowerCase().includes(needle));
  const location = ["Vaults", level.vault?.label, level.item?.label].filter(Boolean).join(" › ");
  return (
    <div className="onepassword-chooser" role="group" aria-label={`${label} 1Password ${level.kind}`}>
      <div className="chooser-heading">
        <button type="button" className="subtle-button" disabled={levels < 2} onClick={onBack}>
          Back
        </button>
        <h4>Choose a {HEADINGS[level.kind]}</h4>
        <button type="button" className="subtle-button" onClick={onClose}>
          Close chooser
        </button>
      </div>
      <p className="note chooser-location">{location}</p>
      <input
        ref={search}
        type="search"
        aria-label={`Search 1Password ${level.kind}`}
        placeholder={`Search ${level.kind}…`}
        value={level.search}
        onChange={(event) => onSearch(event.target.value)}
      />
      {level.choices.length === 0 ? (
        <p className="note">{NO_SUPPORTED_ENTRIES}</p>
      ) : matches.length === 0 ? (
        <p className="note">
          No matching {level.kind}.{" "}
          <button type="button" className="subtle-button" onClick={() => onSearch("")}>
            Clear search
          </button>
        </p>
      ) : (
        <ul className="chooser-list">
          {matches.map((choice) => (
            <li key={`${choice.id}\u0000${choice.label}`}>
              <button
                type="button"
                className="chooser-choice"
                disabled={level.kind === "fields" && !choice.reference}
                onClick={() => onChoose(choice)}
              >
                {choice.label || choice.id}
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

export function SecretSourceField({ calls, label, secret, source, disabled, onChange, onOnepasswordBusy }: SecretSourceFieldProps) {
  const id = useId();
  const mounted = useMounted();
  const choice = choiceOf(source);
  const [status, setStatus] = useState<PasswordManagerStatus | null>(null);
  const [levels, setLevels] = useState<BrowseLevel[]>([]);
  const [error, setError] = useState("");
  const [browsing, setBrowsing] = useState(false);
  const chooseButton = useRef<HTMLButtonElement>(null);
  const busyReport = useRef(onOnepasswordBusy);
  busyReport.current = onOnepasswordBusy;

  // Asked when the field shows a 1Password source and each time the source becomes one.
  useEffect(() => {
    if (choice !== "onepassword") return;
    let current = true;
    void calls.passwordManagerStatus(false).then((result) => {
      if (!current) return;
      setStatus(result.ok ? (result.value) : { onepasswordAvailable: false, onepasswordVersion: null, message: result.error.message });
    });
    return () => {
      current = false;
    };
  }, [choice, calls]);

  useEffect(() => () => busyReport.current?.(false), []);

  const choose = (next: SourceChoice) => {
    setLevels([]);
    setError("");
    onChange("", sourceForChoice(next));
  };

  const browse = async (vault: BrowseChoice | null, item: BrowseChoice | null, account: string) => {
    setError("");
    setBrowsing(true);
    busyReport.current?.(true);
    const result = await calls.browseOnepassword({ account, vaultId: vault?.id ?? null, itemId: item?.id ?? null });
    if (!mounted.current) return;
    setBrowsing(false);
    busyReport.current?.(false);
    if (!result.ok) {
      setError(result.error.message);
      return;
    }
    const value = result.value;
    setLevels((previous) => [...previous, { kind: value.kind, choices: value.choices ?? [], search: "", vault, item }]);
  };

  const closeChooser = () => {
    setLevels([]);
    requestAnimationFrame(() => chooseButton.current?.focus());
  };

  const onepassword = source?.provider === "onepassword" ? source : null;
  const level = levels[levels.length - 1];

  return (
    <div className="secret-source-field">
      <label className="field">
        <span>{label} source</span>
        <select
          aria-label={`${label} source`}
          value={choice}
          disabled={disabled}
          onChange={(event) => choose(event.target.value as SourceChoice)}
        >
          <option value="keyring">System keyring</option>
          <option value="onepassword">1Password</option>
          <option value="environment">Environment variable</option>
        </select>
      </label>
      {choice === "keyring" && (
        <label className="field">
          <span>{label}</span>
          <input
            type="password"
            aria-label={label}
            placeholder={label}
            autoComplete="off"
            value={secret}
            disabled={disabled}
            onChange={(event) => onChange(event.target.value, null)}
          />
        </label>
      )}
      {source?.provider === "environment" && (
        <>
          <label className="field">
            <span>{label} environment variable</span>
            <input
              aria-label={`${label} environment variable`}
              placeholder="SORVEL_DB_PASSWORD"
              autoComplete="off"
              spellCheck={false}
              value={source.variable}
              disabled={disabled}
              onChange={(event) => onChange("", { provider: "environment", variable: event.target.value })}
            />
          </label>
          <p className="note">{ENVIRONMENT_NOTE}</p>
        </>
      )}
      {onepassword && (
        <>
          <label className="field">
            <span>{label} 1Password reference</span>
            <input
              aria-label={`${label} 1Password reference`}
              placeholder="op://vault/item/password"
              autoComplete="off"
              spellCheck={false}
              value={onepassword.reference}
              disabled={disabled}
              onChange={(event) => onChange("", { ...onepassword, reference: event.target.value })}
            />
          </label>
          <label className="field">
            <span>1Password account (optional)</span>
            <input
              aria-label="1Password account (optional)"
              placeholder="Default CLI account"
              autoComplete="off"
              spellCheck={false}
              value={onepassword.account}
              disabled={disabled}
              onChange={(event) => {
                setLevels([]);
                onChange("", { ...onepassword, account: event.target.value });
              }}
            />
          </label>
          <p className="note" id={`${id}-note`}>
            {ONEPASSWORD_NOTE}
            {status?.message ?? ""}
          </p>
          <div className="field-actions">
            <button
              ref={chooseButton}
              type="button"
              className="subtle-button"
              disabled={disabled || browsing || status?.onepasswordAvailable === false}
              onClick={() => void browse(null, null, onepassword.account)}
            >
              Choose from 1Password…
            </button>
            <button type="button" className="subtle-button" onClick={() => void calls.openPasswordManagerHelp("cli").then((result) => {
              if (!result.ok && mounted.current) setError(result.error.message);
            })}>
              1Password setup
            </button>
          </div>
          {level && (
            <OnepasswordChooser
              label={label}
              level={level}
              levels={levels.length}
              onSearch={(search) => setLevels((previous) => [...previous.slice(0, -1), { ...previous[previous.length - 1], search }])}
              onBack={() => setLevels((previous) => previous.slice(0, -1))}
              onClose={closeChooser}
              onChoose={(picked) => {
                if (browsing) return;
                if (level.kind === "vaults") void browse(picked, null, onepassword.account);
                else if (level.kind === "items") void browse(level.vault, picked, onepassword.account);
                else if (picked.reference) {
                  onChange("", { ...onepassword, reference: picked.reference });
                  closeChooser();
                }
              }}
            />
          )}
        </>
      )}
      {error && (
        <p className="field-error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}
