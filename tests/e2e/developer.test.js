// A developer build of the shell (TEVARA_DEVELOPER_BUILD) against the default
// one, under Xvfb: a page's console.log reaches the developer build's stderr
// and F5 reloads the page; the default build does neither. And the page of
// docs/your-own-page.md, as written there, in the developer build.
//
//   node --test tests/e2e/developer.test.js
//
// Environment: TEVARA_BINARY (the default build), TEVARA_DEVELOPER_BINARY
// (the developer build), TEVARA_ARTIFACTS.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const http = require("node:http");
const fs = require("node:fs");
const path = require("node:path");
const { execFileSync, spawn } = require("node:child_process");
const fixtures = require("./fixtures.cjs");
const { BINARY, sleep, waitFor, keys, startShell, stopShell } = require("./window.cjs");

const DEVELOPER = process.env.TEVARA_DEVELOPER_BINARY ||
  path.resolve(__dirname, "../../build/linux/tevara-desktop-developer");

// A page that logs a line of its own to the console at every load.
function startServer() {
  const state = { loads: 0 };
  const page = `<!doctype html><meta charset="utf-8"><title>hosted</title><p>hosted</p><script>
console.log("page says " + ["hello", "from", "the", "page"].join(" "));
console.log("env " + window.__TEVARA_DESKTOP__.env);
fetch("/loaded", { method: "POST" });
</script>`;
  const server = http.createServer((req, res) => {
    if (req.url === "/loaded") state.loads++;
    res.setHeader("content-type", "text/html; charset=utf-8");
    res.end(req.url === "/" ? page : "ok");
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => {
      state.origin = "http://localhost:" + server.address().port;
      state.close = () => new Promise((done) => { server.closeAllConnections(); server.close(done); });
      resolve(state);
    });
  });
}

for (const [name, binary, developer] of [["the developer build", DEVELOPER, true],
                                         ["the default build", BINARY, false]]) {
  test(`${name}: the page's console on stderr and F5: ${developer}`, async () => {
    const home = fixtures.makeHome("tevara-developer-");
    const server = await startServer();
    fs.mkdirSync(home.configDir, { recursive: true });
    fs.writeFileSync(home.configFile, JSON.stringify({ server_url: server.origin, opened_once: true }));
    const run = startShell(home, {}, binary);
    try {
      await run.window();
      await waitFor("the hosted page", () => server.loads >= 1);
      keys("F5");
      if (developer) {
        await waitFor("the reloaded page", () => server.loads >= 2);
        await waitFor("the console line on stderr",
                      () => /^console: http:\/\/localhost:\d+\/:2: page says hello from the page$/m
                        .test(run.stderr())).catch((e) => {
          throw new Error(e.message + "; stderr: " + run.stderr());
        });
        // A test build tells itself apart.
        assert.match(run.stderr(), /^console: http:\/\/localhost:\d+\/:3: env development$/m);
      } else {
        await sleep(3000);
        assert.equal(server.loads, 1, "F5 reloaded the page");
        assert.doesNotMatch(run.stderr(), /page says/);
      }
      await stopShell(run);
    } finally {
      run.child.kill();
      await server.close();
    }
  });
}

// The page of docs/your-own-page.md and its §5, exactly as written there: the
// virtual display, the receipt printer and the shell in a home of its own
// started by the commands the page gives (with this build's programs for
// build/linux-dev's and a home of the test's for /tmp/my-page-home), the
// settings written where the page says, and the page's import map finding
// the client, which reaches the bridge and lists the project's printer; its
// console line comes out on stderr, and the shell's log is where the page
// says.
test("the page of docs/your-own-page.md and its §5 reach the bridge and the virtual printer", async () => {
  const root = path.resolve(__dirname, "../..");
  const recipe = fs.readFileSync(path.join(root, "docs/your-own-page.md"), "utf8");
  const page = /## 2\. A page[\s\S]*?```html\n([\s\S]*?)```/.exec(recipe)[1];
  const five = recipe.slice(recipe.indexOf("## 5. Develop inside the shell"));
  const command = (start) => {
    const line = five.split("\n").find((l) => l.trim().startsWith(start));
    assert.ok(line, "§5 gives no command starting " + start);
    return line.trim();
  };
  const home = fixtures.makeHome("tevara-own-page-");
  const printerProgram = process.env.TEVARA_VIRTUAL_PRINTER ||
    path.resolve(__dirname, "../../build/linux/tools/virtual-printer/tevara-virtual-printer");
  // The page's names for its programs and its home, and this test's.
  const ours = (line) => line.replaceAll("build/linux-dev/tools/virtual-printer/tevara-virtual-printer", printerProgram)
    .replaceAll("build/linux-dev/tevara-desktop", DEVELOPER).replaceAll("/tmp/my-page-home", home.dir);
  const where = (what) => {
    const row = five.split("\n").find((l) => l.startsWith("| " + what));
    assert.ok(row, "§5's table has no row for " + what);
    return ours(/`(\/tmp\/my-page-home\/[^`]*)`/.exec(row)[1]);
  };
  const client = fs.readFileSync(path.join(root, "clients/js/index.js"));
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push(req.url);
    if (req.url === "/desktop-bridge.js") {
      res.setHeader("content-type", "text/javascript");
      res.end(client);
    } else {
      res.setHeader("content-type", "text/html; charset=utf-8");
      res.end(page);
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  fs.mkdirSync(path.dirname(where("settings")), { recursive: true });
  fs.writeFileSync(where("settings"), JSON.stringify({
    server_url: "http://localhost:" + server.address().port, opened_once: false }));
  const started = [];
  const start = (line) => {
    const child = spawn("bash", ["-c", line], { cwd: root, stdio: ["ignore", "pipe", "pipe"], detached: true });
    started.push(child);
    let out = "";
    let err = "";
    child.stdout.on("data", (d) => (out += d));
    child.stderr.on("data", (d) => (err += d));
    return { child, out: () => out, err: () => err };
  };
  try {
    // The display: its number once it is ready.
    const display = start(/`(bash tools\/xvfb\.sh[^`]*)`/.exec(five)[1]);
    const number = await waitFor("the display's number", () => /^(\d+)\n/.exec(display.out()));
    const printer = start(ours(command("bash tools/receipt-printer.sh")));
    const socket = await waitFor("the printer's first line", () => /^cups-server (\S+)\n/.exec(printer.out()));
    execFileSync("bash", ["-c", ours(command("mkdir -p /tmp/my-page-home"))]);
    const shell = start(`DISPLAY=:${number[1]} ` + ours(command("CUPS_SERVER=<socket>")).replace("<socket>", socket[1]));
    const line = await waitFor("the page's console line", () =>
      /^console: .*: bridge status (\{.*\}), printers: (.*)$/m.exec(shell.err()), 60000).catch((e) => {
      throw new Error(e.message + "; requests: " + requests.join(" ") + "; stderr: " + shell.err());
    });
    const status = JSON.parse(line[1]);
    assert.equal(status.ok, true);
    assert.equal(status.app, "tevara-desktop");
    assert.equal(line[2], "Receipt", "the project's printer, and only it");
    assert.ok(requests.includes("/desktop-bridge.js"), requests.join(" "));
    assert.match(fs.readFileSync(where("the shell's log"), "utf8"), /Z bridge: listening on 127\.0\.0\.1:\d+$/m);
  } finally {
    for (const child of started.reverse()) {
      try {
        process.kill(-child.pid, "SIGTERM");
      } catch {
        // ended already
      }
    }
    await sleep(1000);
    server.closeAllConnections();
    await new Promise((resolve) => server.close(resolve));
  }
});
