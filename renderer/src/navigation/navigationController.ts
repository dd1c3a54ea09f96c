// The window's navigation controller: go to declaration, definitions loaded from the database, Find Usages,
// jumps to usages, the back and forward history, and the project's SQL files.
import type { AppErrorRecord, CommandResult } from "../bridge/callCommand";
import type { RevealRequest } from "../explorer/expansion";
import { newTabRefusal } from "../records/storeLimits";
import type { SchemaInfo } from "../sql/catalog";
import { catalogTargetOf, symbolFromTarget, type ObjectDefinition, type ObjectDefinitionTarget, type SqlSymbol } from "../sql/symbolRecords";
import { lazyModule } from "../common/lazyModule";
import { sqlFileTabName, usageDocuments } from "../sql/usageDocuments";
import type { SqlUsage, UsageDocument, UsageSearchRequest, UsageSearchResult } from "../sql/usages";
import { definitionSelection, definitionTab, existingDefinitionTab, tabDefinition } from "./definitionTabs";
import {
  EMPTY_HISTORY,
  definitionSourceTarget,
  originCurrent,
  originOf,
  rememberNavigation,
  stepHistory,
  type NavigationHistory,
  type NavigationOrigin,
  type NavigationTab,
  type NavigationWorld,
} from "./origin";
import type { SymbolPopupMode } from "./popupText";
import { messageOf } from "../text/errorMessage";
import type { CatalogUsage, CatalogUsages, ProjectSqlFiles } from "../records/navigationRecords";
import type { Answer } from "../api/commandMap";

/** Searching for usages parses SQL: the parser comes with the first search, not with the first render. */
export const usagesModule = lazyModule(() => import("../sql/usages"));

export const NO_DECLARATION = "No cached SQL declaration was found at the caret.";
export const NO_DATABASE_DEFINITION = "This symbol has no database definition.";
export const NO_CACHED_DECLARATION = "This symbol has no cached database declaration.";
export const LOCATION_CHANGED = "This navigation location changed or was closed.";
export const DEFINITION_SERVICE_UNREACHABLE = "The database definition service could not be reached. Try again.";
export const FOLDER_RESPONSE_FOREIGN = "The SQL folder response does not belong to this project.";
export const FILE_IDENTITY_CHANGED = "The SQL file identity changed. Refresh Find Usages.";
export const FILE_IDENTITY_CHANGED_FOLDERS = "The SQL file identity changed. Refresh the project folders.";
export const FILE_SOURCE_CHANGED = "This file now uses another data source. Refresh Find Usages.";
export const USAGE_NOT_UNIQUE = "This SQL file changed and the reference is no longer uniquely identifiable. Refresh Find Usages.";
export const DOCUMENT_CLOSED = "This SQL document was closed. Refresh Find Usages.";
export const PROJECT_SEARCH_FAILED = "Project SQL files could not be searched.";
export const LOCAL_SEARCH_FAILED = "Searching project SQL files failed.";

/** The quick search over open documents that opens the popup at once. */
export const QUICK_LIMITS = { maxDocuments: 100, maxBytes: 2_097_152, maxIdentifiers: 10_000, maxUsages: 5_000 };
/** Codes whose failure waits for the user to fix credentials or host keys, then retries. */
const PROMPTED_CODES = new Set(["28P01", "SSH_AUTH_FAILED", "SSH_HOST_KEY_UNKNOWN"]);

export interface CatalogRequest {
  kind: "definition" | "usages";
  symbol: SqlSymbol;
  owner: NavigationOrigin;
}

export interface UsagesPopupState {
  symbol: SqlSymbol;
  owner: NavigationOrigin;
  projectId: string;
  documents: UsageDocument[];
  result: UsageSearchResult;
  loading: boolean;
  catalog: CatalogUsages | null;
  error: string;
  diskLoading: boolean;
  diskProgress: number | null;
  diskError: string;
  diskWarnings: string[];
  diskTruncated: boolean;
  roots: string[];
  aliases: Record<string, string>;
  searchId: number;
  navigating: boolean;
}

export interface NavigationState {
  history: NavigationHistory;
  editorSelection: { tabId: string; from: number; to: number; id: number } | null;
  explorerReveal: RevealRequest | null;
  symbolPopup: { symbols: SqlSymbol[]; mode: SymbolPopupMode; selectIn: boolean } | null;
  definitionLoading: boolean;
  pendingCatalogRequest: CatalogRequest | null;
  usagesPopup: UsagesPopupState | null;
  projectFiles: ProjectSqlFiles | null;
  projectFilesLoading: boolean;
  projectFilesError: string;
  /** A SQL folder is being added or removed. */
  projectFolderBusy: boolean;
}

