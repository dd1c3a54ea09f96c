// A reporter for node's test runner that writes one line per failed case or suite, "file › name", for the
// end-to-end runner's summary of each round.
import { basename } from "node:path";

export default async function* failureReporter(source) {
  for await (const event of source) {
    if (event.type !== "test:fail") continue;
    const { file, name, details } = event.data;
    yield `${file ? basename(file) : "?"} › ${details?.type === "suite" ? `(suite) ${name}` : name}\n`;
  }
}
