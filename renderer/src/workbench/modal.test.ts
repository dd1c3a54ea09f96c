// Which dialogs a window counts as open, for every kind, and what each reader leaves out.
import { describe, expect, it } from "vitest";
import {
  closedByEscape,
  closedByRestore,
  closedModal,
  commandMenu,
  dialogOpen,
  held,
  keptByRestore,
  NOT_BLOCKING_CLOSE,
  NOT_EXTERNAL,
  NOT_FINDER,
  NOT_PROJECT_DIALOGS,
  NOT_PROJECT_WORK,
  openDialogs,
  openedModal,
  type BaseModal,
  type DialogKind,
  type DialogOwners,
  type Modal,
  type NavigationPopups,
} from "./modal";

const request = {} as never;

/** One of each kind the modal slot holds. */
const SLOT: Modal[] = [
  { kind: "about" },
  { kind: "preferences" },
  { kind: "rename", request: { kind: "tab", id: "t1", current: "Query 1" } },
  { kind: "queryAssistant", context: request },
  { kind: "statementChooser", request },
  { kind: "parameters", request },
  { kind: "analyzeConfirmation", request },
  { kind: "backupRestore", request },
  { kind: "ddlExport", request },
  { kind: "schemaTool", request },
  { kind: "unsavedChanges", prompt: { tabId: "t1", error: null, queue: [], saveFailed: false } },
  { kind: "projectDialog", dialog: "rename" },
  { kind: "projectTransfer", mode: "export" },
  { kind: "goToLine", initial: "1:1" },
  { kind: "update" },
  { kind: "recovery", tabId: "t1" },
  { kind: "gettingStarted" },
  { kind: "diagnostics" },
  { kind: "aiSettings" },
  { kind: "completionSettings" },
  { kind: "actionFinder" },
  { kind: "dataSources", under: null },
  { kind: "passwordPrompt", prompt: { sourceId: "s1", kind: "connect", error: "" }, under: null },
];

const idle = (): DialogOwners => ({ dialogs: { modal: null } });
const noPopups: NavigationPopups = { symbolPopup: null, usagesPopup: null };

/** The navigation controller's popups, each with the change that opens it. */
const OWNED: [DialogKind, (state: DialogOwners, popups: NavigationPopups) => void][] = [
  ["symbolPopup", (_state, popups) => void (popups.symbolPopup = { symbols: [] })],
  ["usagesPopup", (_state, popups) => void (popups.usagesPopup = { symbol: {} })],
];

const EVERY_KIND: [DialogKind, () => [DialogOwners, NavigationPopups]][] = [
  ...SLOT.map((modal): [DialogKind, () => [DialogOwners, NavigationPopups]] => [
    modal.kind,
    () => {
      const state = idle();
      state.dialogs.modal = modal;
      return [state, { ...noPopups }];
    },
  ]),
  ...OWNED.map(([kind, open]): [DialogKind, () => [DialogOwners, NavigationPopups]] => [
    kind,
    () => {
      const state = idle();
      const popups = { ...noPopups };
      open(state, popups);
      return [state, popups];
    },
  ]),
];

describe("is a dialog open", () => {
  it("not in an idle window", () => {
    expect(openDialogs(idle(), noPopups)).toEqual([]);
    expect(dialogOpen(idle(), noPopups)).toBe(false);
  });

  it.each(EVERY_KIND)("yes with %s", (kind, make) => {
    const [state, popups] = make();
    expect(openDialogs(state, popups)).toEqual([kind]);
    expect(dialogOpen(state, popups)).toBe(true);
  });

  it("lists the slot's dialogs, the one on top first, then the navigation popups", () => {
    const state = idle();
    state.dialogs.modal = openedModal({ kind: "about" }, { kind: "dataSources", under: null });
    expect(openDialogs(state, { symbolPopup: null, usagesPopup: {} })).toEqual(["dataSources", "about", "usagesPopup"]);
  });

  // Each reader's own exceptions, and only those: every other kind counts for it.
  it.each<[string, ReadonlySet<DialogKind>, DialogKind[]]>([
    ["the project's busy flag", NOT_PROJECT_WORK, ["update", "about", "completionSettings", "actionFinder", "projectDialog"]],
    ["the close guard", NOT_BLOCKING_CLOSE, ["about", "goToLine", "completionSettings", "actionFinder", "update"]],
    ["the inert panes", NOT_EXTERNAL, ["projectDialog"]],
    ["the project scope's dialog list", NOT_PROJECT_DIALOGS, ["projectDialog", "actionFinder"]],
    ["the database tools' gate", NOT_FINDER, ["actionFinder"]],
  ])("for %s", (_reader, except, ignored) => {
    for (const [kind, make] of EVERY_KIND) {
      const [state, popups] = make();
      expect([kind, dialogOpen(state, popups, except)]).toEqual([kind, !ignored.includes(kind)]);
    }
  });

  it("lets Escape close only the dialogs without focus handling of their own, and a new project close its own", () => {
    expect(SLOT.filter(closedByEscape).map((modal) => modal.kind)).toEqual(["about", "goToLine", "recovery", "actionFinder"]);
    // The data-source dialogs are the project's too; they close with it.
    expect(SLOT.filter((modal) => !closedByRestore(modal)).map((modal) => modal.kind)).toEqual([
      "about", "backupRestore", "ddlExport", "projectDialog", "update", "gettingStarted", "diagnostics", "completionSettings",
    ]);
    expect(closedByEscape(null) || closedByRestore(null)).toBe(false);
  });
});

