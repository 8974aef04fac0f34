// End-to-end tests of the real shell binary in a virtual X display.
//
//   node --test tests/e2e/e2e.test.js
//
// Environment: TEVARA_BINARY (the shell), TEVARA_XCLOSE (the close helper),
// TEVARA_ARTIFACTS (screenshots), TEVARA_VERSION (the build's version; ctest
// passes all four). The display and the shell's private home are the
// fixtures of tools/ (fixtures.cjs), the window is window.cjs's. A local HTTP
// server on http://localhost:<port> stands in for the hosted application; its
// page reports what it sees back to the server.
// The window is driven with the keyboard (xdotool) and observed through
// screenshots, the settings files and the test server.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const http = require("node:http");
const fs = require("node:fs");
const path = require("node:path");
const net = require("node:net");
const { execFileSync } = require("node:child_process");
const fixtures = require("./fixtures.cjs");
const {
  BINARY, TITLE, sleep, waitFor, x, windows, screenshot, countColor, keys, type, clickIn, startShell, listen,
  freePort,
} = require("./window.cjs");

const XCLOSE = process.env.TEVARA_XCLOSE;
const VERSION = process.env.TEVARA_VERSION; // the build's own version

// ---- the window -------------------------------------------------------------

function geometry(id) {
  const out = x(["xdotool", "getwindowgeometry", "--shell", id]);
  const g = {};
  for (const line of out.split("\n")) {
    const [k, v] = line.split("=");
    if (v !== undefined) g[k] = Number(v);
  }
  return g;
}

// The window's icons as the window manager reads them (_NET_WM_ICON): each
// one's width, height and ARGB pixels.
function windowIcons(id) {
  const out = x(["xprop", "-id", id, "-notype", "-f", "_NET_WM_ICON", "32c", "=$0+\n", "_NET_WM_ICON"]);
  const values = (out.split("=")[1] || "").split(",").map((v) => Number(v.trim())).filter((v) => !Number.isNaN(v));
  const icons = [];
  for (let i = 0; i + 2 <= values.length;) {
    const [width, height] = values.slice(i, i + 2);
    icons.push({ width, height, pixels: values.slice(i + 2, i + 2 + width * height) });
    i += 2 + width * height;
  }
  return icons;
}

// A PNG file's pixels as ARGB numbers, the layout of _NET_WM_ICON.
function pngArgb(file) {
  const rgba = execFileSync("convert", [file, "-depth", "8", "rgba:-"]);
  const pixels = [];
  for (let i = 0; i < rgba.length; i += 4) {
    pixels.push(((rgba[i + 3] << 24) | (rgba[i] << 16) | (rgba[i + 1] << 8) | rgba[i + 2]) >>> 0);
  }
  return pixels;
}

// ---- a run of the shell ----------------------------------------------------

function makeHome() {
  return fixtures.makeHome("tevara-e2e-");
}

function readConfig(home) {
  return JSON.parse(fs.readFileSync(home.configFile, "utf8"));
}

// Closes the shell's window as its close button does; the shell ends with it.
async function closeShell(run) {
  x([XCLOSE, await run.window()]);
  const result = await run.exited;
  assert.equal(result.code, 0, "exit status after the last window closed; stderr: " + run.stderr());
}

// ---- the stand-in for the hosted application ---------------------------------

