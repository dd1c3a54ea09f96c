// The update fixture the update cases share: an installed copy of the build, the loopback HTTPS update server of
// the updater's tests, a minisign release key, and a release published on the server as the updater reads it (a
// signed archive and its manifest).
import { execFileSync, spawn } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { By } from "selenium-webdriver";
import { buildDir } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));

/** The build installed as a user would have it, into `prefix`. */
export function installBuild(prefix) {
  execFileSync("cmake", ["--install", buildDir, "--prefix", prefix], { stdio: "ignore" });
}

/** Names the update server and release key in the installed program's Sorvel-update.json. */
export function writeUpdateSettings(installed, settings) {
  writeFileSync(join(installed, "share", "sorvel", "Sorvel-update.json"), `${JSON.stringify(settings, null, 2)}\n`);
}

/** Starts the server on `folder` (its ca.pem is what the program trusts); it counts every request in requests.log. */
export async function startUpdateServer(folder) {
  const child = spawn("python3", [join(here, "..", "..", "tests", "updates", "update_server.py"), folder], { stdio: ["ignore", "pipe", "inherit"] });
  const line = await new Promise((done) => createInterface({ input: child.stdout }).once("line", done));
  const port = Number(line);
  return { child, folder, port, url: (name) => `https://127.0.0.1:${port}/${name}` };
}

/** The paths the server was asked for, in order. */
export function requestsTo(server) {
  const log = join(server.folder, "requests.log");
  return existsSync(log) ? readFileSync(log, "utf8").split("\n").filter(Boolean) : [];
}

/** The release key in `folder` (made once, without a password); `publicKey` is the line the settings name. */
export function releaseKey(folder) {
  const key = { pub: join(folder, "key.pub"), sec: join(folder, "key.sec") };
  if (!existsSync(key.pub)) execFileSync("minisign", ["-G", "-W", "-f", "-p", key.pub, "-s", key.sec], { stdio: "ignore" });
  return { ...key, publicKey: readFileSync(key.pub, "utf8").split("\n")[1] };
}

/** Where the server serves the archive of `version` from. */
export const releaseArchive = (server, version) => join(server.folder, "files", `sorvel-${version}.tar.gz`);

/** Signs the archive of `version` (written at releaseArchive first) and announces it in the server's manifest. */
export function publishRelease(server, key, { version, notes }) {
  const archive = releaseArchive(server, version);
  execFileSync("minisign", ["-S", "-s", key.sec, "-m", archive, "-t", `Sorvel ${version}`], { stdio: "ignore" });
  const manifest = {
    version,
    notes,
    pub_date: "2026-12-14T00:00:00Z",
    platforms: { "linux-x86_64": { url: server.url(`sorvel-${version}.tar.gz`), signature: readFileSync(`${archive}.minisig`, "utf8") } },
  };
  writeFileSync(join(server.folder, "files", "manifest.json"), JSON.stringify(manifest));
}

/** Chooses an item of the window's Help menu. */
export async function helpItem(driver, label) {
  await driver.findElement(By.xpath('//div[@role="menubar"]//button[text()="Help"]')).click();
  await driver.findElement(By.css(`[role="menu"][aria-label="Help menu"] button[aria-label="${label}"]`)).click();
}