export function initialNavigationState(): NavigationState {
  return {
    history: EMPTY_HISTORY,
    editorSelection: null,
    explorerReveal: null,
    symbolPopup: null,
    definitionLoading: false,
    pendingCatalogRequest: null,
    usagesPopup: null,
    projectFiles: null,
    projectFilesLoading: false,
    projectFilesError: "",
    projectFolderBusy: false,
  };
}

/** What navigation reads of a data source. */
export interface NavigationSource {
  id: string;
  config: { name: string };
}

export interface NavigationCommands {
  objectDefinition(config: unknown, target: ObjectDefinitionTarget): Answer<"get_object_definition">;
  objectUsages(config: unknown, target: ObjectDefinitionTarget): Answer<"get_object_usages">;
  projectSqlFiles(openPaths: string[]): Answer<"project_sql_files">;
  addProjectSqlFolder(): Answer<"add_project_sql_folder">;
  removeProjectSqlFolder(path: string): Answer<"remove_project_sql_folder">;
  readProjectSqlFile(path: string): Answer<"read_project_sql_file">;
}

/** The window as the navigation controller sees it; bound to the window's state groups and controllers. */
export interface NavigationHost<Tab extends NavigationTab = NavigationTab> {
  commands: NavigationCommands;
  world(): NavigationWorld;
  projectId(): string | null;
  /** The window's navigation-interaction counter (every press of a key or pointer). */
  interaction(): number;
  tabs(): readonly Tab[];
  activate(tabId: string): void;
  publishTabs(change: (tabs: readonly Tab[]) => Tab[]): void;
  dropEditorState(tabId: string): void;
  newTabId(): string;
  /** A new console tab holding a file's text (`newConsoleTab` with the file's path). */
  fileTab(file: { path: string; name: string; sql: string; dataSourceId: string | null; schemaName: string | null }): Tab;
  asTab(tab: NavigationTab & { savedSql: string }): Tab;
  editorSelection(): { from: number; to: number };
  source(id: string | null | undefined): NavigationSource | null;
  /** The cached catalog of a source with the search path set to a schema. */
  catalogFor(sourceId: string | null | undefined, schemaName: string | null | undefined): SchemaInfo | null;
  /** The explorer's source of the connected console: its profile, or "session". */
  consoleExplorerSource(): string | null;
  isBlocking(source: NavigationSource): boolean;
  reviewSourceSettings(source: NavigationSource, pending: { sourceId: string; kind: "definition" | "usages" }): void;
  ensureCredentials(source: NavigationSource): Promise<boolean>;
  /** The source's connection settings with remembered secrets and its schema. */
  sourceConfig(source: NavigationSource, schemaName: string | null): unknown;
  navigationFailure(error: AppErrorRecord, source: NavigationSource, kind: "definition" | "usages"): void;
  connectionErrorText(error: AppErrorRecord, source: NavigationSource): string;
  setStatusError(text: string): void;
  revealExplorer(): void;
}

function isProjectFiles(value: unknown): value is ProjectSqlFiles {
  const files = value as ProjectSqlFiles | null;
  return files !== null && typeof files === "object" && typeof files.projectId === "string" && Array.isArray(files.files);
}

export class NavigationController<Tab extends NavigationTab = NavigationTab> {
  private state: NavigationState = initialNavigationState();
  private listeners = new Set<() => void>();
  private searchId = 0;
  private catalogNumber = 0;
  private jump = 0;
  private filesRequest = 0;
  private fileWork = false;
  private search: AbortController | null = null;

  constructor(private readonly host: NavigationHost<Tab>) {}

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getState = (): NavigationState => this.state;

  private set(change: Partial<NavigationState>) {
    this.state = { ...this.state, ...change };
    for (const listener of this.listeners) listener();
  }

  private patchPopup(searchId: number, change: Partial<UsagesPopupState>) {
    const popup = this.state.usagesPopup;
    if (popup && popup.searchId === searchId) this.set({ usagesPopup: { ...popup, ...change } });
  }

