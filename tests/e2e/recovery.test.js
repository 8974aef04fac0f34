// The real shell under Xvfb where its start goes wrong: settings that cannot
// be read, the machine's preset server, a damaged record of printed
// receipts (the print keys' journal), and a server page that cannot be
// loaded (no saved copy, or the server gone mid-session), which brings the
// window back to the start page instead of the engine's error page.
//
//   node --test tests/e2e/recovery.test.js
//
// Environment: TEVARA_BINARY, TEVARA_ARTIFACTS (as tests/e2e/e2e.test.js).
// The window is driven with the keyboard (xdotool) and observed through
// screenshots (the start page's error text has a colour of its own), the
// settings files and the stand-in server.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const http = require("node:http");
const fs = require("node:fs");
const path = require("node:path");
const { execFileSync } = require("node:child_process");
const fixtures = require("./fixtures.cjs");
const {
  sleep, waitFor, screenshot, countColor, keys, startShell, stopShell, listen, freePort,
} = require("./window.cjs");

const ERROR_TEXT = "#b42318"; // the start page's sentence, light scheme
const ACCENT = "#7f40fe"; // the main button's fill (and the brand's ribbon)
const BUTTON = 6000; // more accent pixels than the ribbon alone: a main button is shown

// The stand-in for the hosted application on a loopback port. Its page
// reports that it loaded; with `watch`, once it cannot reach its server any
// more, it follows a link of its own (a navigation to a server that went
// away mid-session).
async function startServer(port = 0) {
  const state = { requests: [], loads: 0 };
  const page = `<!doctype html><meta charset="utf-8"><title>hosted</title><p>hosted</p><script>
fetch('/loaded', { method: 'POST' });
setInterval(() => { fetch('/ping').catch(() => location.assign('/next')); }, 300);
</script>`;
  const server = http.createServer((req, res) => {
    state.requests.push({ url: req.url, accept: req.headers["accept"] || "" });
    if (req.url === "/loaded") state.loads++;
    if (req.url === "/" || req.url === "/next") res.setHeader("content-type", "text/html; charset=utf-8");
    res.end(req.url === "/" || req.url === "/next" ? page : "ok");
  });
  return Object.assign(state, await listen(server, port));
}

const navigations = (server) => server.requests.filter((r) => /text\/html/.test(r.accept));

test("settings that cannot be read say so, and the machine's preset is the server of every user", async () => {
  const home = fixtures.makeHome("tevara-recovery-");
  const server = await startServer();
  // Two machine folders, as XDG_CONFIG_DIRS lists them: the first holds no
  // preset, the second holds one typed as IT would type it.
  const empty = path.join(home.dir, "xdg-empty");
  const machine = path.join(home.dir, "xdg");
  fs.mkdirSync(empty, { recursive: true });
  fs.mkdirSync(path.join(machine, "app.tevara.desktop"), { recursive: true });
  fs.writeFileSync(path.join(machine, "app.tevara.desktop", "config.json"),
                   JSON.stringify({ server_url: "localhost:" + server.port + "/" }));
  const env = { XDG_CONFIG_DIRS: empty + ":" + machine };
  // The user's own file, with one trailing comma.
  const damaged = '{\n  "server_url": "https://shop.example",\n  "opened_once": true,\n}';
  fs.mkdirSync(home.configDir, { recursive: true });
  fs.writeFileSync(home.configFile, damaged);

  let run = startShell(home, env);
  try {
    await run.window();
    // The sentence of its own, and the window waits for the cashier: the
    // preset's server is named but not opened.
    await waitFor("the unreadable-settings sentence", () => countColor(ERROR_TEXT) > 30);
    await sleep(2000);
    screenshot("settings-unreadable");
    assert.deepEqual(server.requests, [], "the start page went on by itself");
    // Going on with the server named: the window lands there, and the file
    // stays exactly as it was for IT to mend.
    keys("Tab", "Return");
    await waitFor("the preset server's page", () => server.loads >= 1);
    assert.equal(navigations(server).length, 1);
    await sleep(1000);
    assert.equal(fs.readFileSync(home.configFile, "utf8"), damaged);
    assert.equal(fs.existsSync(home.configFile + ".unreadable"), false);
    await stopShell(run);

    // Without a file of the user's own the preset is the server, straight
    // away, and its opening is remembered in the user's file.
    fs.rmSync(home.configFile);
    const before = server.loads;
    run = startShell(home, env);
    await run.window();
    await waitFor("the preset server's page", () => server.loads > before);
    await waitFor("the saved flag", () => fs.existsSync(home.configFile));
    assert.deepEqual(JSON.parse(fs.readFileSync(home.configFile, "utf8")),
                     { server_url: null, opened_once: true });
    await stopShell(run);
  } finally {
    run.child.kill();
    await server.close();
  }
});

