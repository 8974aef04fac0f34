// The window of a shell under a private Xvfb, for the node tests of
// tests/e2e: start it in a private home, find its window, press keys, click,
// take screenshots and count the pixels of a colour; and the loopback
// servers that stand in for the shop. Requiring it starts the display for
// the test file.
"use strict";

const assert = require("node:assert/strict");
const fs = require("node:fs");
const http = require("node:http");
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

const { sleep } = fixtures;
const waitFor = (what, predicate, limit = WAIT) => fixtures.waitFor(what, predicate, limit);

let xvfb = null;
// TEVARA_E2E_MONITORS ("1024x768 800x600"): a display of those monitors.
test.before(async () => {
  xvfb = await fixtures.startDisplay(undefined, process.env.TEVARA_E2E_MONITORS || "");
});
test.after(() => xvfb && xvfb.stop());

function x(args) {
  return execFileSync(args[0], args.slice(1), {
    env: { ...process.env, DISPLAY: xvfb.display },
    encoding: "utf8",
    stdio: ["ignore", "pipe", "pipe"],
  });
}

// The shell's windows (its own dialogs too: they carry the same title).
function windows(onlyVisible = false) {
  try {
    const args = ["xdotool", "search"];
    if (onlyVisible) args.push("--onlyvisible");
    args.push("--name", "^" + TITLE + "$");
    return x(args).split("\n").filter(Boolean);
  } catch {
    return []; // xdotool exits 1 when nothing matches
  }
}

const visibleWindows = () => windows(true);

function screenshot(name) {
  const file = path.join(ARTIFACTS, name + ".png");
  x(["import", "-window", "root", file]);
  return file;
}

// The number of screen pixels close to `color`.
function countColor(color) {
  const file = screenshot("probe-" + process.pid);
  const out = x(["convert", file, "-fuzz", "6%", "-fill", "black", "+opaque", color, "-fill", "white",
                 "-opaque", color, "-format", "%[fx:int(mean*w*h+0.5)]", "info:"]);
  fs.rmSync(file, { force: true });
  return Number(out.trim());
}

// Keys pressed in the window `id`; keys() presses them in the shell's window.
function keysIn(id, ...sequence) {
  x(["xdotool", "windowfocus", "--sync", id]);
  for (const key of sequence) x(["xdotool", "key", "--clearmodifiers", key]);
}

const keys = (...sequence) => keysIn(visibleWindows()[0], ...sequence);

// Text typed where the keyboard focus is.
function type(text) {
  x(["xdotool", "type", "--delay", "20", text]);
}

// A click at (left, top) of the window `id`.
function clickIn(id, left, top) {
  x(["xdotool", "mousemove", "--window", id, String(left), String(top), "click", "1"]);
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

// Ends the shell as the end of the session does and expects status 0:
// within `within` ms when given; `detail()` is added to a failure.
async function stopShell(run, { within, detail = () => "" } = {}) {
  run.child.kill("SIGTERM");
  const ended = within ? Promise.race([run.exited, sleep(within).then(() => "still running")]) : run.exited;
  assert.deepEqual(await ended, { code: 0, signal: null },
                   "exit status after SIGTERM; stderr: " + run.stderr() + detail());
}

// `server` listening on a loopback port (a free one by default); resolves to
// { port, origin (http://localhost:<port>), close() }.
function listen(server, port = 0) {
  return new Promise((resolve) => {
    server.listen(port, "127.0.0.1", () => {
      const bound = server.address().port;
      resolve({
        port: bound,
        origin: "http://localhost:" + bound,
        close: () => new Promise((done) => { server.closeAllConnections(); server.close(done); }),
      });
    });
  });
}

// A loopback port that nothing listens on.
async function freePort() {
  const { port, close } = await listen(http.createServer());
  await close();
  return port;
}

module.exports = {
  BINARY, TITLE, sleep, waitFor, x, windows, visibleWindows, screenshot, countColor, keys, keysIn, type,
  clickIn, startShell, stopShell, listen, freePort,
};