  /** The cached catalog of a source read under a schema, as the popups document symbols with it. */
  catalogFor(sourceId: string | null | undefined, schemaName: string | null | undefined): SchemaInfo | null {
    return this.host.catalogFor(sourceId, schemaName);
  }

  navigationOrigin(): NavigationOrigin | null {
    const world = this.host.world();
    const tab = world.tabs.find((entry) => entry.id === world.activeTabId) ?? world.tabs[0];
    return tab ? originOf(tab, world, this.host.editorSelection()) : null;
  }

  navigationOwnerCurrent(origin: NavigationOrigin, requireActive = true): boolean {
    return originCurrent(origin, this.host.world(), requireActive);
  }

  rememberNavigation(origin: NavigationOrigin) {
    this.set({ history: rememberNavigation(this.state.history, origin) });
  }

  /** A selection asked for a tab is dropped (another tab is put in front first). */
  clearEditorSelection() {
    if (this.state.editorSelection) this.set({ editorSelection: null });
  }

  private select(tabId: string, from: number, to: number) {
    this.host.activate(tabId);
    this.set({ editorSelection: { tabId, from, to, id: (this.state.editorSelection?.id ?? 0) + 1 } });
  }

  navigateHistory(direction: "back" | "forward") {
    const step = stepHistory(this.state.history, direction, this.navigationOrigin());
    if (!step) return;
    this.set({ history: step.history });
    if (!this.navigationOwnerCurrent(step.target, false)) {
      this.host.setStatusError(LOCATION_CHANGED);
      return;
    }
    this.select(step.target.tabId, step.target.from, step.target.to);
  }

  /** Drops running searches and catalog requests; their replies are then ignored. */
  invalidateCatalog() {
    this.searchId += 1;
    this.catalogNumber += 1;
    this.search?.abort();
    this.search = null;
    this.set({ definitionLoading: false });
  }

  cancelCatalogRequest() {
    this.invalidateCatalog();
    this.set({ pendingCatalogRequest: null });
  }

  closePopups() {
    this.cancelCatalogRequest();
    this.set({ symbolPopup: null, usagesPopup: null });
  }

  resetNavigation() {
    this.invalidateCatalog();
    this.filesRequest += 1;
    this.state = { ...initialNavigationState(), projectFolderBusy: this.fileWork };
    this.set({});
  }

  /** The editor command: the symbols at the caret, then their declaration, usages or documentation. */
  showSqlSymbol(mode: SymbolPopupMode, selectIn: boolean, symbolsAtCaret: SqlSymbol[]) {
    this.invalidateCatalog();
    let symbols = symbolsAtCaret;
    if (selectIn) {
      symbols = symbols.flatMap((symbol) => {
        if (symbol.kind === "alias" && symbol.tableInfo) return [{ ...symbol, kind: "table" as const, name: symbol.tableInfo.name, range: undefined }];
        return catalogTargetOf(symbol) ? [symbol] : [];
      });
    }
    if (symbols.length === 0) {
      this.host.setStatusError(NO_DECLARATION);
      return;
    }
    if (symbols.length === 1 && mode !== "documentation") {
      if (mode === "usages") this.findUsages(symbols[0]);
      else this.navigateSymbol(symbols[0], selectIn);
      return;
    }
    this.set({ symbolPopup: { symbols, mode, selectIn } });
  }

  navigateSymbol(symbol: SqlSymbol, selectIn = false) {
    this.invalidateCatalog();
    this.set({ symbolPopup: null });
    const origin = this.navigationOrigin();
    if (!origin) return;
    if (selectIn) {
      this.revealInExplorer(symbol, origin);
      return;
    }
    const caret = this.host.editorSelection();
    if (symbol.range) {
      if (caret.from >= symbol.range.from && caret.to <= symbol.range.to) {
        this.findUsages(symbol, origin);
        return;
      }
      this.rememberNavigation(origin);
      this.select(origin.tabId, symbol.range.from, symbol.range.to);
      return;
    }
    const active = this.host.world().tabs.find((tab) => tab.id === origin.tabId);
    const definition = active ? tabDefinition(active) : null;
    if (definition?.declarations.some((d) => caret.from >= d.from && caret.to <= d.to)) {
      this.findUsages(symbol, origin);
      return;
    }
    if (!catalogTargetOf(symbol) || !origin.sourceId) {
      this.host.setStatusError(NO_DATABASE_DEFINITION);
      return;
    }
    void this.loadCatalog({ kind: "definition", symbol, owner: origin });
  }

