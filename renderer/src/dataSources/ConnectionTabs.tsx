// The General and SSH/SSL tabs of the Data Sources form.

import { useEffect, useState } from "react";
import type { Commands } from "../api/commands";
import type { ConnectionStringReading } from "./quickConnect";
import { providerById, providerForHost } from "./quickConnect";
import { QuickConnect, type QuickConnectCalls } from "./QuickConnect";
import type { ChannelBinding, ConnectionConfig, ImportedSource, SecretKey, SecretSource, SshConfig, TlsMode } from "../records/sourceRecords";
import { SecretSourceField, type SecretSourceCalls } from "./SecretSourceField";

/** The native calls the view makes; its host passes them. */
export type ConnectionTabsCalls = Pick<Commands, "chooseSshKey" | "openPasswordManagerHelp" | "passwordManagerStatus"> & QuickConnectCalls & SecretSourceCalls;

export const ONEPASSWORD_AGENT_SOCKET = "~/.1password/agent.sock";
const CUSTOM_AGENT_SOCKET = "~/.ssh/agent.sock";

export interface TabProps {
  calls: ConnectionTabsCalls;
  config: ConnectionConfig;
  selected: ImportedSource | null;
  locked: boolean;
  change(next: ConnectionConfig): void;
  changeSsh(change: Partial<SshConfig>): void;
  changeSecret(key: SecretKey, secret: string, source: SecretSource | null): void;
  onOnepasswordBusy(busy: boolean): void;
}

const TLS_CHOICES: Array<[TlsMode, string]> = [
  ["prefer", "Prefer TLS"],
  ["disable", "Off — local or trusted network"],
  ["require", "Required — encryption only"],
  ["verifyca", "Verify server certificate"],
  ["verify", "Verify certificate and hostname"],
];

function TextField({
  label,
  value,
  onChange,
  placeholder,
  disabled,
  required,
}: {
  label: string;
  value: string;
  onChange(value: string): void;
  placeholder?: string;
  disabled?: boolean;
  required?: boolean;
}) {
  return (
    <label className="field">
      <span>{label}</span>
      <input
        aria-label={label}
        value={value}
        placeholder={placeholder}
        disabled={disabled}
        required={required}
        autoComplete="off"
        spellCheck={false}
        onChange={(event) => onChange(event.target.value)}
      />
    </label>
  );
}

function PortField({ label, value, onChange, disabled }: { label: string; value: number; onChange(value: number): void; disabled?: boolean }) {
  return (
    <label className="field">
      <span>{label}</span>
      <input
        type="number"
        aria-label={label}
        min={1}
        max={65535}
        required
        disabled={disabled}
        value={Number.isFinite(value) ? String(value) : ""}
        onChange={(event) => onChange(event.target.value === "" ? Number.NaN : Number(event.target.value))}
      />
    </label>
  );
}

export function TlsField({ config, change, disabled }: { config: ConnectionConfig; change(next: ConnectionConfig): void; disabled?: boolean }) {
  return (
    <label className="field">
      <span>TLS</span>
      <select aria-label="TLS" value={config.tls} disabled={disabled} onChange={(event) => change({ ...config, tls: event.target.value as TlsMode })}>
        {TLS_CHOICES.map(([value, text]) => (
          <option key={value} value={value}>
            {text}
          </option>
        ))}
      </select>
    </label>
  );
}

function RootCaField({ config, change, disabled }: { config: ConnectionConfig; change(next: ConnectionConfig): void; disabled?: boolean }) {
  return (
    <TextField
      label="Root CA certificate"
      placeholder="Path to a PEM or DER certificate"
      value={config.sslRootCert ?? ""}
      disabled={disabled}
      onChange={(value) => change({ ...config, sslRootCert: value.trim() ? value : null })}
    />
  );
}

const nullable = (value: string) => (value.trim() ? value : null);

export interface GeneralTabProps extends TabProps {
  isNew: boolean;
  quickConnectKey: number;
  onQuickFill(reading: ConnectionStringReading): void;
  onUrlPending(pending: boolean): void;
  openSsh(): void;
  chooseEnvironment(environment: ConnectionConfig["environment"]): void;
}

