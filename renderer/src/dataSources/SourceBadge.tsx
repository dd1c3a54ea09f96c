// The environment and read-only badge of a data source, full or compact.

import { Lock } from "lucide-react";
import type { ConnectionConfig, ConnectionEnvironment } from "../records/sourceRecords";

const ENVIRONMENT_NAMES: Record<ConnectionEnvironment, [full: string, compact: string]> = {
  development: ["Development", "Dev"],
  staging: ["Staging", "Staging"],
  production: ["Production", "Prod"],
};

export function environmentName(environment: ConnectionEnvironment): string {
  return ENVIRONMENT_NAMES[environment][0];
}

export function SourceBadge({
  config,
  readOnly,
  compact = false,
}: {
  config: Pick<ConnectionConfig, "environment" | "readOnly">;
  /** The console's effective flag, when it has a connection. */
  readOnly?: boolean;
  compact?: boolean;
}) {
  const environment = config.environment ?? null;
  const locked = readOnly ?? config.readOnly === true;
  if (!environment && !locked) return null;
  return (
    <span className={compact ? "connection-context compact" : "connection-context"}>
      {environment && (
        <span
          className={`environment-badge environment-${environment}`}
          title={`${ENVIRONMENT_NAMES[environment][0]} database`}
        >
          {ENVIRONMENT_NAMES[environment][compact ? 1 : 0]}
        </span>
      )}
      {locked && (
        <span className="readonly-badge" title="Sorvel read-only connection">
          <Lock size={11} aria-hidden />
          {!compact && "Read only"}
        </span>
      )}
    </span>
  );
}

/** Host and port, an IPv6 host in square brackets. */
export function endpointText(config: Pick<ConnectionConfig, "host" | "port">): string {
  const host = config.host.includes(":") && !config.host.startsWith("[") ? `[${config.host}]` : config.host;
  return `${host}:${config.port}`;
}
