// The completion choices the native side learned, as `load_completion_learning` answers them.

export interface SelectionValue {
  candidate: string;
  lastUsed: number;
}

export interface SelectionContext {
  scope: string;
  context: string;
  sequence: number;
  recent: string[];
  values: SelectionValue[];
}

export interface CompletionLearningState {
  version: 1;
  revision: number;
  enabled: boolean;
  contexts: SelectionContext[];
  seen: string[];
}