  private revealInExplorer(symbol: SqlSymbol, origin: NavigationOrigin) {
    const sourceId = origin.sourceId ?? this.host.consoleExplorerSource();
    const target = catalogTargetOf(symbol);
    if (!sourceId || !target) {
      this.host.setStatusError(NO_CACHED_DECLARATION);
      return;
    }
    const request: RevealRequest = { requestId: `${Date.now()}:${this.searchId}`, sourceId, schema: target.schema };
    if (target.kind === "table") request.table = target.name;
    if (target.kind === "column") {
      request.table = target.table;
      request.column = target.name;
    }
    if (target.kind === "routine") request.routine = { name: target.name, arguments: target.arguments ?? "" };
    if (target.kind === "type") request.type = target.name;
    this.host.revealExplorer();
    this.set({ explorerReveal: request });
  }

  /** The open documents a search covers: every tab but definition tabs of another server. */
  private openDocuments(owner: NavigationOrigin): UsageDocument[] {
    const documents: UsageDocument[] = [];
    for (const tab of this.host.tabs()) {
      const definitionTarget = definitionSourceTarget(tab);
      if (definitionTarget !== null && definitionTarget !== owner.sourceTarget) continue;
      const definition = tabDefinition(tab);
      documents.push({
        id: tab.id,
        name: `${tab.name}.sql`,
        path: tab.path ?? undefined,
        sourceId: tab.dataSourceId ?? null,
        sql: tab.sql,
        kind: definition ? "ddl" : tab.path ? "file" : "console",
        declarations: definition?.declarations.map(({ from, to }) => ({ from, to })),
        metadata: this.host.catalogFor(tab.dataSourceId, tab.schemaName),
      });
    }
    return documents;
  }

  findUsages(symbol: SqlSymbol, owner: NavigationOrigin | null = this.navigationOrigin(), withCatalog = true) {
    const projectId = this.host.projectId();
    if (!owner || !projectId || !this.navigationOwnerCurrent(owner)) return;
    const usages = usagesModule.current();
    if (!usages) {
      usagesModule.use(
        () => this.findUsages(symbol, owner, withCatalog),
        (error: unknown) => this.host.setStatusError(messageOf(error, LOCAL_SEARCH_FAILED)),
      );
      return;
    }
    const { findUsagesNow } = usages;
    this.invalidateCatalog();
    const searchId = this.searchId;
    this.host.setStatusError("");
    const documents = this.openDocuments(owner);
    const request: UsageSearchRequest = { documentId: owner.tabId, sourceId: owner.sourceId, symbol };
    const result = findUsagesNow(request, documents, QUICK_LIMITS);
    this.set({
      symbolPopup: null,
      usagesPopup: {
        symbol, owner, projectId, documents, result, loading: false, catalog: null, error: "", diskLoading: false, diskProgress: null,
        diskError: "", diskWarnings: [], diskTruncated: false, roots: [], aliases: {}, searchId, navigating: false,
      },
    });
    if (symbol.range) {
      if (result.truncated) void this.searchGradually(searchId, request, documents, LOCAL_SEARCH_FAILED);
      return;
    }
    void this.searchProjectFiles(searchId);
    if (withCatalog && catalogTargetOf(symbol) && owner.sourceId) void this.loadCatalog({ kind: "usages", symbol, owner });
  }

  private async searchGradually(searchId: number, request: UsageSearchRequest, documents: UsageDocument[], failure: string) {
    const abort = new AbortController();
    this.search = abort;
    this.patchPopup(searchId, { diskLoading: true, diskProgress: 0 });
    try {
      const { findUsagesGradually } = usagesModule.current() ?? (await usagesModule.load());
      const result = await findUsagesGradually(request, documents, {
        signal: abort.signal,
        onProgress: (partial) => this.patchPopup(searchId, { diskProgress: partial.searchedDocuments }),
      });
      this.patchPopup(searchId, { result, diskLoading: false, diskProgress: null });
    } catch (error) {
      if (abort.signal.aborted) return;
      this.patchPopup(searchId, { diskLoading: false, diskError: messageOf(error, failure) });
    }
  }

  private openPaths(): string[] {
    return this.host.tabs().flatMap((tab) => (tab.path ? [tab.path] : []));
  }

