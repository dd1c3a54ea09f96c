// What DataGrip discovery, import and credential transfer answer.
import type { ImportedSource } from "./sourceRecords";

export interface DataGripLocation {
  path: string;
  label: string;
  count: number;
}

/** A DataGrip data-source file that discovery found but that gives nothing to import. */
export interface UnusableDataGripFile {
  path: string;
  reason: string;
}

export interface DataGripDiscovery {
  locations: DataGripLocation[];
  unusable: UnusableDataGripFile[];
}

export interface DataGripImportResult {
  sources: ImportedSource[];
  warnings: string[];
}

export interface CredentialTransferReport {
  profileId: string;
  name: string;
  databasePassword: boolean;
  sshPassword: boolean;
  sshPassphrase: boolean;
  warnings: string[];
}