const HOSTED_PAGE = `<!doctype html><html lang="ar" dir="rtl"><meta charset="utf-8"><title>hosted</title>
<body><p>hosted</p>
<a id="away" style="position:fixed;left:0;top:0;width:400px;height:200px;display:block">away</a><script>
async function report(kind, value) {
  await fetch('/report/' + kind, { method: 'POST', body: JSON.stringify(value) });
}
function follow(href) {
  const a = document.createElement('a');
  a.href = href;
  document.body.appendChild(a);
  a.click();
}
(async () => {
  const mode = await (await fetch('/mode')).text();
  await report('loaded', {
    href: location.href,
    desktop: window.__TEVARA_DESKTOP__ === undefined ? null : JSON.parse(JSON.stringify(window.__TEVARA_DESKTOP__)),
  });
  if (mode !== 'full') return;
  const r = {};
  const d = window.__TEVARA_DESKTOP__;
  r.desktop = d === undefined ? null : JSON.parse(JSON.stringify(d));
  r.frozen = !!d && Object.isFrozen(d) && (!d.bridge || Object.isFrozen(d.bridge));
  r.enumerable = Object.keys(window).includes('__TEVARA_DESKTOP__');
  try { window.__TEVARA_DESKTOP__ = 1; } catch (e) {}
  try { delete window.__TEVARA_DESKTOP__; } catch (e) {}
  try { Object.defineProperty(window, '__TEVARA_DESKTOP__', { value: 2 }); r.redefined = true; }
  catch (e) { r.redefined = false; }
  try { d.version = 'x'; d.bridge = null; } catch (e) {}
  r.unchanged = window.__TEVARA_DESKTOP__ === d && d.version === '${VERSION}';
  if (d && d.bridge) {
    try {
      const s = await fetch(d.bridge.url + '/status', { headers: { 'x-tevara-token': d.bridge.token } });
      r.bridgeStatus = s.status;
      const w = await fetch(d.bridge.url + '/status', { headers: { 'x-tevara-token': '0'.repeat(32) } });
      r.bridgeWrongToken = w.status;
    } catch (e) { r.bridgeError = String(e); }
  }
  try { r.invoke = await window.__TEVARA__.invoke('get_start_state'); }
  catch (e) { r.invokeError = String(e); }
  try { r.invokeClear = await window.__TEVARA__.invoke('clear_server_url'); }
  catch (e) { r.invokeClearError = String(e); }
  try {
    const x = await fetch('tevara://tevara.localhost/__tevara__/invoke/set_server_url',
                          { method: 'POST', body: JSON.stringify({ url: 'https://evil.example' }) });
    r.raw = x.status + ' ' + await x.text();
  } catch (e) { r.rawError = String(e); }
  try {
    await fetch('tevara://tevara.localhost/__tevara__/invoke/clear_server_url',
                { method: 'POST', mode: 'no-cors', body: '{}', referrerPolicy: 'no-referrer' });
    r.noCors = 'sent';
  } catch (e) { r.noCors = String(e); }
  await new Promise((resolve) => {
    const frame = document.createElement('iframe');
    frame.onload = frame.onerror = resolve;
    frame.src = 'tevara://tevara.localhost/__tevara__/invoke/clear_server_url';
    document.body.appendChild(frame);
  });
  // A frame of another origin loads in its frame: the policy is the
  // window's, for its top-level documents.
  r.frame = await new Promise((resolve) => {
    const frame = document.createElement('iframe');
    frame.onload = () => resolve('loaded');
    frame.src = location.protocol + '//127.0.0.1:' + location.port + '/framed';
    document.body.appendChild(frame);
  });
  await report('calls', r);
  // Links followed and navigations started by script, without a click,
  // straight or through a redirect: stopped before their requests are sent,
  // and nothing opens. The page's requests may be cut short when a
  // navigation of the window fails; the report is sent again then.
  const settle = () => new Promise((resolve) => setTimeout(resolve, 700));
  follow('mailto:shop@shop.example');
  follow('file:///etc/hostname');
  follow('about:config');
  follow(location.protocol + '//127.0.0.1:' + location.port + '/elsewhere');
  await settle();
  const closed = await (await fetch('/closed-port')).text();
  follow('http://127.0.0.1:' + closed + '/unreachable');
  await settle();
  const other = await (await fetch('/other-port')).text();
  location.assign('http://127.0.0.1:' + other + '/assigned');
  await settle();
  location.assign('/to-other');
  await settle();
  location.assign('http://127.0.0.1:' + closed + '/assigned-unreachable');
  await settle();
  // A link that the user clicks (the test presses it) goes to the default browser.
  const away = document.getElementById('away');
  away.href = location.protocol + '//127.0.0.1:' + location.port + '/elsewhere';
  for (let i = 0; i < 50; i++) {
    try { await report('stayed', { href: location.href }); return; }
    catch (e) { await new Promise((resolve) => setTimeout(resolve, 100)); }
  }
})();
</script></body></html>`;

// A server of another origin that only counts what reaches it.
async function startOtherServer() {
  const other = { requests: [] };
  const server = http.createServer((req, res) => {
    other.requests.push(req.url);
    res.end("other");
  });
  return Object.assign(other, await listen(server));
}

