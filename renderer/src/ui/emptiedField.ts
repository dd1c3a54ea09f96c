// WebKit keeps the caret of a text field the user emptied in a placeholder node, and the next key typed replaces
// that node. Replacing the node that holds the caret repaints the whole view rather than the field, so the first key
// of a new search would pay for a full repaint. Writing the empty value anew leaves the field with no placeholder,
// and the next key is painted like any other.

/**
 * For a field's input event: when the user's edit left the field empty, clears it the way a script does. The native
 * setter is called so that React's record of the value stays the one the event reported.
 */
export function settleEmptiedField(field: HTMLInputElement, event: Event): void {
  if (field.value !== "" || (event as InputEvent).isComposing) return;
  const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")?.set;
  if (!setValue) return;
  setValue.call(field, " ");
  setValue.call(field, "");
}
