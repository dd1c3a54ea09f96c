// The chat pane's records and the pure rules around them: the messages a request carries, the plan summary sent to
// the model, the proposal block removed from an answer, and how many turns and conversations are kept.
import type { ForeignKeyInfo, TableInfo } from "../sql/catalog";
import { flattenPlan, parsePlan, planNodeWarnings } from "../sql/plan";
import type { EditorTarget } from "./aiContext";
import { utf8Bytes } from "./aiContext";
import type { ChatResponse } from "../records/assistantRecords";

export type Provider =
  | { kind: "local"; modelId: string }
  | { kind: "cloud" }
  | { kind: "installed"; provider: "codex" | "gemini" | "claude"; revision: number };

export interface CatalogRelation {
  schema: string;
  name: string;
}

export interface ChatMessage {
  role: "user" | "assistant";
  content: string;
}

/** The members of a chat request that the host fills from the console. */
export interface ChatContextRequest {
  currentSql: string;
  selectedSql: boolean;
  searchPath: string[];
  tables: TableInfo[];
  foreignKeys: ForeignKeyInfo[];
  connectionId: string | null;
  pinnedRelations?: CatalogRelation[];
}

export interface ProposalTarget {
  target: EditorTarget;
  projectId: string;
  sourceId: string | null;
  sourceIdentity: string | null;
  schemaName: string | null;
}

export interface ChatContext {
  scopeKey: string;
  preview: boolean;
  hasDataSource: boolean;
  availableTableCount: number;
  availableTables: TableInfo[];
  projectName: string;
  sourceName: string;
  schemaTargetLabel?: string;
  documentName: string;
  target: ProposalTarget;
  request: ChatContextRequest;
  errorContext: string | null;
  planContext: string | null;
}

export type TurnState = "working" | "complete" | "error" | "canceled";

export interface ChatTurn {
  id: string;
  prompt: string;
  context: ChatContext;
  attachedError: boolean;
  attachedPlan: boolean;
  state: TurnState;
  text: string;
  phase: string;
  response?: ChatResponse;
  error?: string;
}

export interface ChatConversation {
  turns: ChatTurn[];
  draft: string;
  includeError: boolean;
  includePlan: boolean;
  /** JSON texts of [schema, name]. */
  pinnedTables: string[];
  omitted: number;
  starterAttachment?: "error" | "plan";
}

export const MAX_TURNS = 16;
export const MAX_CONVERSATIONS = 24;
export const MAX_DRAFT_CHARACTERS = 6_000;
export const MAX_MESSAGE_BYTES = 16_000;
export const MAX_HISTORY_BYTES = 24_000;
export const MAX_MESSAGES = 9;
export const MAX_PREVIOUS_RELATIONS = 8;
export const MAX_PINNED_TABLES = 120;
export const PLAN_SUMMARY_BUDGET = 8_000;

export const EMPTY_DRAFT = "Write a message before sending.";
export const DRAFT_TOO_LONG = "Keep your message under 6,000 characters.";
export const DRAFT_TOO_LARGE = "Shorten your message to fit the 16,000-byte text limit.";
export const FAILED_VALIDATION_NOTE =
  "The previous SQL proposal failed PostgreSQL validation. Do not treat its tables or columns as existing database objects.";

export function newConversation(): ChatConversation {
  return { turns: [], draft: "", includeError: false, includePlan: false, pinnedTables: [], omitted: 0 };
}

/** The pinned relations of a conversation; entries that are not [schema, name] are ignored. */
export function pinnedRelations(conversation: ChatConversation): CatalogRelation[] {
  const out: CatalogRelation[] = [];
  for (const entry of conversation.pinnedTables) {
    try {
      const value: unknown = JSON.parse(entry);
      if (Array.isArray(value) && value.length === 2 && typeof value[0] === "string" && typeof value[1] === "string") {
        out.push({ schema: value[0], name: value[1] });
      }
    } catch {
      // Not a pin.
    }
  }
  return out;
}

/** The conversation with the turn added; past 16 turns the oldest are dropped and counted. */
export function appendTurn(conversation: ChatConversation, turn: ChatTurn): ChatConversation {
  const turns = [...conversation.turns, turn];
  const dropped = Math.max(0, turns.length - MAX_TURNS);
  return { ...conversation, turns: turns.slice(dropped), omitted: conversation.omitted + dropped };
}

/** Keys to drop so that at most 24 conversations stay: the first created, never the changed or the running one. */
export function surplusConversations(keys: readonly string[], changed: string, running: string | null): string[] {
  let excess = keys.length - MAX_CONVERSATIONS;
  const out: string[] = [];
  for (const key of keys) {
    if (excess <= 0) break;
    if (key === changed || key === running) continue;
    out.push(key);
    excess -= 1;
  }
  return out;
}

