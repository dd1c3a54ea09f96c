// Which dialogs a window counts as open, for every kind, and what each reader leaves out.
import { describe, expect, it } from "vitest";
import {
  closedByEscape,
  closedByRestore,
  dialogOpen,
  NOT_BLOCKING_CLOSE,
  NOT_EXTERNAL,
  NOT_FINDER,
  NOT_PROJECT_DIALOGS,
  NOT_PROJECT_WORK,
  openDialogs,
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
];

const idle = (): DialogOwners => ({
  dialogs: { modal: null },
  sources: { modal: false, sourceCredentials: null },
});
const noPopups: NavigationPopups = { symbolPopup: null, usagesPopup: null };

/** The kinds their controllers keep, each with the change of window state that opens it. */
const OWNED: [DialogKind, (state: DialogOwners, popups: NavigationPopups) => void][] = [
  ["dataSources", (state) => void (state.sources.modal = true)],
  ["passwordPrompt", (state) => void (state.sources.sourceCredentials = { sourceId: "s1", kind: "connect" })],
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

  it("lists the slot's dialog first, then those the controllers keep", () => {
    const state = idle();
    state.dialogs.modal = { kind: "about" };
    state.sources.modal = true;
    state.sources.sourceCredentials = { sourceId: "s1", kind: "connect" };
    expect(openDialogs(state, { symbolPopup: null, usagesPopup: {} })).toEqual(["about", "dataSources", "passwordPrompt", "usagesPopup"]);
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
    expect(SLOT.filter((modal) => !closedByRestore(modal)).map((modal) => modal.kind)).toEqual([
      "about", "backupRestore", "ddlExport", "projectDialog", "update", "gettingStarted", "diagnostics", "completionSettings",
    ]);
    expect(closedByEscape(null) || closedByRestore(null)).toBe(false);
  });
});
