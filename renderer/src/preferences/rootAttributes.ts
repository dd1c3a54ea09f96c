// The theme and density as attributes of the page's root element, which the style sheets read.
import { storedTheme, type Density, type Theme } from "./preferences";
import type { KeyValueStorage } from "./storage";

/** Sets the theme before the first render so that a light window never flashes dark. */
export function applyStartTheme(storage: KeyValueStorage, root: HTMLElement = document.documentElement): void {
  root.dataset.theme = storedTheme(storage);
}

export function applyRootAttributes(
  { theme, density }: { theme: Theme; density: Density },
  root: HTMLElement = document.documentElement,
): void {
  root.dataset.theme = theme;
  root.dataset.density = density;
}
