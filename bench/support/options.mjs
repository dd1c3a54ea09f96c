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

/**
 * The sides' indices in a round: every side takes every place in turn (rotated each round, and the rotation reversed
 * every `count` rounds). Reversing alone would keep the middle one of three sides in the middle, the place a
 * benchmark favours.
 */
export function roundOrder(count, round) {
  const shift = round % count;
  const order = Array.from({ length: count }, (_, i) => (i + shift) % count);
  return Math.floor(round / count) % 2 ? order.reverse() : order;
}
