// The sentence a caught error gives the window.

/** The error's own message when it is an Error that has one, else `fallback`. */
export function messageOf(error: unknown, fallback: string): string {
  return error instanceof Error && error.message ? error.message : fallback;
}