const FENCE_OPEN = /^[ \t]*```([^`\n]*)$/;
const FENCE_CLOSE = /^[ \t]*```[ \t]*$/;

const normalise = (sql: string) => sql.replaceAll("\r\n", "\n").trim();

/** The answer without its one SQL block when that block is the proposal; otherwise the answer unchanged. */
export function stripProposalFence(text: string, sql: string | null | undefined): string {
  if (!sql) return text;
  const lines = text.split("\n");
  const blocks: { open: number; close: number; info: string }[] = [];
  for (let index = 0; index < lines.length; index += 1) {
    const open = FENCE_OPEN.exec(lines[index].replace(/\r$/, ""));
    if (!open) continue;
    let close = index + 1;
    while (close < lines.length && !FENCE_CLOSE.test(lines[close].replace(/\r$/, ""))) close += 1;
    if (close >= lines.length) break;
    blocks.push({ open: index, close, info: open[1].trim() });
    index = close;
  }
  if (blocks.length !== 1) return text;
  const [block] = blocks;
  if (!["sql", "postgresql"].includes(block.info.toLowerCase())) return text;
  if (normalise(lines.slice(block.open + 1, block.close).join("\n")) !== normalise(sql)) return text;
  const before = lines.slice(0, block.open).join("\n").trimEnd();
  const after = lines.slice(block.close + 1).join("\n").trimStart();
  return [before, after].filter(Boolean).join("\n\n");
}

/** What an earlier complete turn contributes as the assistant's side of the conversation. */
function assistantSide(response: ChatResponse): string {
  const sql = response.sql ?? "";
  if (response.validationError) {
    const stripped = stripProposalFence(response.text, sql);
    const keep = !stripped.includes("```") && !(sql && stripped.includes(sql));
    return [keep ? stripped : "", FAILED_VALIDATION_NOTE].filter((part) => part.trim()).join("\n\n");
  }
  if (sql && !response.text.includes(sql)) return `${response.text}\n\n\`\`\`sql\n${sql}\n\`\`\``;
  return response.text;
}

export interface ConversationMessages {
  messages: ChatMessage[];
  previousRelations?: CatalogRelation[];
}

/** The draft with up to four earlier complete turns of the same scope; throws a sentence for a draft that cannot go. */
export function conversationMessages(turns: readonly ChatTurn[], draft: string, scopeKey: string): ConversationMessages {
  const prompt = draft.trim();
  if (!prompt) throw new Error(EMPTY_DRAFT);
  if (prompt.length > MAX_DRAFT_CHARACTERS) throw new Error(DRAFT_TOO_LONG);
  const promptBytes = utf8Bytes(prompt);
  if (promptBytes > MAX_MESSAGE_BYTES) throw new Error(DRAFT_TOO_LARGE);
  const messages: ChatMessage[] = [{ role: "user", content: prompt }];
  let total = promptBytes;
  let previousRelations: CatalogRelation[] | undefined;
  for (let index = turns.length - 1; index >= 0 && messages.length < MAX_MESSAGES; index -= 1) {
    const turn = turns[index];
    if (turn.context.scopeKey !== scopeKey || turn.state !== "complete" || !turn.response) continue;
    const answer = assistantSide(turn.response);
    if (!answer.trim()) continue;
    const userBytes = utf8Bytes(turn.prompt);
    const answerBytes = utf8Bytes(answer);
    if (userBytes > MAX_MESSAGE_BYTES || answerBytes > MAX_MESSAGE_BYTES || total + userBytes + answerBytes > MAX_HISTORY_BYTES) break;
    if (messages.length === 1 && turn.response.schemaInspected && turn.response.contextTables.length > 0) {
      previousRelations = turn.response.contextTables.slice(0, MAX_PREVIOUS_RELATIONS).map(({ schema, name }) => ({ schema, name }));
    }
    messages.unshift({ role: "user", content: turn.prompt }, { role: "assistant", content: answer });
    total += userBytes + answerBytes;
  }
  return previousRelations ? { messages, previousRelations } : { messages };
}

const fitsPlain = (text: string) => text.length <= PLAN_SUMMARY_BUDGET && utf8Bytes(text) <= PLAN_SUMMARY_BUDGET;

/** The plan as the model sees it: the text itself when small, else one line per operation within 8,000 bytes. */
export function summarizePlanForChat(planText: string): string | null {
  if (fitsPlain(planText)) return planText;
  const model = parsePlan(planText);
  if (!model) return null;
  const nodes = flattenPlan(model.roots);
  const lines = [`Query plan summary · ${nodes.length} operations`];
  if (model.planningTime !== null) lines.push(`Planning time: ${model.planningTime} ms`);
  if (model.executionTime !== null) lines.push(`Execution time: ${model.executionTime} ms`);
  let bytes = utf8Bytes(lines.join("\n"));
  for (let index = 0; index < nodes.length; index += 1) {
    const node = nodes[index];
    const parts = [`${node.id} ${node.type.slice(0, 128)}`];
    if (node.relation) parts.push(node.relation.slice(0, 256));
    if (node.totalCost !== null) parts.push(`total cost ${node.totalCost}`);
    if (node.estimatedRows !== null) parts.push(`estimated rows ${node.estimatedRows}`);
    if (node.actualRows !== null) parts.push(`actual rows ${node.actualRows}`);
    if (node.actualTime !== null) parts.push(`actual total time ${node.actualTime} ms`);
    if (node.loops !== null) parts.push(`loops ${node.loops}`);
    parts.push(...planNodeWarnings(node));
    const line = parts.join(" · ");
    const omission = `${nodes.length - index} additional operations omitted.`;
    const lineBytes = utf8Bytes(line);
    if (bytes + 1 + lineBytes + 1 + utf8Bytes(omission) > PLAN_SUMMARY_BUDGET) {
      lines.push(omission);
      return lines.join("\n");
    }
    lines.push(line);
    bytes += 1 + lineBytes;
  }
  return lines.join("\n");
}

export const PHASE_LABELS: Record<string, string> = {
  prepare: "Connecting and reading schema…",
  schema: "Reading database schema…",
  discover: "Finding relevant tables…",
  inspect: "Inspecting relevant tables…",
  review: "Reviewing query logic…",
  validate: "Checking SQL…",
  repair: "Correcting SQL…",
};

/** The status line of a working turn. */
export function phaseLabel(phase: string, hasText: boolean): string {
  return PHASE_LABELS[phase] ?? (hasText ? "Writing…" : "Thinking…");
}

/** Phases whose streamed text is the model's working, not its answer. */
export const HIDDEN_PHASES = new Set(["inspect", "review"]);
