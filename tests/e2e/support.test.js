// What the shell leaves for the shop's support, in the real shell under Xvfb
// with a private CUPS queue in front of the virtual printer: the log's line
// for each event (the start and its checks, the server, a refused
// navigation, bridge answers that are not a success with the check that
// refused, a printer's state change, the update check), without the run's
// token anywhere; the support view in the window, reached by its key from
// the shop's page, and the support file it saves where the user types; a
// crash, and the next start that says so; and a log folder that cannot be
// written, which stops nothing.
//
//   node --test tests/e2e/support.test.js
//
// Environment: TEVARA_BINARY, TEVARA_VIRTUAL_PRINTER, TEVARA_ARTIFACTS.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const http = require("node:http");
const fs = require("node:fs");
const path = require("node:path");
const { execFileSync } = require("node:child_process");
const fixtures = require("./fixtures.cjs");
const {
  sleep, waitFor, x, screenshot, countColor, keys, keysIn, type, startShell, stopShell, listen,
} = require("./window.cjs");

const SHOP_GREEN = "#22aa66"; // the stand-in shop's page
const ACCENT = "#7f40fe"; // the support view's save button (and the brand's ribbon)
const SAVE_TITLE = "حفظ ملف الدعم";

const logFile = (home) => path.join(home.dir, "state", "app.tevara.desktop", "tevara.log");
const readLog = (home) => (fs.existsSync(logFile(home)) ? fs.readFileSync(logFile(home), "utf8") : "");

// A stand-in shop on a loopback port. Its page tells the test the token and
// the desktop object's env, asks the bridge a few things (one success, a
// receipt whose pixels do not fit its size, a printer that does not exist,
// a request without the token), tries to leave for another site without a
// click (an address that carries the token in its query), and reports what
// the bridge answered.
async function startShop() {
  const state = { requests: [], token: null, env: null, answers: null };
  const page = `<!doctype html><meta charset="utf-8"><title>shop</title>
<body style="margin:0;background:${SHOP_GREEN};height:100vh"><script>
(async () => {
  const d = window.__TEVARA_DESKTOP__;
  const report = (where, what) => fetch(where, { method: "POST", body: JSON.stringify(what) });
  await report("/token", { token: d.bridge.token, env: d.env });
  const call = (p, init = {}) => fetch(d.bridge.url + p, { ...init, headers: { "x-tevara-token": d.bridge.token } })
    .then((r) => r.status, () => 0);
  const answers = {
    printers: await call("/printers?detail=1"),
    misfit: await call("/print?width=2&height=2&key=sale-1042", { method: "POST", body: new Uint8Array(3) }),
    unknown: await call("/drawer?printer=NoSuchPrinter", { method: "POST" }),
    keyed: await call("/drawer?key=drawer-1042", { method: "POST" }),
    tokenless: await fetch(d.bridge.url + "/status").then((r) => r.status, () => 0),
  };
  // Another site's address, without a click: the window stays.
  location.href = "https://another.example/offer?ref=" + d.bridge.token;
  await new Promise((r) => setTimeout(r, 500));
  await report("/done", answers);
})();
</script>`;
  const server = http.createServer((req, res) => {
    let body = "";
    req.on("data", (chunk) => (body += chunk));
    req.on("end", () => {
      state.requests.push(req.url);
      if (req.url === "/token") Object.assign(state, JSON.parse(body));
      if (req.url === "/done") state.answers = JSON.parse(body);
      res.setHeader("content-type", req.url === "/" ? "text/html; charset=utf-8" : "text/plain");
      res.end(req.url === "/" ? page : "ok");
    });
  });
  return Object.assign(state, await listen(server));
}

