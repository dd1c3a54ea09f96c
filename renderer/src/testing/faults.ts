// Faults the end-to-end tests arm, through the automation hook only, to prove
// that a failing panel or dialog is contained. Nothing arms them otherwise.
export type FaultName = "workbench" | "dialog";

const armed = new Set<FaultName>();

export function armFault(name: FaultName): void {
  armed.add(name);
}

export function disarmFault(name: FaultName): void {
  armed.delete(name);
}

/** Throws while the fault is armed; called during render by the guarded component. */
export function renderFault(name: FaultName): void {
  if (armed.has(name)) throw new Error(`Injected ${name} render failure.`);
}
