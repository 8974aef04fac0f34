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
const fixtures = require("./fixtures.cjs");
const { BINARY, sleep, waitFor, keys, startShell, stopShell } = require("./window.cjs");

const DEVELOPER = process.env.TEVARA_DEVELOPER_BINARY ||
  path.resolve(__dirname, "../../build/linux/tevara-desktop-developer");

// A page that logs a line of its own to the console at every load.
function startServer() {
  const state = { loads: 0 };
  const page = `<!doctype html><meta charset="utf-8"><title>hosted</title><p>hosted</p><script>
console.log("page says " + ["hello", "from", "the", "page"].join(" "));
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

// The page of docs/your-own-page.md, exactly as written there, served with a
// copy of the client beside it and opened in the developer build: its import
// map finds the client, which reaches the bridge, and its console line comes
// out on stderr.
test("the page of docs/your-own-page.md reaches the bridge", async () => {
  const root = path.resolve(__dirname, "../..");
  const recipe = fs.readFileSync(path.join(root, "docs/your-own-page.md"), "utf8");
  const page = /## 2\. A page[\s\S]*?```html\n([\s\S]*?)```/.exec(recipe)[1];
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
  const home = fixtures.makeHome("tevara-own-page-");
  fs.mkdirSync(home.configDir, { recursive: true });
  fs.writeFileSync(home.configFile, JSON.stringify({
    server_url: "http://localhost:" + server.address().port, opened_once: false }));
  const run = startShell(home, {}, DEVELOPER);
  try {
    await run.window();
    const line = await waitFor("the page's console line", () =>
      /^console: .*: bridge status (\{.*\})$/m.exec(run.stderr())).catch((e) => {
      throw new Error(e.message + "; requests: " + requests.join(" ") + "; stderr: " + run.stderr());
    });
    const status = JSON.parse(line[1]);
    assert.equal(status.ok, true);
    assert.equal(status.app, "tevara-desktop");
    assert.ok(requests.includes("/desktop-bridge.js"), requests.join(" "));
    await stopShell(run);
  } finally {
    run.child.kill();
    server.closeAllConnections();
    await new Promise((resolve) => server.close(resolve));
  }
});