async function startServer(home, port = 0) {
  const state = { requests: [], reports: {}, mode: "full", other: null };
  const server = http.createServer((req, res) => {
    let body = "";
    req.on("data", (chunk) => (body += chunk));
    req.on("end", async () => {
      state.requests.push({ method: req.method, url: req.url, headers: req.headers });
      if (req.url.startsWith("/report/")) {
        const kind = req.url.slice("/report/".length);
        (state.reports[kind] ||= []).push(JSON.parse(body));
        res.end("ok");
      } else if (req.url === "/mode") {
        res.end(state.mode);
      } else if (req.url === "/closed-port") {
        res.end(String(await freePort()));
      } else if (req.url === "/other-port") {
        res.end(String(state.other.port));
      } else if (req.url === "/to-other") {
        res.writeHead(302, { location: "http://127.0.0.1:" + state.other.port + "/redirected" });
        res.end();
      } else if (req.url === "/framed") {
        res.end("framed");
      } else if (req.url === "/") {
        res.setHeader("content-type", "text/html; charset=utf-8");
        res.end(HOSTED_PAGE);
      } else {
        res.statusCode = 404;
        res.end();
      }
    });
  });
  return Object.assign(state, await listen(server, port));
}

// ---- the tests -----------------------------------------------------------------

test("a shell that cannot be built reports it and exits with 101", async () => {
  const home = makeHome();
  const run = startShell(home, { DISPLAY: undefined, WAYLAND_DISPLAY: undefined });
  const { code } = await run.exited;
  assert.equal(code, 101);
  assert.match(run.stderr(), /^failed to start Tevara Desktop: .+/m);
});

test("first run, change of server, the hosted page and its limits", async () => {
  const home = makeHome();
  const server = await startServer(home);
  server.other = await startOtherServer();
  const run = startShell(home);
  try {
    // The default server cannot be reached here: the unreachable sentence.
    await run.window();
    await waitFor("the unreachable sentence", () => countColor("#b42318") > 30);
    screenshot("start-unreachable-light");
    assert.equal(fs.existsSync(home.configFile), false, "nothing saved before the user chose");

    // retry, then change: the setup view with the address field focused.
    keys("Tab", "Tab", "Return");
    await waitFor("the setup view", () => countColor("#b42318") === 0);
    screenshot("start-setup-light");
    // A refused address: its sentence, and nothing saved.
    type("a b");
    keys("Return");
    await waitFor("the invalid sentence", () => countColor("#b42318") > 30);
    screenshot("start-invalid-light");
    assert.equal(fs.existsSync(home.configFile), false);
    keys("ctrl+a", "BackSpace");
    type("  localhost:" + server.port + "/  ");
    keys("Return");

    // Normalised, saved, probed, and the window lands on the server.
    const [loaded] = await waitFor("the hosted page", () => server.reports.loaded);
    assert.equal(loaded.href, server.origin + "/");
    assert.deepEqual(readConfig(home), { server_url: server.origin, opened_once: true });
    const probe = server.requests.find((r) => r.url === "/");
    assert.equal(probe.headers["accept"], "*/*", "the first request is the no-cors probe");

    const [calls] = await waitFor("the page's report", () => server.reports.calls).catch((e) => {
      throw new Error(e.message + "; opened: " + fixtures.openedUrls(home).join(" ") + "; requests: " +
                      server.requests.map((r) => r.url).join(" "));
    });
    assert.equal(calls.desktop.platform, "linux");
    assert.equal(calls.desktop.env, "production");
    assert.equal(calls.desktop.version, VERSION);
    assert.equal(calls.frozen, true);
    assert.equal(calls.enumerable, false);
    assert.equal(calls.redefined, false);
    assert.equal(calls.unchanged, true);
    assert.match(calls.desktop.bridge.url, /^http:\/\/127\.0\.0\.1:1789[1-9]$/);
    assert.match(calls.desktop.bridge.token, /^[0-9a-f]{32}$/);
    assert.equal(calls.bridgeStatus, 200, JSON.stringify(calls));
    assert.notEqual(calls.bridgeWrongToken, 200);
    // Remote pages call no command, by any route, and nothing changes.
    assert.equal(calls.invokeError, "Command get_start_state not allowed by ACL");
    assert.equal(calls.invokeClearError, "Command clear_server_url not allowed by ACL");
    assert.equal(calls.raw, "403 Command set_server_url not allowed by ACL");
    assert.equal(calls.noCors, "sent");
    assert.equal(calls.frame, "loaded");
    assert.ok(server.requests.some((r) => r.url === "/framed"), "the frame's document was fetched");
    assert.deepEqual(readConfig(home), { server_url: server.origin, opened_once: true });

    // Script navigations and followed links of the page open nothing and
    // reach nobody; the window stays.
    const [stayed] = await waitFor("the page after the links", () => server.reports.stayed).catch(
      (e) => {
        screenshot("failure-after-links");
        throw new Error(e.message + "; opened: " + fixtures.openedUrls(home).join(" ") + "; requests: " +
                        server.requests.map((r) => r.url).join(" "));
      });
    assert.equal(stayed.href, server.origin + "/");
    assert.deepEqual(fixtures.openedUrls(home), [], "the opener ran without a click");
    assert.ok(server.requests.some((r) => r.url === "/to-other"), "the redirecting page was asked");
    // A link that the user clicks: the default browser, once, with its address.
    const [id] = windows(true);
    clickIn(id, 100, 100);
    const opened = await waitFor("the clicked link", () => {
      const list = fixtures.openedUrls(home);
      return list.length >= 1 ? list : null;
    });
    await sleep(1000);
    assert.deepEqual(opened, ["http://127.0.0.1:" + server.port + "/elsewhere"]);
    assert.deepEqual(fixtures.openedUrls(home), opened);
    assert.equal(server.requests.filter((r) => r.url === "/elsewhere").length, 0);
    // The window sent the other origin nothing.
    assert.deepEqual(server.other.requests, []);
    // The window is still on the server's page.
    server.mode = "quiet";
    screenshot("hosted-after-links");
    assert.equal(windows().length, 1);

    await closeShell(run);
    assert.ok(fs.existsSync(home.stateFile), "the window state is written at exit");
  } finally {
    run.child.kill();
    await server.close();
    await server.other.close();
  }
});

