// A request that waited for the user to fix a data source (in the Data Sources dialog or the password prompt) goes on
// as itself once the source connects: one answer for both.
import type { CatalogRelation } from "../sql/partialCatalog";
import type { PendingSourceRequest } from "./sourcesGroup";

export type WaitingResume =
  /** The navigation's definition or usages request for the source, loaded again. */
  | { kind: "catalog"; request: "definition" | "usages" }
  /** The query assistant's source, connected for it. */
  | { kind: "assistant" }
  /** The source's catalog, loaded again. */
  | { kind: "introspect" }
  /** One table's details, loaded again. */
  | { kind: "object"; table: CatalogRelation }
  /** The console, connected to the source. */
  | { kind: "connect" };

export function waitingResume(request: PendingSourceRequest): WaitingResume {
  switch (request.kind) {
    case "definition":
    case "usages":
      return { kind: "catalog", request: request.kind };
    case "assistant":
      return { kind: "assistant" };
    case "introspect":
      return { kind: "introspect" };
    case "object":
      return request.table ? { kind: "object", table: request.table } : { kind: "connect" };
    case "connect":
      return { kind: "connect" };
  }
}
