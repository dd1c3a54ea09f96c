// The database row filter dialog: conditions that PostgreSQL applies before sorting, counting and paging.
import { useState } from "react";
import { useModalFocus } from "../../ui/modalFocus";
import type { GridFilter, GridFilterOperator } from "../../records/queryResult";
import { MAX_FILTERS } from "./gridTypes";

export const FILTER_OPERATORS: Array<[GridFilterOperator, string]> = [
  ["eq", "equals"],
  ["neq", "does not equal"],
  ["contains", "contains"],
  ["gt", "greater than"],
  ["gte", "greater than or equal"],
  ["lt", "less than"],
  ["lte", "less than or equal"],
  ["between", "between"],
  ["isNull", "is NULL"],
  ["isNotNull", "is not NULL"],
];

interface Condition {
  column: number;
  operator: GridFilterOperator;
  value: string;
  upper: string;
}

/** Conditions as the page request carries them: no values for the NULL tests, both bounds for "between". */
export function filtersOf(conditions: Condition[]): GridFilter[] {
  return conditions.map(({ column, operator, value, upper }) => {
    if (operator === "isNull" || operator === "isNotNull") return { column, operator };
    if (operator === "between") return { column, operator, value, upper };
    return { column, operator, value };
  });
}

export default function GridFilterDialog({ columns, filters, onApply, onClose }: {
  columns: string[];
  filters: GridFilter[];
  onApply(filters: GridFilter[]): Promise<void>;
  onClose(): void;
}) {
  const [conditions, setConditions] = useState<Condition[]>(() =>
    filters.map((filter) => ({ column: filter.column, operator: filter.operator, value: filter.value ?? "", upper: filter.upper ?? "" })),
  );
  const [applying, setApplying] = useState(false);
  const [message, setMessage] = useState("");
  const ref = useModalFocus<HTMLFormElement>(true, { onEscape: applying ? undefined : onClose });

  const update = (index: number, change: Partial<Condition>) =>
    setConditions((current) => current.map((condition, i) => (i === index ? { ...condition, ...change } : condition)));

  const apply = async () => {
    setApplying(true);
    setMessage("");
    try {
      await onApply(filtersOf(conditions));
      onClose();
    } catch (error) {
      setMessage(error instanceof Error ? error.message : String(error));
    } finally {
      setApplying(false);
    }
  };

  return (
    <div className="modal-backdrop">
      <form
        ref={ref}
        className="dialog grid-filter-dialog"
        role="dialog"
        aria-modal="true"
        aria-label="Database row filters"
        onSubmit={(event) => {
          event.preventDefault();
          void apply();
        }}
      >
        <div className="dialog-header">
          <h2>Database Row Filters</h2>
        </div>
        <fieldset className="dialog-body" disabled={applying}>
          <p className="note">
            All conditions must match. PostgreSQL applies these conditions before sorting, counting and paging. Contains matches literal,
            case-sensitive text. The toolbar search only searches the loaded page.
          </p>
          <ol className="filter-conditions">
            {conditions.map((condition, i) => {
              const n = i + 1;
              const needsValue = condition.operator !== "isNull" && condition.operator !== "isNotNull";
              return (
                <li key={i} className="filter-condition">
                  <select aria-label={`Filter ${n} column`} value={condition.column} onChange={(event) => update(i, { column: Number(event.target.value) })}>
                    {columns.map((name, column) => (
                      <option key={column} value={column}>
                        {name}
                      </option>
                    ))}
                  </select>
                  <select aria-label={`Filter ${n} operator`} value={condition.operator} onChange={(event) => update(i, { operator: event.target.value as GridFilterOperator })}>
                    {FILTER_OPERATORS.map(([operator, label]) => (
                      <option key={operator} value={operator}>
                        {label}
                      </option>
                    ))}
                  </select>
                  {needsValue && <input aria-label={`Filter ${n} value`} value={condition.value} onChange={(event) => update(i, { value: event.target.value })} />}
                  {condition.operator === "between" && (
                    <input aria-label={`Filter ${n} upper value`} value={condition.upper} onChange={(event) => update(i, { upper: event.target.value })} />
                  )}
                  <button type="button" className="subtle-button" aria-label={`Remove filter ${n}`} onClick={() => setConditions((current) => current.filter((_, j) => j !== i))}>
                    Remove
                  </button>
                </li>
              );
            })}
          </ol>
          <div className="filter-actions">
            <button
              type="button"
              className="subtle-button"
              disabled={conditions.length >= MAX_FILTERS || columns.length === 0}
              onClick={() => setConditions((current) => [...current, { column: 0, operator: "eq", value: "", upper: "" }])}
            >
              Add condition
            </button>
            {conditions.length > 0 && (
              <button type="button" className="subtle-button" onClick={() => setConditions([])}>
                Clear all conditions
              </button>
            )}
          </div>
          {message && (
            <p className="dialog-alert" role="alert">
              {message}
            </p>
          )}
        </fieldset>
        <div className="dialog-actions dialog-footer">
          <button type="button" className="subtle-button" disabled={applying} onClick={onClose}>
            Cancel
          </button>
          <button type="submit" className="primary-button" disabled={applying}>
            {applying ? "Applying…" : "Apply filters"}
          </button>
        </div>
      </form>
    </div>
  );
}