test("a second start hands over, and the window state survives a restart", async () => {
  const home = makeHome();
  const server = await startServer(home);
  server.mode = "quiet";
  fixtures.writeConfig(home, { server_url: server.origin, opened_once: true });
  let run = startShell(home);
  try {
    const id = await run.window();
    await waitFor("the hosted page", () => server.reports.loaded);
    const first = geometry(id);
    assert.equal(first.WIDTH, 1280);
    assert.equal(first.HEIGHT, 800);
    assert.equal(first.X, (1600 - 1280) / 2, "centred");
    assert.equal(first.Y, (1000 - 800) / 2, "centred");

    // The application icon, in its sizes, exactly as drawn in icons/.
    const icons = windowIcons(id);
    const small = icons.find((icon) => icon.width === 32 && icon.height === 32);
    assert.ok(small, "a 32 x 32 icon; got " + icons.map((i) => i.width + "x" + i.height).join(" "));
    assert.deepEqual(small.pixels, pngArgb(path.join(__dirname, "../../icons/32x32.png")));
    assert.ok(icons.some((icon) => icon.width === 128 && icon.height === 128));

    // Hidden first; the hand-over brings it back.
    x(["xdotool", "windowunmap", "--sync", id]);
    assert.equal(windows(true).length, 0);
    const second = startShell(home);
    const { code } = await second.exited;
    assert.equal(code, 0, second.stderr());
    await waitFor("the window to come back", () => windows(true).length === 1);
    assert.deepEqual(windows(), [id], "no second window");
    assert.equal(x(["xdotool", "getwindowfocus"]).trim(), String(id));

    // A running instance that does not answer (stopped here): a further
    // start waits 10 s for it, then says so in the shell's message box, and
    // ends with status 0 once the message is closed.
    run.child.kill("SIGSTOP");
    try {
      const started = Date.now();
      const third = startShell(home);
      let ended = null;
      third.exited.then((r) => (ended = r));
      const [message] = await waitFor("the message that the running Tevara does not answer", () => {
        if (ended) throw new Error("the start ended without a message: " + JSON.stringify(ended) + " " + third.stderr());
        const others = windows(true).filter((w) => w !== id);
        return others.length ? others : null;
      }, 40000);
      assert.ok(Date.now() - started >= 10000, "the message comes after the 10 s wait");
      screenshot("not-answering-message");
      const text = x(["xprop", "-id", message, "_NET_WM_NAME"]);
      assert.ok(text.includes('"' + TITLE + '"'), text);
      x([XCLOSE, message]);
      const result = await Promise.race([third.exited, sleep(20000).then(() => null)]);
      if (!result) third.child.kill();
      assert.ok(result, "the start ended once its message was closed: " + third.stderr());
      assert.equal(result.code, 0, third.stderr());
      assert.deepEqual(windows(), [id], "no second window");
    } finally {
      run.child.kill("SIGCONT");
    }

    // The window cannot be made smaller than 1024 x 640.
    x(["xdotool", "windowsize", "--sync", id, "600", "400"]);
    await waitFor("the minimum size", () => geometry(id).WIDTH === 1024 && geometry(id).HEIGHT === 640);
    x(["xdotool", "windowsize", "--sync", id, "1100", "700"]);
    x(["xdotool", "windowmove", "--sync", id, "37", "42"]);
    await waitFor("the new geometry", () => {
      const g = geometry(id);
      return g.WIDTH === 1100 && g.HEIGHT === 700 && g.X === 37 && g.Y === 42;
    });
    await closeShell(run);
    const saved = JSON.parse(fs.readFileSync(home.stateFile, "utf8"));
    assert.equal(saved.main.width, 1100);
    assert.equal(saved.main.height, 700);

    run = startShell(home);
    const again = await run.window();
    await waitFor("the restored geometry", () => {
      const g = geometry(again);
      return g.WIDTH === 1100 && g.HEIGHT === 700 && g.X === 37 && g.Y === 42;
    });
    await closeShell(run);
  } finally {
    run.child.kill();
    await server.close();
  }
});

