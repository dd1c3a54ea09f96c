// The sources the interface was built from, fixed when it is built.

export interface BuildIdentity {
  version: string;
  sourceRevision: string;
  modified: boolean;
  sourceHash: string;
}

declare const __SORVEL_BUILD__: BuildIdentity;

export const BUILD_IDENTITY: BuildIdentity = __SORVEL_BUILD__;

/** "Version 1.0.0 · Build abc1234 (modified)". */
export function buildLine(identity: BuildIdentity = BUILD_IDENTITY): string {
  const modified = identity.modified ? " (modified)" : "";
  return `Version ${identity.version} · Build ${identity.sourceRevision.slice(0, 7)}${modified}`;
}
