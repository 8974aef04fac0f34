// The display and private-home fixtures (tools/xvfb.sh, tools/private-home.sh)
// for node tests of the real shell.
"use strict";

const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { spawn } = require("node:child_process");

const TOOLS = path.resolve(__dirname, "../../tools");

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The first truthy value of `predicate`, looked at every 150 ms.
async function waitFor(what, predicate, limit = 60000) {
  const end = Date.now() + limit;
  for (;;) {
    const value = await predicate();
    if (value) return value;
    if (Date.now() > end) throw new Error("timed out waiting for " + what);
    await sleep(150);
  }
}

// A private Xvfb; resolves to { display: ":N", stop() }. With `monitors`
// ("1024x768 800x600 ..."), a private Xorg of that many monitors
// (tools/xorg-dummy.sh) instead.
async function startDisplay(size = "1600x1000", monitors = "") {
  const args = monitors ? [path.join(TOOLS, "xorg-dummy.sh"), ...monitors.split(/\s+/).filter(Boolean)]
                        : [path.join(TOOLS, "xvfb.sh"), size];
  const server = spawn("bash", args, { stdio: ["ignore", "pipe", "ignore"] });
  const display = await new Promise((resolve, reject) => {
    let text = "";
    server.stdout.on("data", (chunk) => {
      text += chunk;
      if (text.includes("\n")) resolve(":" + text.trim());
    });
    server.on("exit", () => reject(new Error("Xvfb ended")));
  });
  return { display, stop: () => server.kill() };
}

// The homes made by this process, removed when it ends: each holds a copy of
// the program, and a run of every test makes hundreds.
const homes = [];
process.on("exit", () => {
  for (const dir of homes) fs.rmSync(dir, { recursive: true, force: true });
});

// A new private home under the temporary folder, with the paths the tests
// look at.
function makeHome(prefix) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  homes.push(dir);
  const configDir = path.join(dir, "config", "app.tevara.desktop");
  return {
    dir,
    opened: path.join(dir, "opened.txt"),
    configDir,
    configFile: path.join(configDir, "config.json"),
    stateFile: path.join(configDir, ".window-state.json"),
  };
}

// Writes the user's settings file of `home`.
function writeConfig(home, config) {
  fs.mkdirSync(home.configDir, { recursive: true });
  fs.writeFileSync(home.configFile, JSON.stringify(config, null, 2));
}

// The addresses that the recording opener was asked to open, in order.
function openedUrls(home) {
  return fs.existsSync(home.opened) ? fs.readFileSync(home.opened, "utf8").split("\n").filter(Boolean) : [];
}

// The sanitizer settings of this run, for the programs it starts.
function sanitizerEnv(suppressions) {
  return {
    ...(process.env.ASAN_OPTIONS ? { ASAN_OPTIONS: process.env.ASAN_OPTIONS } : {}),
    ...(process.env.UBSAN_OPTIONS ? { UBSAN_OPTIONS: process.env.UBSAN_OPTIONS } : {}),
    ...(suppressions ? { LSAN_OPTIONS: "suppressions=" + suppressions + ":print_suppressions=0" } : {}),
  };
}

// Starts `program` in `home` (tools/private-home.sh); the child's process id
// is the program's. `env` is added to the test's PATH; undefined values are
// left out.
function startInHome(home, program, env, { recordOpener = false, stdio = ["ignore", "pipe", "pipe"] } = {}) {
  const full = { PATH: process.env.PATH, ...env };
  for (const [k, v] of Object.entries(full)) if (v === undefined) delete full[k];
  const args = [path.join(TOOLS, "private-home.sh")];
  if (recordOpener) args.push("--record-opener");
  args.push(home.dir, program);
  return spawn("bash", args, { env: full, stdio });
}

module.exports = { sleep, waitFor, startDisplay, makeHome, writeConfig, openedUrls, sanitizerEnv, startInHome };
