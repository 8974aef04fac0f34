// The window of a shell under a private Xvfb, for the node tests of
// tests/e2e beside e2e.test.js: start it in a private home, find its window,
// press keys, take screenshots and count the pixels of a colour.
"use strict";

const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { execFileSync } = require("node:child_process");
const test = require("node:test");
const fixtures = require("./fixtures.cjs");

const BINARY = process.env.TEVARA_BINARY || path.resolve(__dirname, "../../build/linux/tevara-desktop");
const ARTIFACTS = process.env.TEVARA_ARTIFACTS || path.join(os.tmpdir(), "tevara-e2e-artifacts");
const TITLE = "تيفارا";
const WAIT = 60000;

fs.mkdirSync(ARTIFACTS, { recursive: true });

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function waitFor(what, predicate, limit = WAIT) {
  const end = Date.now() + limit;
  for (;;) {
    const value = await predicate();
    if (value) return value;
    if (Date.now() > end) throw new Error("timed out waiting for " + what);
    await sleep(150);
  }
}

let xvfb = null;
test.before(async () => { xvfb = await fixtures.startDisplay(); });
test.after(() => xvfb && xvfb.stop());

function x(args) {
  return execFileSync(args[0], args.slice(1), {
    env: { ...process.env, DISPLAY: xvfb.display },
    encoding: "utf8",
    stdio: ["ignore", "pipe", "pipe"],
  });
}

function visibleWindows() {
  try {
    return x(["xdotool", "search", "--onlyvisible", "--name", "^" + TITLE + "$"]).split("\n").filter(Boolean);
  } catch {
    return [];
  }
}

function screenshot(name) {
  const file = path.join(ARTIFACTS, name + ".png");
  x(["import", "-window", "root", file]);
  return file;
}

// The number of screen pixels close to `color`.
function countColor(color) {
  const file = screenshot("recovery-probe-" + process.pid);
  const out = x(["convert", file, "-fuzz", "6%", "-fill", "black", "+opaque", color, "-fill", "white",
                 "-opaque", color, "-format", "%[fx:int(mean*w*h+0.5)]", "info:"]);
  fs.rmSync(file, { force: true });
  return Number(out.trim());
}

function keys(...sequence) {
  const [id] = visibleWindows();
  x(["xdotool", "windowfocus", "--sync", id]);
  for (const key of sequence) x(["xdotool", "key", "--clearmodifiers", key]);
}

function startShell(home, env = {}, binary = BINARY) {
  const child = fixtures.startInHome(home, binary, {
    DISPLAY: xvfb.display,
    ...fixtures.sanitizerEnv(path.join(__dirname, "lsan.supp")),
    ...env,
  }, { recordOpener: true });
  let stderr = "";
  child.stdout.on("data", () => {});
  child.stderr.on("data", (chunk) => (stderr += chunk));
  let ended = null;
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  exited.then((r) => (ended = r));
  const window = () => waitFor("the window", () => {
    if (ended) throw new Error("the shell ended: " + JSON.stringify(ended) + " " + stderr);
    return visibleWindows()[0];
  });
  return { child, exited, window, stderr: () => stderr };
}

async function stopShell(run) {
  run.child.kill("SIGTERM");
  const result = await run.exited;
  assert.equal(result.code, 0, "exit status after SIGTERM; stderr: " + run.stderr());
}


module.exports = {
  BINARY, sleep, waitFor, screenshot, countColor, keys, startShell, stopShell, visibleWindows,
};