test("a damaged record of printed receipts is said once, kept aside, and the cashier goes on", async () => {
  const home = fixtures.makeHome("tevara-recovery-");
  const server = await startServer();
  fixtures.writeConfig(home, { server_url: "http://localhost:" + server.port, opened_once: true });
  // The print keys' journal cut short between two runs.
  const journal = path.join(home.configDir, "print-keys.json");
  const cut = '{"keys":[{"key":"receipt-41","request":"';
  fs.writeFileSync(journal, cut);
  let run = startShell(home);
  try {
    await run.window();
    // Its sentence, and the window waits for the cashier.
    await waitFor("the damaged-journal sentence", () => countColor(ERROR_TEXT) > 30);
    await sleep(2000);
    screenshot("journal-damaged");
    assert.deepEqual(server.requests, [], "the start page went on by itself");
    assert.equal(fs.readFileSync(journal + ".unreadable", "utf8"), cut, "kept whole beside it");
    keys("Tab", "Return");
    await waitFor("the shop's page", () => server.loads >= 1);
    await stopShell(run);

    // The next start (its copy still there): not said again; the window
    // goes to the shop by itself.
    const before = server.loads;
    run = startShell(home);
    await run.window();
    await waitFor("the shop's page", () => server.loads > before);
    assert.equal(countColor(ERROR_TEXT), 0);
    await stopShell(run);
  } finally {
    run.child.kill();
    await server.close();
  }
});

test("no saved copy: the offline offer's failed load comes back to the start page, and retry gets in", async () => {
  const home = fixtures.makeHome("tevara-recovery-");
  const port = await freePort();
  fixtures.writeConfig(home, { server_url: "http://localhost:" + port, opened_once: true });
  const run = startShell(home);
  let server = null;
  try {
    await run.window();
    // The offline offer: its sentence and its button, filled with the accent.
    await waitFor("the offline offer", () => countColor(ERROR_TEXT) > 30 && countColor(ACCENT) > BUTTON);
    // "Open without internet": nothing answers and the engine keeps no copy.
    // The start page comes back with its sentence, without the offer.
    keys("Tab", "Return");
    await waitFor("the start page again, with its sentence and without the offer",
                  () => countColor(ACCENT) < BUTTON && countColor(ERROR_TEXT) > 30);
    screenshot("sent-back-no-saved-copy");
    // The way back: the server returns, and retry (the first button now)
    // probes it and hands the window over.
    server = await startServer(port);
    keys("Tab", "Return");
    await waitFor("the hosted page", () => server.loads >= 1);
    await stopShell(run);
  } finally {
    run.child.kill();
    if (server) await server.close();
  }
});

test("the server gone mid-session: the next page's failed load comes back to the start page", async () => {
  const home = fixtures.makeHome("tevara-recovery-");
  let server = await startServer();
  const port = server.port;
  fixtures.writeConfig(home, { server_url: server.origin, opened_once: false });
  const run = startShell(home);
  try {
    await run.window();
    await waitFor("the hosted page", () => server.loads >= 1);
    assert.equal(countColor(ERROR_TEXT), 0);
    // The server goes away; the page's next navigation fails.
    await server.close();
    await waitFor("the start page, with the unreachable sentence", () => countColor(ERROR_TEXT) > 30);
    screenshot("sent-back-server-gone");
    server = await startServer(port);
    keys("Tab", "Return");
    await waitFor("the hosted page again", () => server.loads >= 1);
    await stopShell(run);
  } finally {
    run.child.kill();
    await server.close();
  }
});

// The number of pixels in which two screenshots differ.
function differing(a, b) {
  try {
    execFileSync("compare", ["-metric", "AE", a, b, "null:"], { stdio: ["ignore", "ignore", "pipe"] });
    return 0;
  } catch (e) {
    const count = Number(String(e.stderr).trim());
    if (e.status === 1 && Number.isFinite(count)) return count;
    throw e;
  }
}

test("the first start that cannot reach the default server shows one thing at a time", async () => {
  // No settings at all: the built-in default server, which this machine
  // cannot reach.
  const home = fixtures.makeHome("tevara-first-start-");
  const run = startShell(home);
  try {
    await run.window();
    await waitFor("the unreachable sentence", () => countColor(ERROR_TEXT) > 30, 20000);
    await sleep(1500);
    // Nothing moves once the sentence is shown: no "opening" and no moving
    // bar beside it.
    const first = screenshot("first-start-unreachable");
    await sleep(700);
    const second = screenshot("first-start-unreachable-later");
    assert.equal(differing(first, second), 0, "the window still moves: the progress bar beside the sentence");
    await stopShell(run);
  } finally {
    run.child.kill();
  }
});