export function GeneralTab(props: GeneralTabProps) {
  const { config, selected, locked, change, isNew } = props;
  const provider = providerForHost(config.host);
  const quick = (
    <QuickConnect
      calls={props.calls}
      key={props.quickConnectKey}
      provider={provider}
      expanded={isNew}
      ssh={config.ssh}
      disabled={locked}
      onFill={props.onQuickFill}
      onPending={props.onUrlPending}
      onEnterDetails={isNew ? () => requestAnimationFrame(() => document.querySelector<HTMLInputElement>('.connection-form input[aria-label="Host"]')?.focus()) : undefined}
    />
  );
  const route = config.ssh?.enabled
    ? `SSH via ${config.ssh.host.trim() || "unconfigured host"}`
    : selected?.sshImportState === "unresolved"
      ? "Review imported SSH settings"
      : "Direct connection";
  const noPassword = Boolean(selected?.sourceId) && !config.password && !config.credentialSources?.databasePassword;
  return (
    <div className="connection-tab">
      {isNew && quick}
      <p className="route-line">
        <span className="route-provider">{providerById(provider).name}</span>
        <button type="button" className="subtle-button" title="Open SSH settings" onClick={props.openSsh}>
          {route}
        </button>
      </p>
      <fieldset className="form-grid" disabled={locked}>
        <TextField label="Connection name" placeholder="My database" value={config.name} onChange={(name) => change({ ...config, name })} />
        <TextField label="Host" required value={config.host} onChange={(host) => change({ ...config, host })} />
        <PortField label="Port" value={config.port} onChange={(port) => change({ ...config, port })} />
        <TextField label="Database" required value={config.database} onChange={(database) => change({ ...config, database })} />
        <TextField label="User" required value={config.user} onChange={(user) => change({ ...config, user })} />
      </fieldset>
      <h3>Authentication</h3>
      <SecretSourceField
          calls={props.calls}
        label="Password"
        secret={config.password}
        source={config.credentialSources?.databasePassword}
        disabled={locked}
        onChange={(secret, source) => props.changeSecret("databasePassword", secret, source)}
        onOnepasswordBusy={props.onOnepasswordBusy}
      />
      {noPassword && <p className="note">No database password is saved in Sorvel for this connection. Use Import saved passwords from DataGrip below.</p>}
      <h3>Connection options</h3>
      <fieldset className="form-grid" disabled={locked}>
        <TlsField config={config} change={change} />
        <TextField label="Search path" placeholder="public" value={config.searchPath ?? ""} onChange={(value) => change({ ...config, searchPath: nullable(value) })} />
        <label className="field">
          <span>Environment</span>
          <select
            aria-label="Connection environment"
            value={config.environment ?? ""}
            onChange={(event) => props.chooseEnvironment((event.target.value || null) as ConnectionConfig["environment"])}
          >
            <option value="">Unspecified</option>
            <option value="development">Development</option>
            <option value="staging">Staging</option>
            <option value="production">Production</option>
          </select>
        </label>
        <label className="check-field">
          <input type="checkbox" checked={config.readOnly === true} onChange={(event) => change({ ...config, readOnly: event.target.checked })} />
          <span>Read-only connection</span>
        </label>
        <p className="note">
          Blocks SQL writes, grid changes and restores in Sorvel. Use a PostgreSQL role with read-only privileges for a database-wide permission boundary.
        </p>
        <label className="check-field">
          <input type="checkbox" checked={config.mcpAccess === true} onChange={(event) => change({ ...config, mcpAccess: event.target.checked })} />
          <span>Allow MCP clients to read this database</span>
        </label>
        <p className="note">
          Off by default. While Sorvel is running, clients of its MCP server such as Claude can list tables and run read-only queries here with the saved
          credentials. Returned rows are sent to that client and its model provider.
        </p>
      </fieldset>
      <details className="advanced-settings" open={Boolean(config.sslRootCert) || undefined}>
        <summary>Advanced connection settings</summary>
        <fieldset className="form-grid" disabled={locked}>
          <RootCaField config={config} change={change} />
          <label className="field">
            <span>Channel binding</span>
            <select
              aria-label="Channel binding"
              value={config.channelBinding ?? "prefer"}
              onChange={(event) => change({ ...config, channelBinding: event.target.value as ChannelBinding })}
            >
              <option value="prefer">Prefer</option>
              <option value="require">Require</option>
              <option value="disable">Disable</option>
            </select>
          </label>
        </fieldset>
      </details>
      {!isNew && quick}
    </div>
  );
}

type AgentChoice = "default" | "onepassword" | "custom";

function agentChoice(socket: string | null | undefined): AgentChoice {
  if (!socket) return "default";
  return socket === ONEPASSWORD_AGENT_SOCKET ? "onepassword" : "custom";
}

function OnepasswordAgentStatus({ calls }: { calls: ConnectionTabsCalls }) {
  const [available, setAvailable] = useState<boolean | null>(null);
  useEffect(() => {
    let current = true;
    void calls.passwordManagerStatus(true).then((result) => {
      if (current) setAvailable(result.ok && (result.value).onepasswordAgentAvailable === true);
    });
    return () => {
      current = false;
    };
  }, [calls]);
  if (available === null) return null;
  return (
    <div className="agent-status">
      <p className="note">
        {available ? "1Password agent socket detected." : "Enable the SSH agent in 1Password. This feature works independently of 1Password CLI."}
      </p>
      <button type="button" className="subtle-button" onClick={() => void calls.openPasswordManagerHelp("ssh")}>
        1Password SSH setup
      </button>
    </div>
  );
}

export interface SshTabProps extends TabProps {
  connecting: boolean;
  onError(message: string): void;
}