// The files of the README's Linux table of what stays, as paths in a
// private home (tools/private-home.sh: config/, data/, cache/, state/); a
// path ending in "/" is a folder and all in it.
function staysTable() {
  const readme = fs.readFileSync(path.join(__dirname, "../../README.md"), "utf8");
  const table = readme.split("## Installing on Linux")[1].split("Delete those folders")[0];
  const homes = [["~/.config/", "config/"], ["~/.local/share/", "data/"], ["~/.cache/", "cache/"],
                 ["~/.local/state/", "state/"]];
  const listed = [];
  for (const [, code] of table.matchAll(/`([^`]+)`/g)) {
    const home = homes.find(([from]) => code.startsWith(from));
    if (home) listed.push(home[1] + code.slice(home[0].length));
    // A name beside the row's file ("`config.json.unreadable` beside it").
    else if (/^[\w.-]+$/.test(code) && listed.length) {
      listed.push(listed[listed.length - 1].replace(/[^/]*$/, code));
    }
  }
  return listed;
}

const covers = (listed, file) => (listed.endsWith("/") ? file.startsWith(listed) : file === listed);

// What a run made in its private home: every file but the session's own
// (the runtime folder, the fixture's programs, the test's saved files in
// home/) and the desktop libraries' own (the font and GPU shader caches,
// dconf's settings, GTK's list of recent files, which its Save dialog keeps).
function madeFiles(home) {
  const out = [];
  const walk = (relative) => {
    for (const entry of fs.readdirSync(path.join(home.dir, relative), { withFileTypes: true })) {
      const name = relative ? relative + "/" + entry.name : entry.name;
      if (entry.isDirectory()) walk(name);
      else out.push(name);
    }
  };
  walk("");
  return out.filter((f) => !/^(run|bin|home)\/|^opened\.txt$|^cache\/(fontconfig|mesa_shader_cache)|^config\/dconf\/|^data\/recently-used\.xbel$/.test(f));
}

async function startPrinter() {
  const { startReceiptPrinter } = await import("../demo/printer.mjs");
  return startReceiptPrinter();
}

// A request to the bridge from a program of its own, as any program on the
// machine could send one.
function ask(port, headers) {
  return new Promise((resolve) => {
    const req = http.request({ host: "127.0.0.1", port, path: "/printers", headers }, (res) => {
      res.resume();
      res.on("end", () => resolve(res.statusCode));
    });
    req.on("error", () => resolve(0));
    req.end();
  });
}

function saveDialog() {
  try {
    return x(["xdotool", "search", "--onlyvisible", "--name", "^" + SAVE_TITLE + "$"]).split("\n").filter(Boolean)[0];
  } catch {
    return null;
  }
}

// The support view is on screen: its save button, a large area of the accent.
const supportView = () => waitFor("the support view", () => countColor(ACCENT) > 6000);

// Presses the support view's save button (it has the focus when the view
// opens) and saves where the test says.
async function saveSupportFile(run, target) {
  keys("Return");
  const dialog = await waitFor("the Save dialog", saveDialog, 20000).catch((e) => {
    screenshot("support-no-save-dialog");
    throw new Error(e.message + "; stderr: " + run.stderr());
  });
  screenshot("support-save-dialog");
  keysIn(dialog, "ctrl+a");
  type(target);
  x(["xdotool", "key", "--clearmodifiers", "Return"]);
  await waitFor("the support file", () => fs.existsSync(target) && fs.readFileSync(target, "utf8").includes("---- the log"));
  await sleep(300);
  const text = fs.readFileSync(target, "utf8");
  const json = text.slice(text.indexOf("{"), text.indexOf("\n\n---- the log"));
  return { text, facts: JSON.parse(json), log: text.slice(text.indexOf("---- the log")) };
}

test("the log has a line for each event and never the token; the support view saves its file", async () => {
  const printer = await startPrinter();
  const shop = await startShop();
  const home = fixtures.makeHome("tevara-support-");
  fixtures.writeConfig(home, { server_url: shop.origin, opened_once: false });
  const run = startShell(home, printer.env);
  try {
    await run.window();
    await waitFor("the shop's report", () => shop.answers, 30000).catch((e) => {
      throw new Error(e.message + "; shop: " + shop.requests.join(" ") + "; stderr: " + run.stderr());
    });
    assert.deepEqual(shop.answers, { printers: 200, misfit: 400, unknown: 404, keyed: 200, tokenless: 403 });
    assert.equal(shop.env, "production");
    assert.match(shop.token, /^[0-9a-f]{32}$/);
    const port = Number(/listening on 127\.0\.0\.1:(\d+)/.exec(readLog(home))[1]);
    // Programs of their own: another site's Origin, a rebound host name.
    assert.equal(await ask(port, { Host: `127.0.0.1:${port}`, Origin: "https://evil.example" }), 403);
    assert.equal(await ask(port, { Host: `evil.example:${port}`, Origin: shop.origin }), 403);
    // A queue that is paused, seen at the next look at the printers.
    execFileSync("cupsdisable", ["Receipt"], { env: { ...process.env, ...printer.env } });

    // The support key on the shop's page: the start page's support view.
    await waitFor("the shop's page", () => countColor(SHOP_GREEN) > 100000);
    keys("ctrl+shift+F1");
    await supportView();
    await sleep(1000);
    screenshot("support-view");
    const target = path.join(home.dir, "home", "support.txt");
    const saved = await saveSupportFile(run, target);
    screenshot("support-saved");

    const log = readLog(home);
    const expected = [
      /Z start: Tevara Desktop \d+\.\d+\.\d+ \(linux\), process \d+$/m,
      /Z checks: runtime ok \(WebKitGTK \d+\.\d+\.\d+\)$/m,
      /Z checks: clock ok /m,
      new RegExp(`Z settings: the server is ${shop.origin}, chosen on this computer \\(${home.configFile}\\)$`, "m"),
      new RegExp(`Z bridge: listening on 127\\.0\\.0\\.1:${port}$`, "m"),
      /Z update: the check failed: /m,
      /Z printer: printer "Receipt": ready$/m,
      /Z bridge: 400 bad_request POST \/print$/m,
      /Z bridge: 404 no_such_printer POST \/drawer \(printer "NoSuchPrinter"\)$/m,
      /Z bridge: 403 forbidden GET \/status: refused by the token check, no x-tevara-token$/m,
      new RegExp(`Z bridge: 403 forbidden GET /printers: refused by the origin check, the Origin "https://evil.example" is not the chosen server's, ${shop.origin}$`, "m"),
      new RegExp(`Z bridge: 403 forbidden GET /printers: refused by the host check, the Host "evil.example:${port}" is not 127\\.0\\.0\\.1:${port} or localhost:${port}$`, "m"),
      /Z window: the window's navigation to https:\/\/another\.example\/offer refused: another site's, and not a user's click$/m,
      /Z printer: printer "Receipt": ready -> paused \(paused\)$/m,
      new RegExp(`Z support: support file saved to ${target}$`, "m"),
    ];
    for (const line of expected) assert.match(log, line);
    // The run's token: nowhere, not in the log, on stderr or in the file;
    // nor the idempotency key of the page's request.
    for (const [where, text] of [["the log", log], ["stderr", run.stderr()], ["the support file", saved.text]]) {
      assert.ok(!text.includes(shop.token), `the token in ${where}`);
      assert.ok(!text.includes("sale-1042") && !text.includes("drawer-1042"), `a key in ${where}`);
    }
    // What the file says.
    assert.equal(saved.facts.server.url, shop.origin);
    assert.equal(saved.facts.settings.file, home.configFile);
    assert.equal(saved.facts.bridge.port, port);
    assert.deepEqual(saved.facts.printers.map((p) => [p.name, p.state, p.default]), [["Receipt", "paused", true]]);
    assert.deepEqual(saved.facts.devices, []);
    assert.deepEqual(saved.facts.checks.map((c) => c.name), ["runtime", "clock", "roots"]);
    assert.equal(saved.facts.last_run.ended_normally, true);
    assert.equal(saved.facts.log.file, logFile(home));
    assert.equal(saved.facts.log.lines, undefined, "the log's lines once, after the facts");
    assert.ok(saved.log.includes("bridge: 400 bad_request POST /print"), saved.log);
    await stopShell(run);
    assert.match(readLog(home), /Z start: the shell ended normally \(status 0\)\n$/);
    // Every file the run made is in the README's table of what stays.
    for (const file of madeFiles(home)) {
      assert.ok(staysTable().some((listed) => covers(listed, file)), `${file} is not in the README's table`);
    }
  } finally {
    run.child.kill("SIGKILL");
    await shop.close();
    await printer.stop();
  }
});