  /** The project's SQL files searched together with the open documents; a failure shows as `diskError`. */
  private async searchProjectFiles(searchId: number, diskError = "") {
    const popup = this.state.usagesPopup;
    if (!popup || popup.searchId !== searchId || !this.navigationOwnerCurrent(popup.owner, false)) return;
    this.patchPopup(searchId, { diskLoading: true, diskError });
    try {
      const reply = await this.host.commands.projectSqlFiles(this.openPaths());
      const current = this.state.usagesPopup;
      if (!current || current.searchId !== searchId) return;
      if (!reply.ok || !isProjectFiles(reply.value) || reply.value.projectId !== current.projectId) {
        this.patchPopup(searchId, { diskLoading: false, diskError: reply.ok ? FOLDER_RESPONSE_FOREIGN : reply.error.message });
        return;
      }
      const files = reply.value;
      this.set({ projectFiles: files, projectFilesError: "" });
      const documents = usageDocuments(
        this.openDocuments(current.owner),
        files.files,
        files.aliases,
        current.owner.sourceId,
        this.host.catalogFor(current.owner.sourceId, current.owner.schemaName),
      );
      this.patchPopup(searchId, {
        documents, roots: files.roots, aliases: files.aliases, diskWarnings: files.warnings, diskTruncated: files.truncated,
      });
      const request: UsageSearchRequest = { documentId: current.owner.tabId, sourceId: current.owner.sourceId, symbol: current.symbol };
      await this.searchGradually(searchId, request, documents, PROJECT_SEARCH_FAILED);
    } catch (error) {
      this.patchPopup(searchId, { diskLoading: false, diskError: messageOf(error, PROJECT_SEARCH_FAILED) });
    }
  }

  refreshUsages() {
    const popup = this.state.usagesPopup;
    if (popup) this.findUsages(popup.symbol, popup.owner);
  }

  async navigateUsage(usage: SqlUsage) {
    const popup = this.state.usagesPopup;
    if (!popup || popup.navigating || !this.navigationOwnerCurrent(popup.owner, false)) return;
    const { searchId, owner } = popup;
    const jump = ++this.jump;
    this.patchPopup(searchId, { navigating: true, diskError: "" });
    const fail = (message: string) => {
      this.patchPopup(searchId, { navigating: false });
      if (usage.path) void this.searchProjectFiles(searchId, message);
      else this.patchPopup(searchId, { diskError: message });
    };
    const document = popup.documents.find((entry) => entry.id === usage.documentId);
    const canonical = (path: string | null | undefined) => (path ? popup.aliases[path] ?? path : undefined);
    const findTab = () =>
      this.host.tabs().find((tab) => tab.id === usage.documentId || (usage.path !== undefined && canonical(tab.path) === usage.path)) ?? null;
    let relocateUsage: typeof import("../sql/usages").relocateUsage;
    try {
      ({ relocateUsage } = usagesModule.current() ?? (await usagesModule.load()));
    } catch (error) {
      return fail(messageOf(error, USAGE_NOT_UNIQUE));
    }
    if (jump !== this.jump || this.state.usagesPopup?.searchId !== searchId) return;
    let tab = findTab();
    let text = tab?.sql ?? "";
    if (!tab) {
      if (!usage.path) return fail(DOCUMENT_CLOSED);
      const reply = await this.host.commands.readProjectSqlFile(usage.path);
      if (jump !== this.jump || this.state.usagesPopup?.searchId !== searchId) return;
      const file = reply.ok ? (reply.value) : null;
      if (!reply.ok) return fail(reply.error.message);
      if (!file || file.projectId !== popup.projectId || file.path !== usage.path || typeof file.sql !== "string") return fail(FILE_IDENTITY_CHANGED);
      tab = findTab();
      text = tab ? tab.sql : file.sql.replace(/\r\n?/g, "\n");
      if (!tab) {
        const relocated = document && relocateUsage({ documentId: owner.tabId, sourceId: owner.sourceId, symbol: popup.symbol }, document, usage, text);
        if (!relocated) return fail(USAGE_NOT_UNIQUE);
        const refusal = newTabRefusal(this.host.tabs(), text);
        if (refusal) return this.patchPopup(searchId, { navigating: false, diskError: refusal });
        const created = this.host.fileTab({
          path: usage.path, name: sqlFileTabName(file.name ?? usage.path), sql: text, dataSourceId: owner.sourceId, schemaName: owner.schemaName,
        });
        this.host.publishTabs((tabs) => [...tabs, created]);
        return this.finishJump(popup, created.id, relocated);
      }
    }
    const tabSource = tab.dataSourceId ?? (tab.path ? owner.sourceId : null);
    if ((tabSource ?? null) !== usage.sourceId) return fail(FILE_SOURCE_CHANGED);
    const relocated = document ? relocateUsage({ documentId: owner.tabId, sourceId: owner.sourceId, symbol: popup.symbol }, document, usage, text) : usage;
    if (!relocated) return fail(USAGE_NOT_UNIQUE);
    this.finishJump(popup, tab.id, relocated);
  }

