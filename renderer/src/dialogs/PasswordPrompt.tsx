// Asks for a data source's database password when connecting needs one.
import { useState, type FormEvent } from "react";
import { DialogAlert } from "../ui/DialogAlert";
import { useModalFocus } from "../ui/modalFocus";

export const SERVICE_UNREACHABLE = "Could not reach the database service. Try again.";

export interface PasswordPromptProps {
  sourceName: string;
  error?: string | null;
  /** Connects with the password; true when the prompt may close. */
  onConnect(password: string): Promise<boolean>;
  onCancel(): void;
}

export function PasswordPrompt({ sourceName, error, onConnect, onCancel }: PasswordPromptProps) {
  const [password, setPassword] = useState("");
  const [running, setRunning] = useState(false);
  const [own, setOwn] = useState<string | null>(null);
  const cancel = () => {
    if (!running) onCancel();
  };
  const ref = useModalFocus<HTMLFormElement>(true, { initialFocus: "input[type=password]", onEscape: cancel });

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (running) return;
    setRunning(true);
    setOwn(null);
    try {
      if (await onConnect(password)) return;
    } catch {
      setOwn(SERVICE_UNREACHABLE);
    }
    setRunning(false);
  };

  const shown = own ?? error;
  return (
    <div className="modal-backdrop">
      <form ref={ref} className="confirm-dialog password-prompt" role="dialog" aria-modal="true" aria-label={`Password for ${sourceName}`} onSubmit={submit}>
        <h2>Connect to {sourceName}</h2>
        <label className="field">
          <span>Database password</span>
          <input type="password" autoComplete="off" value={password} onChange={(event) => setPassword(event.target.value)} />
        </label>
        <p className="note">Connect saves this password securely in the system keyring for this project.</p>
        <DialogAlert message={shown} />
        <div className="dialog-actions">
          <button type="button" className="subtle-button" onClick={cancel} disabled={running}>
            Cancel
          </button>
          <button type="submit" className="primary-button" disabled={running}>
            {running ? "Connecting…" : "Connect"}
          </button>
        </div>
      </form>
    </div>
  );
}
