// The project scope's busy flags: each fact of the window, and the flags it raises.
import { describe, expect, it } from "vitest";
import { busyFlags, type BusyScope, type BusyWindow } from "./busyFlags";

type Flag = "dialogOpen" | "externalDialog" | "ddlExportActionBusy" | "ddlExportBusy" | "projectBusy";

function settled(): [BusyWindow, BusyScope] {
  const state: BusyWindow = {
    dialogs: { modal: null },
    results: { gridBusy: false, pageBusy: false },
    sessions: { connecting: false, running: null, refreshing: false, anySessionBusy: () => false, anySessionHasWork: () => false },
    sources: { sourceSaving: false, loadingCredentials: 0, loadingSources: [], catalogLoading: {} },
    editor: { fileBusy: false },
    projects: { closing: false },
    jobs: { activity: { hasActive: () => false } },
  };
  return [state, { ready: true, switching: false, popups: { symbolPopup: null, usagesPopup: null, definitionLoading: false } }];
}

const PROMPT_OVER_ASSISTANT = {
  kind: "passwordPrompt", prompt: { sourceId: "s", kind: "assistant", error: "" }, under: { kind: "queryAssistant", context: {} as never },
} as const;

const WORK: Flag[] = ["ddlExportActionBusy", "ddlExportBusy", "projectBusy"];
const DIALOG: Flag[] = ["dialogOpen", "externalDialog", "ddlExportActionBusy", "ddlExportBusy", "projectBusy"];

describe("the project scope's busy flags", () => {
  it.each<[string, (state: BusyWindow, scope: BusyScope) => void, Flag[]]>([
    ["nothing", () => undefined, []],
    ["a result page loading", (s) => void (s.results.pageBusy = true), WORK],
    ["grid changes being applied", (s) => void (s.results.gridBusy = true), WORK],
    ["a statement running", (s) => void (s.sessions.running = { tabId: "t" }), WORK],
    ["a definition loading", (_s, scope) => void (scope.popups.definitionLoading = true), WORK],
    ["a data source's catalog loading", (s) => void (s.sources.loadingSources = ["s"]), WORK],
    ["a catalog's table details loading", (s) => void (s.sources.catalogLoading = { "s:1:{}": { sourceId: "s", request: {} as never } }), ["projectBusy"]],
    ["the projects not loaded yet", (_s, scope) => void (scope.ready = false), WORK],
    ["a backup in the background", (s) => void (s.jobs.activity.hasActive = () => true), ["projectBusy"]],
    ["unsent grid edits", (s) => void (s.sessions.anySessionHasWork = () => true), ["projectBusy"]],
    ["the Data Sources dialog", (s) => void (s.dialogs.modal = { kind: "dataSources", under: null }), DIALOG],
    ["a password prompt over the query assistant", (s) => void (s.dialogs.modal = PROMPT_OVER_ASSISTANT), DIALOG],
    ["the backup dialog", (s) => void (s.dialogs.modal = { kind: "backupRestore", request: {} as never }), DIALOG],
    ["the query assistant", (s) => void (s.dialogs.modal = { kind: "queryAssistant", context: {} as never }), DIALOG],
    ["the symbol popup", (_s, scope) => void (scope.popups.symbolPopup = {}), DIALOG],
    ["About", (s) => void (s.dialogs.modal = { kind: "about" }), ["dialogOpen", "externalDialog", "ddlExportActionBusy", "ddlExportBusy"]],
    ["the update dialog", (s) => void (s.dialogs.modal = { kind: "update" }), ["dialogOpen", "externalDialog", "ddlExportActionBusy", "ddlExportBusy"]],
    ["the action finder", (s) => void (s.dialogs.modal = { kind: "actionFinder" }), ["externalDialog", "ddlExportBusy"]],
    ["a project dialog", (s) => void (s.dialogs.modal = { kind: "projectDialog", dialog: "rename" }), ["ddlExportActionBusy", "ddlExportBusy"]],
  ])("with %s", (_name, change, raised) => {
    const [state, scope] = settled();
    change(state, scope);
    const flags = busyFlags(state, scope);
    const shown = (["dialogOpen", "externalDialog", "ddlExportActionBusy", "ddlExportBusy", "projectBusy"] as Flag[]).filter((flag) => flags[flag]);
    expect(shown).toEqual(raised);
  });

  it("lets a dialog ask whether the project is busy besides itself", () => {
    const [state, scope] = settled();
    state.dialogs.modal = { kind: "queryAssistant", context: {} as never };
    expect(busyFlags(state, scope).projectBusyBeside("queryAssistant")).toBe(false);
    state.results.pageBusy = true;
    expect(busyFlags(state, scope).projectBusyBeside("queryAssistant")).toBe(true);
  });

  it("counts the password prompt over the query assistant beside it", () => {
    const [state, scope] = settled();
    state.dialogs.modal = PROMPT_OVER_ASSISTANT;
    expect(busyFlags(state, scope).projectBusyBeside("queryAssistant")).toBe(true);
  });
});
