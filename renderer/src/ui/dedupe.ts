export type CommandSource = "keyboard" | "native";

/** How close together the same id from the two sources counts as one press. */
export const CROSS_SOURCE_WINDOW_MS = 150;

/**
 * Drops an id that the other source delivered less than 150 ms before, so that
 * a key press which also fires the native menu's accelerator runs once.
 */
export class CommandDeduplicator {
  private last: { id: string; source: CommandSource; time: number } | null = null;

  accept(id: string, source: CommandSource, time: number): boolean {
    const last = this.last;
    if (last && last.id === id && last.source !== source && time - last.time < CROSS_SOURCE_WINDOW_MS) {
      return false;
    }
    this.last = { id, source, time };
    return true;
  }
}