export function SshTab(props: SshTabProps) {
  const { config, locked, changeSsh, change, calls } = props;
  const ssh = config.ssh;
  const off = !ssh?.enabled || locked;
  const sources = config.credentialSources;
  const chooseKey = async () => {
    const result = await calls.chooseSshKey();
    if (!result.ok) props.onError(result.error.message);
    else if (result.value) changeSsh({ privateKey: result.value });
  };
  return (
    <div className="connection-tab">
      <h3>SSH tunnel</h3>
      <label className="check-field">
        <input type="checkbox" checked={ssh?.enabled === true} disabled={locked} onChange={(event) => changeSsh({ enabled: event.target.checked })} />
        <span>Use SSH tunnel</span>
      </label>
      <p className="note">The database host and port in General are reached from the SSH server.</p>
      <fieldset className="form-grid" disabled={off}>
        <TextField label="SSH host" placeholder="bastion.example.com" required value={ssh?.host ?? ""} onChange={(host) => changeSsh({ host })} />
        <PortField label="SSH port" value={ssh?.port ?? 22} onChange={(port) => changeSsh({ port })} />
        <TextField label="SSH username" required value={ssh?.user ?? ""} onChange={(user) => changeSsh({ user })} />
        <label className="field">
          <span>SSH authentication</span>
          <select aria-label="SSH authentication" value={ssh?.auth ?? "agent"} onChange={(event) => changeSsh({ auth: event.target.value as SshConfig["auth"] })}>
            <option value="agent">OpenSSH agent</option>
            <option value="key">Private key</option>
            <option value="password">Password</option>
          </select>
        </label>
      </fieldset>
      {ssh?.auth === "key" && (
        <>
          <fieldset className="form-grid" disabled={off}>
            <div className="field-with-action">
              <TextField
                label="Private key file"
                placeholder="~/.ssh/id_ed25519"
                required
                value={ssh.privateKey ?? ""}
                onChange={(value) => changeSsh({ privateKey: nullable(value) })}
              />
              <button type="button" className="subtle-button" aria-label="Choose SSH private key" onClick={() => void chooseKey()}>
                Choose…
              </button>
            </div>
          </fieldset>
          <SecretSourceField
          calls={props.calls}
            label="Key passphrase"
            secret={ssh.passphrase}
            source={sources?.sshPassphrase}
            disabled={off}
            onChange={(secret, source) => props.changeSecret("sshPassphrase", secret, source)}
            onOnepasswordBusy={props.onOnepasswordBusy}
          />
        </>
      )}
      {ssh?.auth === "password" && (
        <SecretSourceField
          calls={props.calls}
          label="SSH password"
          secret={ssh.password}
          source={sources?.sshPassword}
          disabled={off}
          onChange={(secret, source) => props.changeSecret("sshPassword", secret, source)}
          onOnepasswordBusy={props.onOnepasswordBusy}
        />
      )}
      {(ssh?.auth ?? "agent") === "agent" && (
        <fieldset className="form-grid" disabled={off}>
          <label className="field">
            <span>Agent provider</span>
            <select
              aria-label="SSH agent provider"
              value={agentChoice(ssh?.agentSocketPath)}
              onChange={(event) => {
                const choice = event.target.value as AgentChoice;
                changeSsh({ agentSocketPath: choice === "default" ? null : choice === "onepassword" ? ONEPASSWORD_AGENT_SOCKET : CUSTOM_AGENT_SOCKET });
              }}
            >
              <option value="default">Default OpenSSH agent</option>
              <option value="onepassword">1Password SSH agent</option>
              <option value="custom">Custom agent socket</option>
            </select>
          </label>
          <TextField
            label="SSH agent socket"
            placeholder="Default: SSH_AUTH_SOCK"
            value={ssh?.agentSocketPath ?? ""}
            onChange={(value) => changeSsh({ agentSocketPath: nullable(value) })}
          />
          <p className="note">
            Uses the local SSH agent or selected socket. For 1Password, enable Settings &gt; Developer &gt; Use the SSH agent and approve its authentication
            prompt. Private keys remain in the agent.
          </p>
          {agentChoice(ssh?.agentSocketPath) === "onepassword" && <OnepasswordAgentStatus calls={props.calls} />}
        </fieldset>
      )}
      <details className="host-verification">
        <summary>Host verification</summary>
        <fieldset className="form-grid" disabled={off}>
          <TextField
            label="Known hosts file"
            placeholder="~/.ssh/known_hosts"
            value={ssh?.knownHostsPath ?? ""}
            onChange={(value) => changeSsh({ knownHostsPath: nullable(value) })}
          />
          <TextField
            label="Trusted host key fingerprint"
            placeholder="SHA256:…"
            value={ssh?.hostKeyFingerprint ?? ""}
            onChange={(value) => changeSsh({ hostKeyFingerprint: nullable(value) })}
          />
        </fieldset>
      </details>
      <h3>SSL</h3>
      <fieldset className="form-grid" disabled={locked}>
        <TlsField config={config} change={change} />
        <RootCaField config={config} change={change} />
      </fieldset>
      <p className="note">
        Server keys are verified before authentication. New keys require your approval; changed keys block the connection. SSH passwords and key passphrases
        use their selected credential source.
      </p>
    </div>
  );
}
