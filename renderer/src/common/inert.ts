/** React 18 has no `inert` prop; an empty string attribute sets it. */
export function inertIf(flag: boolean): Record<string, string> {
  return flag ? { inert: "" } : {};
}