test("a crash leaves its line, and the next start says the last run did not end normally", async () => {
  const shop = await startShop();
  const home = fixtures.makeHome("tevara-support-crash-");
  fixtures.writeConfig(home, { server_url: shop.origin, opened_once: false });
  // A devices file with a fault: not used, and the log and the view say which.
  const devicesFile = path.join(home.configDir, "devices.json");
  fs.writeFileSync(devicesFile, JSON.stringify({ devices: [{ name: "Kitchen", kind: "printer", link: "tcp://10.0.0.5" }] }));
  // The start says it first, and the cashier goes on without the devices.
  const goOn = async () => {
    await run.window();
    await sleep(1500);
    keys("Return");
  };
  let run = startShell(home);
  try {
    await goOn();
    await waitFor("the shop's report", () => shop.answers, 30000);
    assert.equal(shop.answers.misfit, 400);
    run.child.kill("SIGSEGV");
    const ended = await run.exited;
    assert.ok(ended.signal === "SIGSEGV" || ended.code !== 0, JSON.stringify(ended));
    assert.match(readLog(home), /Z crash: the shell ended on signal 11 \(SIGSEGV\)\n$/);
    // The run's own times: its start line and its crash line.
    const began = /^(\S+) start: Tevara Desktop/m.exec(readLog(home))[1];
    const crashed = /^(\S+) crash: /m.exec(readLog(home))[1];

    run = startShell(home);
    await goOn();
    await waitFor("the next start's line", () => readLog(home).includes("did not end normally"));
    const started = /Z start: the last run, started (\S+), did not end normally$/m.exec(readLog(home))[1];
    assert.ok(began <= started && started <= crashed, [began, started, crashed].join(" "));
    await waitFor("the shop's page", () => countColor(SHOP_GREEN) > 100000);
    keys("ctrl+shift+F1");
    await supportView();
    await sleep(1000);
    screenshot("support-view-after-crash");
    const saved = await saveSupportFile(run, path.join(home.dir, "home", "after-crash.txt"));
    assert.deepEqual(saved.facts.last_run, { ended_normally: false, started });
    assert.equal(saved.facts.settings.devices_file, devicesFile);
    assert.match(saved.facts.settings.devices_unreadable, /^device 1: /);
    assert.match(readLog(home), new RegExp(`Z devices: ${devicesFile.replace(/\./g, "\\.")} cannot be used \\(device 1: .*\\); no device of it is used$`, "m"));
    await stopShell(run);
  } finally {
    run.child.kill("SIGKILL");
    await shop.close();
  }
});

