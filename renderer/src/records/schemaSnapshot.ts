// One schema's structure as `schema_structure` captures it: tables with their columns, constraints and indexes.

export interface SnapshotColumn {
  name: string;
  dataType: string;
  nullable: boolean;
  defaultExpression: string | null;
  identity: string;
  identityOptions: string | null;
  generated: string;
  collation: string | null;
}

export interface SnapshotConstraint {
  name: string;
  kind: string;
  definition: string;
  columns: string[];
  referencedSchema: string | null;
  referencedTable: string | null;
  referencedColumns: string[];
  onUpdate: string;
  onDelete: string;
  match: string;
  deferrable: boolean;
  initiallyDeferred: boolean;
  validated: boolean;
}

export interface SnapshotIndex {
  name: string;
  unique: boolean;
  method: string;
  columns: string[];
  definition: string;
  predicate: string | null;
  supported: boolean;
}

export interface SnapshotTable {
  schema: string;
  name: string;
  kind: string;
  columns: SnapshotColumn[];
  constraints: SnapshotConstraint[];
  indexes: SnapshotIndex[];
  warnings: string[];
}

export interface SchemaSnapshot {
  schema: string;
  database: string;
  serverVersion: string;
  capturedAt: string;
  tables: SnapshotTable[];
  warnings: string[];
}