test("server down after an earlier opening: the offline offer opens the saved copy", async () => {
  const home = makeHome();
  const port = await freePort();
  fixtures.writeConfig(home, { server_url: "http://localhost:" + port, opened_once: true });
  // The dark scheme of the system.
  const run = startShell(home, { GTK_THEME: "Adwaita:dark" });
  let server = null;
  try {
    await run.window();
    await waitFor("the offline sentence", () => countColor("#ff8a80") > 30);
    screenshot("start-offline-dark");

    // The server comes back; "open without internet" navigates straight to
    // it, without a probe and without mark_opened.
    server = await startServer(home, port);
    server.mode = "quiet";
    keys("Tab", "Return");
    await waitFor("the hosted page", () => server.reports.loaded);
    assert.equal(server.requests[0].url, "/");
    assert.match(server.requests[0].headers["accept"], /text\/html/, "a navigation, not a probe");
    assert.equal(server.requests.filter((r) => r.url === "/").length, 1);
    await closeShell(run);
  } finally {
    run.child.kill();
    if (server) await server.close();
  }
});

test("with every bridge port taken the desktop object has no bridge", async () => {
  const blockers = [];
  for (let port = 17891; port <= 17899; port++) {
    const blocker = net.createServer();
    // A port that is already in use is taken all the same.
    await new Promise((resolve) => {
      blocker.once("error", resolve);
      blocker.listen({ port, host: "127.0.0.1", exclusive: true }, resolve);
    });
    blockers.push(blocker);
  }
  const home = makeHome();
  const server = await startServer(home);
  server.mode = "quiet";
  fixtures.writeConfig(home, { server_url: server.origin, opened_once: true });
  const run = startShell(home);
  try {
    const [loaded] = await waitFor("the hosted page", () => server.reports.loaded);
    assert.deepEqual(loaded.desktop, { platform: "linux", env: "production", version: VERSION });
    await closeShell(run);
  } finally {
    run.child.kill();
    await server.close();
    for (const blocker of blockers) blocker.close();
  }
});

test('a shell whose navigation guard does not load says so and shows no server page', async () => {
  // The executable of this build in a folder of its own, beside a guard
  // folder whose module the engine cannot load.
  const home = makeHome();
  const folder = path.join(home.dir, 'program');
  fs.mkdirSync(path.join(folder, 'web-extensions'), {recursive: true});
  fs.copyFileSync(BINARY, path.join(folder, 'tevara-desktop'));
  fs.chmodSync(path.join(folder, 'tevara-desktop'), 0o755);
  fs.writeFileSync(
      path.join(folder, 'web-extensions', 'libtevara_navigation_guard.so'), 'not a module');
  const server = await startServer(home);
  server.mode = 'quiet';
  fixtures.writeConfig(home, {server_url: server.origin, opened_once: true});
  const run = startShell(home, {}, path.join(folder, 'tevara-desktop'));
  try {
    await run.window();
    await waitFor(
        'the shell\'s word on its guard',
        () => /navigation guard could not be loaded from .*\/program\/web-extensions/.test(
            run.stderr()));
    // The start page still asks whether the server answers; the window does
    // not go there.
    await waitFor('the start page\'s probe', () => server.requests.some((r) => r.url === '/'));
    await sleep(5000);
    screenshot('guard-missing');
    assert.equal(server.reports.loaded, undefined, 'the server\'s page ran in the window');
    const navigations = server.requests.filter((r) => /text\/html/.test(r.headers['accept'] || ''));
    assert.deepEqual(navigations, [], 'a navigation reached the server');
    // The dialog that says so stands over the window.
    const dialogs = x(['xdotool', 'search', '--onlyvisible', '--class', 'tevara-desktop'])
                        .split('\n')
                        .filter(Boolean);
    assert.ok(dialogs.length >= 2, 'the window and its dialog: ' + dialogs.join(' '));
  } finally {
    run.child.kill();
    await server.close();
  }
});
