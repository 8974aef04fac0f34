// The asset host in another spelling, against the real shell in a virtual X
// display: "tevara.localhost." (a trailing dot), with and without a port,
// which the engine's resolver sends to the loopback like
// "tevara.localhost", with local programs listening behind it on
// 127.0.0.1:80 and on a port of their own. The shop's frames to it, a
// stranger's frame that its server redirects there, and the shop's own
// navigation to it (by script, through a redirect of the shop's server and by
// a click) reach no program and open nothing; the window stays on the shop.
//
//   node --test tests/e2e/asset_host.test.js
//
// Environment: TEVARA_BINARY, TEVARA_ARTIFACTS (as e2e.test.js).
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const http = require("node:http");
const fixtures = require("./fixtures.cjs");
const { sleep, waitFor, screenshot, clickIn, startShell, stopShell, listen } = require("./window.cjs");

// A loopback server that records every request; `route` may answer it.
async function recorder(port, route) {
  const seen = [];
  const server = http.createServer((req, res) => {
    let body = "";
    req.on("data", (chunk) => (body += chunk));
    req.on("end", () => {
      seen.push({ url: req.url, host: req.headers.host, body });
      if (!route || !route(new URL(req.url, "http://x"), res)) res.end("recorded");
    });
  });
  const failed = new Promise((_, reject) => server.once("error", reject));
  const listening = await Promise.race([listen(server, port), failed]).catch((error) => {
    throw new Error(`nothing could listen on 127.0.0.1:${port} (${error.code}): the test needs that port`);
  });
  return Object.assign(listening, { seen });
}

const redirect = (res, to) => {
  res.writeHead(302, { location: to, "cache-control": "no-store" }).end();
  return true;
};

test("the asset host with a trailing dot: frames, redirects and navigations reach no program", async () => {
  const plain = await recorder(80);
  const ported = await recorder(0);
  const dotted = "http://tevara.localhost.";
  const dottedPort = "http://tevara.localhost.:" + ported.port;
  const stranger = await recorder(0, (url, res) =>
    url.pathname === "/redirect" && redirect(res, url.searchParams.get("to")));
  const away = (to) => `http://127.0.0.1:${stranger.port}/redirect?to=${encodeURIComponent(to)}`;
  const shop = await recorder(0, (url, res) => {
    if (url.pathname === "/bounce") return redirect(res, dottedPort + "/bounced");
    if (url.pathname !== "/") return false;
    res.setHeader("content-type", "text/html; charset=utf-8");
    res.end(`<!doctype html><meta charset=utf-8><title>shop</title>
<a href="${dotted}/clicked" style="position:fixed;left:0;top:0;width:400px;height:200px;display:block;background:#2a6"></a>
<script>
const report = (what, value) => fetch('/report/' + what, { method: 'POST', body: JSON.stringify(value) });
const frame = (src) => {
  const f = document.createElement('iframe');
  f.src = src;
  f.style = 'position:relative;top:220px;width:160px;height:90px;border:0';
  document.body.append(f);
};
(async () => {
  frame('${dotted}/framed');
  frame('${dottedPort}/framed');
  frame('${away(dotted + "/redirected")}');
  frame('${away(dottedPort + "/redirected")}');
  await new Promise((resolve) => setTimeout(resolve, 2000));
  location.href = '${dotted}/navigated';
  await new Promise((resolve) => setTimeout(resolve, 1500));
  location.href = '/bounce';
  await new Promise((resolve) => setTimeout(resolve, 1500));
  await report('after', { href: location.href });
})();
</script>`);
    return true;
  });
  const home = fixtures.makeHome("tevara-asset-host-");
  fixtures.writeConfig(home, { server_url: shop.origin, opened_once: true });
  const run = startShell(home);
  const detail = () => "; program: " + JSON.stringify(plain.seen.concat(ported.seen)) + "; opened: " +
    fixtures.openedUrls(home).join(" ") + "; stderr: " + run.stderr();
  try {
    const window = await run.window();
    const after = await waitFor("the shop's last report", () => shop.seen.find((r) => r.url === "/report/after"))
      .catch((e) => { screenshot("asset-host-no-report"); throw new Error(e.message + detail()); });
    assert.equal(JSON.parse(after.body).href, shop.origin + "/", "the window stayed on the shop");
    // The stranger's frames reached the stranger, whose answers sent them on.
    assert.equal(stranger.seen.filter((r) => r.url.startsWith("/redirect")).length, 2);
    // A click on the shop's link to the dotted host: nothing opens.
    clickIn(window, 100, 100);
    await sleep(2000);
    screenshot("asset-host-dotted");
    assert.deepEqual(plain.seen, [], "the program on port 80 was reached" + detail());
    assert.deepEqual(ported.seen, [], "the program on its own port was reached" + detail());
    assert.deepEqual(fixtures.openedUrls(home), [], "the default browser was opened");
    await stopShell(run, { within: 15000, detail });
  } finally {
    run.child.kill();
    await run.exited;
    for (const server of [plain, ported, stranger, shop]) await server.close();
  }
});
