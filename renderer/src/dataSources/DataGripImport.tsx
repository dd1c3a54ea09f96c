// The Import DataGrip tab: finds or reads DataGrip data-source configurations and imports the chosen sources.

import { useState } from "react";
import type { CommandResult } from "../bridge/callCommand";
import type { Commands } from "../api/commands";
import type { ImportedSource } from "../records/sourceRecords";
import { counted } from "../text/plural";
import type { CredentialTransferReport, DataGripDiscovery, DataGripImportResult } from "../records/dataGripRecords";

/** The native calls the view makes; its host passes them. */
export type DataGripImportCalls = Pick<Commands, "discoverDataGrip" | "importDataGripFile" | "importDataGripXml">;

export function transferSummary(report: CredentialTransferReport): string {
  const copied = [
    report.databasePassword && "database password",
    report.sshPassword && "SSH password",
    report.sshPassphrase && "SSH key passphrase",
  ].filter(Boolean);
  return copied.length ? `Copied: ${copied.join(", ")}.` : "No saved passwords were copied.";
}

export function TransferReports({ reports }: { reports: CredentialTransferReport[] }) {
  if (reports.length === 0) return null;
  return (
    <section className="transfer-reports" aria-label="Saved password import results">
      <h4>Saved password import results</h4>
      <ul>
        {reports.map((report) => (
          <li key={report.profileId}>
            <strong>{report.name}</strong> {transferSummary(report)}
            {report.warnings.map((warning) => (
              <p key={warning} className="note">
                {warning}
              </p>
            ))}
          </li>
        ))}
      </ul>
    </section>
  );
}

export interface DataGripImportProps {
  calls: DataGripImportCalls;
  locked: boolean;
  /** A configuration read elsewhere (Reload from DataGrip) to preview. */
  preview: DataGripImportResult | null;
  setPreview(preview: DataGripImportResult | null): void;
  setNotice(notice: string): void;
  setError(error: string): void;
  setBusy(busy: boolean): void;
  onImport(sources: ImportedSource[], includePasswords: boolean): Promise<void>;
}

/** Reads one configuration through a command; nothing when the user cancelled. */
export async function readDataGrip(
  read: () => Promise<CommandResult<DataGripImportResult | null>>,
  { setPreview, setNotice, setError, setBusy }: Pick<DataGripImportProps, "setPreview" | "setNotice" | "setError" | "setBusy">,
) {
  setError("");
  setNotice("Reading configuration…");
  setBusy(true);
  const result = await read();
  setBusy(false);
  setNotice("");
  if (!result.ok) {
    setError(result.error.message);
    return;
  }
  const value = result.value;
  if (!value) return;
  if (value.sources.length === 0) {
    setNotice("No supported PostgreSQL data sources were found in this configuration.");
    return;
  }
  setPreview(value);
}

export function DataGripImport(props: DataGripImportProps) {
  const { locked, preview, calls } = props;
  const [found, setFound] = useState<DataGripDiscovery | null>(null);
  const [xml, setXml] = useState("");
  const [chosen, setChosen] = useState<Set<string> | null>(null);
  const [includePasswords, setIncludePasswords] = useState(true);
  const checked = chosen ?? new Set(preview?.sources.map((source) => source.id) ?? []);

  const find = async () => {
    props.setError("");
    props.setBusy(true);
    const result = await calls.discoverDataGrip();
    props.setBusy(false);
    if (!result.ok) {
      props.setError(result.error.message);
      return;
    }
    const discovery = (result.value) ?? { locations: [], unusable: [] };
    setFound(discovery);
    if (discovery.locations.length > 0) return;
    props.setNotice(
      discovery.unusable.length === 0
        ? "No DataGrip data-source files found. Choose a file or paste copied XML."
        : "No DataGrip data-source file could be imported. The files found are listed with the reason.",
    );
  };
  const read = (call: () => Promise<CommandResult<DataGripImportResult | null>>) => {
    setChosen(null);
    void readDataGrip(call, props);
  };
  const selected = preview?.sources.filter((source) => checked.has(source.id)) ?? [];

  return (
    <div className="connection-tab datagrip-import">
      <h3>Reuse your DataGrip connections</h3>
      <p className="note">Import PostgreSQL data sources from a project, an exported settings archive, or copied XML.</p>
      <div className="field-actions">
        <button type="button" className="subtle-button" disabled={locked} onClick={() => void find()}>
          Find DataGrip configurations
        </button>
        <button type="button" className="subtle-button" disabled={locked} onClick={() => read(() => calls.importDataGripFile(null))}>
          Choose XML or ZIP…
        </button>
      </div>
      {found && found.locations.length > 0 && (
        <ul className="datagrip-locations">
          {found.locations.map((location) => (
            <li key={location.path}>
              <button type="button" className="chooser-choice" disabled={locked} onClick={() => read(() => calls.importDataGripFile(location.path))}>
                <strong>{location.label}</strong> <span className="note">{location.path}</span> <span>{counted(location.count, "source")}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
      {found && found.unusable.length > 0 && (
        <section className="datagrip-unusable" aria-label="DataGrip files that could not be imported">
          <h4>Files that could not be imported</h4>
          <ul>
            {found.unusable.map((file) => (
              <li key={file.path}>
                <span className="datagrip-unusable-path">{file.path}</span>
                <p className="note">{file.reason}</p>
              </li>
            ))}
          </ul>
        </section>
      )}
      <label className="field">
        <span>Paste DataGrip XML</span>
        <textarea
          aria-label="Paste DataGrip XML"
          placeholder="DataGrip → Copy/Paste → Copy Data Source"
          value={xml}
          disabled={locked}
          onChange={(event) => setXml(event.target.value)}
        />
      </label>
      <button type="button" className="subtle-button" disabled={locked || !xml.trim()} onClick={() => read(() => calls.importDataGripXml(xml))}>
        Preview copied XML
      </button>
      {preview && (
        <section className="datagrip-preview" aria-label="Choose data sources to import">
          <h4>Choose data sources to import</h4>
          <ul>
            {preview.sources.map((source) => {
              const { config } = source;
              const warnings = source.warnings?.length ?? 0;
              return (
                <li key={source.id}>
                  <label className="check-field">
                    <input
                      type="checkbox"
                      checked={checked.has(source.id)}
                      disabled={locked}
                      onChange={(event) => {
                        const next = new Set(checked);
                        if (event.target.checked) next.add(source.id);
                        else next.delete(source.id);
                        setChosen(next);
                      }}
                    />
                    <span>
                      <strong>{config.name}</strong>{" "}
                      <span className="note">
                        {config.user || "User required"}@{config.host}:{config.port}/{config.database}
                      </span>
                      {warnings > 0 && <span className="note"> Review {counted(warnings, "setting")} before connecting</span>}
                    </span>
                  </label>
                </li>
              );
            })}
          </ul>
          <label className="check-field">
            <input type="checkbox" checked={includePasswords} disabled={locked} onChange={(event) => setIncludePasswords(event.target.checked)} />
            <span>Include saved passwords from DataGrip</span>
          </label>
          <p className="note">
            Copies only the selected sources’ database and SSH credentials from DataGrip’s keyring entries into Sorvel’s keyring. The system may ask you to
            allow access. Exported settings may require the original DataGrip installation.
          </p>
          {preview.warnings.map((warning) => (
            <p key={warning} className="note">
              {warning}
            </p>
          ))}
          <button
            type="button"
            className="primary-button"
            disabled={locked || selected.length === 0}
            onClick={() => void props.onImport(selected, includePasswords)}
          >
            Import selected ({selected.length})
          </button>
        </section>
      )}
    </div>
  );
}