  private finishJump(popup: UsagesPopupState, tabId: string, usage: SqlUsage) {
    this.rememberNavigation(popup.owner);
    this.set({ usagesPopup: null });
    this.select(tabId, usage.from, usage.to);
  }

  navigateCatalogUsage(entry: CatalogUsage) {
    const popup = this.state.usagesPopup;
    if (!popup) return;
    this.set({ usagesPopup: null });
    const symbol = symbolFromTarget(entry.target, this.host.catalogFor(popup.owner.sourceId, popup.owner.schemaName));
    void this.loadCatalog({ kind: "definition", symbol, owner: popup.owner });
  }

  /** Loads a definition or the catalog dependants for the owner's data source. */
  async loadCatalog(request: CatalogRequest, config?: unknown) {
    const target = catalogTargetOf(request.symbol);
    const source = this.host.source(request.owner.sourceId);
    if (!target || !source || !this.navigationOwnerCurrent(request.owner, false)) return;
    this.set({ pendingCatalogRequest: request });
    if (this.host.isBlocking(source)) {
      if (request.kind === "usages") this.set({ usagesPopup: null });
      this.host.reviewSourceSettings(source, { sourceId: source.id, kind: request.kind });
      return;
    }
    const number = ++this.catalogNumber;
    const searchId = this.state.usagesPopup?.searchId ?? -1;
    if (request.kind === "definition") this.set({ definitionLoading: true });
    else this.patchPopup(searchId, { loading: true, error: "" });
    const stale = () => number !== this.catalogNumber || !this.navigationOwnerCurrent(request.owner, false);
    try {
      if (!config && !(await this.host.ensureCredentials(source))) {
        if (!stale()) this.set({ definitionLoading: false, pendingCatalogRequest: null });
        return;
      }
      if (stale()) return;
      const settings = config ?? this.host.sourceConfig(source, request.owner.schemaName);
      const definition = request.kind === "definition" ? await this.host.commands.objectDefinition(settings, target) : null;
      const usages = definition ? null : await this.host.commands.objectUsages(settings, target);
      const reply = definition ?? usages!;
      if (stale()) return;
      this.set({ definitionLoading: false });
      if (!reply.ok) {
        if (PROMPTED_CODES.has(reply.error.code ?? "")) {
          this.set({ usagesPopup: null });
          this.host.navigationFailure(reply.error, source, request.kind);
          return;
        }
        this.set({ pendingCatalogRequest: null });
        const text = this.host.connectionErrorText(reply.error, source);
        if (request.kind === "usages") this.patchPopup(searchId, { loading: false, error: text });
        else this.host.setStatusError(text);
        return;
      }
      this.set({ pendingCatalogRequest: null });
      if (usages?.ok) this.patchPopup(searchId, { loading: false, catalog: usages.value });
      else if (definition?.ok) this.openDefinition(definition.value, request.owner);
    } catch {
      if (stale()) return;
      this.set({ definitionLoading: false, pendingCatalogRequest: null });
      if (request.kind === "usages") this.patchPopup(searchId, { loading: false, error: DEFINITION_SERVICE_UNREACHABLE });
      else this.host.setStatusError(DEFINITION_SERVICE_UNREACHABLE);
    }
  }

  private openDefinition(reply: ObjectDefinition, owner: NavigationOrigin) {
    const existing = existingDefinitionTab(this.host.tabs(), owner.sourceTarget, reply);
    const refusal = existing ? null : newTabRefusal(this.host.tabs());
    if (refusal) return this.host.setStatusError(refusal);
    const tab = this.host.asTab(definitionTab(reply, owner, existing, () => this.host.newTabId()));
    if (existing && existing.id !== tab.id) this.host.dropEditorState(existing.id);
    this.rememberNavigation(owner);
    this.host.publishTabs((tabs) => [...tabs.filter((entry) => entry.id !== existing?.id), tab]);
    const range = definitionSelection(reply);
    this.select(tab.id, range.from, range.to);
    this.host.setStatusError("");
  }

