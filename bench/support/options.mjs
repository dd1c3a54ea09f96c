// The benchmarks' command-line options, and the order in which alternated builds take their turns.

/** The value after the first `name` on the command line, or undefined. */
export function optionValue(name) {
  const at = process.argv.indexOf(name);
  return at >= 0 ? process.argv[at + 1] : undefined;
}

/** The value after every `name` on the command line, in order. */
export function optionValues(name) {
  return process.argv.flatMap((arg, i, all) => (all[i - 1] === name ? [arg] : []));
}

/** `--rounds N` (`fallback` when absent); anything but a whole number of 1 or more ends the benchmark. */
export function roundsOption(fallback) {
  const rounds = Number(optionValue("--rounds") ?? fallback);
  if (!Number.isInteger(rounds) || rounds < 1) {
    console.error("--rounds takes a whole number of rounds, 1 or more.");
    process.exit(2);
  }
  return rounds;
}

/** The sides' indices in a round: reversed in every other round, so that neither side always goes first. */
export function roundOrder(count, round) {
  const order = Array.from({ length: count }, (_, i) => i);
  return round % 2 ? order.reverse() : order;
}
