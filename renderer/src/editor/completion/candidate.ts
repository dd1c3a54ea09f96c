// What the completion offers: a candidate, the site at the caret it is offered for, and the list's entry.
import type { Completion } from "@codemirror/autocomplete";
import type { TableInfo } from "../../sql/catalog";
import type { Token } from "../../sql/tokens";
import type { LearningScope } from "../completionLearning";

export type CandidateType = "property" | "class" | "namespace" | "variable" | "function" | "type" | "keyword";

export interface Candidate {
  completion: { label: string; type: CandidateType; detail: string; info?: string };
  parts?: string[];
  insert?: string;
  priority: number;
  dataType?: string;
  identity?: string;
  learningKey?: string;
  table?: TableInfo;
  schema?: string;
  routineKind?: string;
  arguments?: string;
  functionName?: string;
}

/** What is being typed at the caret. */
export interface CompletionSite {
  from: number;
  to: number;
  end: number;
  prefix: string;
  quoted: boolean;
  selected: boolean;
  qualifiers: string[];
  before: Token[];
  /** Where the typed name begins: its first qualifier, or the opening quote. */
  nameStart: number;
}

/** A completion shown in the list, with what inserting and learning it needs. */
export interface SqlCompletion extends Completion {
  candidate: Candidate;
  site: CompletionSite;
  learning: { scope: LearningScope; context: string; candidate: string } | null;
}