test("a log folder that cannot be written stops nothing, and the shell says so once", async () => {
  const shop = await startShop();
  const home = fixtures.makeHome("tevara-support-unwritable-");
  fixtures.writeConfig(home, { server_url: shop.origin, opened_once: false });
  // A file where the log's folder should be: nobody, root included, makes it.
  fs.writeFileSync(path.join(home.dir, "state"), "not a folder");
  const run = startShell(home);
  try {
    await run.window();
    await waitFor("the shop's report", () => shop.answers, 30000);
    assert.deepEqual([shop.answers.misfit, shop.answers.tokenless], [400, 403]);
    const said = run.stderr().split("\n").filter((l) => l.includes("cannot be written"));
    assert.equal(said.length, 1, run.stderr());
    assert.match(said[0], /log: the log file .*\/state\/app\.tevara\.desktop\/tevara\.log cannot be written \(could not create .*\); lines are dropped until it can$/);
    // The lines still reach stderr.
    assert.match(run.stderr(), /Z bridge: 400 bad_request POST \/print$/m);
    keys("ctrl+shift+F1");
    await supportView();
    await sleep(1000);
    screenshot("support-view-log-unwritable");
    const saved = await saveSupportFile(run, path.join(home.dir, "home", "unwritable.txt"));
    assert.match(saved.facts.log.problem, /^could not create /);
    assert.ok(saved.facts.log.lost > 5, JSON.stringify(saved.facts.log));
    assert.ok(saved.log.includes("bridge: 400 bad_request POST /print"), "this run's lines from memory");
    await stopShell(run);
  } finally {
    run.child.kill("SIGKILL");
    await shop.close();
  }
});