  /** Loads the active definition tab's object again, from the current place. */
  reloadDefinition() {
    const origin = this.navigationOrigin();
    const tab = origin ? this.host.tabs().find((entry) => entry.id === origin.tabId) : undefined;
    const definition = tab ? tabDefinition(tab) : null;
    if (!origin || !definition) return;
    this.invalidateCatalog();
    const symbol = symbolFromTarget(definition.target, this.host.catalogFor(origin.sourceId, origin.schemaName));
    void this.loadCatalog({ kind: "definition", symbol, owner: origin });
  }

  /** The pending request again, once the user fixed credentials or settings. */
  async retryCatalog(request: CatalogRequest, config?: unknown) {
    if (request.kind === "usages") this.findUsages(request.symbol, request.owner, false);
    await this.loadCatalog(request, config);
  }

  async refreshProjectFiles() {
    const projectId = this.host.projectId();
    if (!projectId) return;
    const number = ++this.filesRequest;
    this.set({ projectFilesLoading: true });
    const reply = await this.host.commands.projectSqlFiles(this.openPaths());
    if (number !== this.filesRequest) return;
    this.acceptFiles(reply, projectId);
  }

  private acceptFiles(reply: CommandResult<ProjectSqlFiles>, projectId: string): boolean {
    if (!reply.ok) {
      this.set({ projectFilesLoading: false, projectFilesError: reply.error.message });
      return false;
    }
    if (!isProjectFiles(reply.value) || reply.value.projectId !== projectId) {
      this.set({ projectFilesLoading: false, projectFilesError: FOLDER_RESPONSE_FOREIGN });
      return false;
    }
    this.set({ projectFiles: reply.value, projectFilesLoading: false, projectFilesError: "" });
    return true;
  }

  async changeProjectFolder(path: string | null = null) {
    const projectId = this.host.projectId();
    if (this.fileWork || !projectId) return;
    this.fileWork = true;
    this.set({ projectFolderBusy: true });
    const number = ++this.filesRequest;
    try {
      const reply = path ? await this.host.commands.removeProjectSqlFolder(path) : await this.host.commands.addProjectSqlFolder();
      if (number !== this.filesRequest) return;
      const accepted = this.acceptFiles(reply, projectId);
      const popup = this.state.usagesPopup;
      if (!accepted) {
        if (popup) this.patchPopup(popup.searchId, { diskError: this.state.projectFilesError });
        return;
      }
      if (popup) void this.searchProjectFiles(popup.searchId);
    } finally {
      this.fileWork = false;
      this.set({ projectFolderBusy: false });
    }
  }

  async openProjectFile(path: string) {
    const canonical = (tabPath: string | null | undefined) => (tabPath ? this.state.projectFiles?.aliases[tabPath] ?? tabPath : null);
    const open = this.host.tabs().find((tab) => canonical(tab.path) === path);
    if (open) {
      this.host.activate(open.id);
      return;
    }
    const origin = this.navigationOrigin();
    const projectId = this.host.projectId();
    const interaction = this.host.interaction();
    const reply = await this.host.commands.readProjectSqlFile(path);
    if (this.host.projectId() !== projectId || this.host.interaction() !== interaction || (origin && !this.navigationOwnerCurrent(origin))) return;
    if (!reply.ok) {
      this.set({ projectFilesError: reply.error.message });
      return;
    }
    const file = reply.value;
    if (file?.projectId !== projectId || file.path !== path || typeof file.sql !== "string") {
      this.set({ projectFilesError: FILE_IDENTITY_CHANGED_FOLDERS });
      return;
    }
    const meanwhile = this.host.tabs().find((tab) => canonical(tab.path) === path);
    if (meanwhile) {
      this.host.activate(meanwhile.id);
      return;
    }
    const sql = file.sql.replace(/\r\n?/g, "\n");
    const refusal = newTabRefusal(this.host.tabs(), sql);
    if (refusal) {
      this.set({ projectFilesError: refusal });
      return;
    }
    const tab = this.host.fileTab({
      path, name: sqlFileTabName(file.name ?? path), sql,
      dataSourceId: origin?.sourceId ?? null, schemaName: origin?.schemaName ?? null,
    });
    this.host.publishTabs((tabs) => [...tabs, tab]);
    this.host.activate(tab.id);
  }
}
