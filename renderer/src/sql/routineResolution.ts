// Which routine a call refers to, with named arguments and CALL.
import type { CatalogIndex, RoutineInfo } from "./catalog";
import type { CallArgument } from "./functions";
import { inputArguments, matchSignature, resolveOverloads, routinesByPath } from "./signatures";
import type { Name } from "./tokens";
import { EXPRESSION } from "./types";

export function resolveRoutine(
  path: Name[],
  args: CallArgument[],
  types: string[],
  catalog: CatalogIndex,
  call: boolean,
  countStar: boolean,
): RoutineInfo[] {
  const last = path[path.length - 1].name;
  if (countStar && last === "count" && !call && (path.length === 1 || path[0].name === "pg_catalog")) {
    return (catalog.routinesByName.get("count") ?? []).filter((r) => r.schema === "pg_catalog" && r.arguments.trim() === "");
  }
  const variadicCall = args.some((a) => a.variadic);
  const named = args.some((a) => a.name !== null);
  if (!named && !call) {
    const matches = resolveOverloads(path, types, catalog, false, variadicCall);
    return matches.filter((m) => m.score === matches[0].score).map((m) => m.routine);
  }
  const scored: { routine: RoutineInfo; score: number }[] = [];
  for (const routine of routinesByPath(path, catalog, (r) => (r.kind === "procedure") === call)) {
    const inputs = inputArguments(routine);
    const slots: (string | undefined)[] = [];
    let ok = true;
    let seenNamed = false;
    args.forEach((a, i) => {
      if (!ok) return;
      if (a.name === null && seenNamed) ok = false;
      if (a.name !== null) seenNamed = true;
      const at = a.name !== null ? inputs.findIndex((input) => input.name === a.name) : Math.min(i, inputs.length - 1);
      if (at < 0) ok = false;
      else if (slots[at] !== undefined && !(inputs[at].mode === "variadic" && !variadicCall)) ok = false;
      else if (slots[at] === undefined) slots[at] = types[i];
      if (ok && a.name === null && i >= inputs.length) slots.push(types[i]);
    });
    if (!ok) continue;
    if (inputs.some((input, k) => !input.optional && slots[k] === undefined)) continue;
    const filled = inputs.map((_, k) => slots[k] ?? EXPRESSION).concat(slots.slice(inputs.length) as string[]);
    const match = matchSignature(routine, filled, catalog, true, variadicCall);
    if (match) scored.push({ routine, score: match.score });
  }
  if (scored.length === 0) return [];
  const best = Math.max(...scored.map((s) => s.score));
  return scored.filter((s) => s.score === best).map((s) => s.routine);
}