describe("the modal slot", () => {
  const assistant: BaseModal = { kind: "queryAssistant", context: request };
  const prompt = { sourceId: "s1", kind: "assistant" as const, error: "" };

  it.each<[string, Modal | null, Modal, Modal]>([
    ["a dialog replaces the one open", { kind: "about" }, { kind: "preferences" }, { kind: "preferences" }],
    ["a dialog replaces a data-source dialog and what it covered", { kind: "dataSources", under: assistant }, { kind: "about" }, { kind: "about" }],
    ["the Data Sources dialog opens over the dialog that needed it", assistant, { kind: "dataSources", under: null }, { kind: "dataSources", under: assistant }],
    ["the password prompt opens over nothing", null, { kind: "passwordPrompt", prompt, under: null }, { kind: "passwordPrompt", prompt, under: null }],
    [
      "the password prompt takes the Data Sources dialog's place over the same dialog",
      { kind: "dataSources", under: assistant },
      { kind: "passwordPrompt", prompt, under: null },
      { kind: "passwordPrompt", prompt, under: assistant },
    ],
  ])("opens: %s", (_name, current, next, expected) => {
    expect(openedModal(current, next)).toEqual(expected);
  });

  it.each<[string, Modal | null, Modal["kind"] | undefined, Modal | null]>([
    ["the dialog of that kind", { kind: "about" }, "about", null],
    ["nothing of another kind", { kind: "about" }, "preferences", { kind: "about" }],
    ["a data-source dialog, bringing back what it covered", { kind: "dataSources", under: assistant }, "dataSources", assistant],
    ["the covered dialog, keeping the data-source dialog", { kind: "dataSources", under: assistant }, "queryAssistant", { kind: "dataSources", under: null }],
    ["everything when no kind is named", { kind: "dataSources", under: assistant }, undefined, null],
    ["nothing from an empty slot", null, "about", null],
  ])("closes %s", (_name, current, kind, expected) => {
    expect(closedModal(current, kind)).toEqual(expected);
  });

  it("reads a covered dialog's request, and keeps what is not the project's when another project comes", () => {
    const covered = { kind: "passwordPrompt", prompt, under: assistant } as Modal;
    expect(held(covered, "queryAssistant")).toBe(assistant);
    expect(held(covered, "passwordPrompt")).toBe(covered);
    expect(held(covered, "about")).toBeNull();
    expect(keptByRestore(covered)).toBeNull();
    expect(keptByRestore({ kind: "dataSources", under: { kind: "update" } })).toEqual({ kind: "update" });
    expect(keptByRestore({ kind: "about" })).toEqual({ kind: "about" });
  });

  it("lets commands close only the context menus of the popup slot", () => {
    expect(commandMenu({ kind: "sourceMenu" })).toEqual({ kind: "sourceMenu" });
    expect(commandMenu({ kind: "resultMenu", x: 1, y: 2, tabId: "t1", index: 0 })).not.toBeNull();
    expect(commandMenu({ kind: "projects" })).toBeNull();
    expect(commandMenu({ kind: "shortcuts" })).toBeNull();
    expect(commandMenu(null)).toBeNull();
  });
});
