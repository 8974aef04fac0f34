// The window's two hosts on a real engine: the real tevara-desktop.exe under
// Wine with the runtime double in engine mode (a headless Chromium behind it).
//   - The asset host with a trailing dot ("tevara.localhost.", which the
//     engine sends to the loopback like "tevara.localhost"), with and without
//     a port, behind which local programs listen on 127.0.0.1:80 and on a port
//     of their own: the shop's frames to it, a stranger's frame that
//     redirects there, the shop's own navigation to it (by script, by a
//     redirect of the shop's server and by a click) and the page's requests
//     to it. No program receives anything, nothing opens, the window stays
//     on the shop.
//   - A server saved on the start page (typed into it with xdotool): its first
//     page has the desktop object, which the engine runs only in documents
//     created once the scripts' registration has completed.
// Nothing here holds only because the double cancels a navigation before its
// request leaves (WebView2 may send a cancelled navigation's GET): the
// page's own requests to the dotted host, which no navigation event covers,
// show the request filters answering for it.
//
// Environment (set by CMake): as harness.mjs, with TEVARA_CHROMIUM.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import {
  makeApp, engineSession, screenshot, roamingFolder, resetSettings, events, sleep, x, waitFor, areaOf,
  keys, click, recordBrowser, openerRuns,
} from './harness.mjs';
import { startChromium } from './chromium.mjs';

const LINK = '#7f40fe';
const ERROR_TEXT = '#b42318';

// A loopback server that records what reached it; `route(url, req, res)`
// answers, or 200 "recorded".
function serve(port, route) {
  const seen = [];
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    let body = '';
    req.on('data', (chunk) => (body += chunk));
    req.on('end', () => {
      seen.push({ path: url.pathname, host: req.headers.host, body });
      if (!route || !route(url, req, res, body)) res.end('recorded');
    });
  });
  return new Promise((resolve, reject) => {
    server.once('error', (error) => reject(new Error(
      `a server on 127.0.0.1:${port} could not start (${error.code}): the test needs that port free`)));
    server.listen(port, '127.0.0.1', () => resolve({
      port: server.address().port, seen, stop: () => new Promise((done) => server.close(done)),
    }));
  });
}

const html = (res, text) => {
  res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
  res.end(`<!doctype html><meta charset="utf-8">${text}`);
  return true;
};
const redirect = (res, to) => {
  res.writeHead(302, { Location: to, 'Cache-Control': 'no-store' }).end();
  return true;
};

test('the asset host with a trailing dot: frames, redirects, navigations and requests reach no program', async () => {
  const plain = await serve(80);      // http://tevara.localhost./
  const ported = await serve(0);      // http://tevara.localhost.:Q/
  const dotted = 'http://tevara.localhost.';
  const dottedPort = `http://tevara.localhost.:${ported.port}`;
  const stranger = await serve(0, (url, req, res) => (url.pathname === '/redirect'
    ? redirect(res, url.searchParams.get('to')) : false));
  const away = (to) => `http://127.0.0.1:${stranger.port}/redirect?to=${encodeURIComponent(to)}`;
  const shop = await serve(0, (url, req, res) => {
    if (url.pathname === '/bounce') return redirect(res, `${dottedPort}/bounced`);
    if (url.pathname !== '/') return false;
    return html(res, `<body style="margin:0;background:#fff">
      <a id="program" href="${dotted}/clicked"
         style="display:block;position:fixed;left:40px;top:40px;width:240px;height:120px;background:${LINK}"></a>
      <script>
        const report = (what, value) => fetch('/report/' + what, { method: 'POST', body: JSON.stringify(value) });
        const frame = (src) => {
          const f = document.createElement('iframe');
          f.src = src;
          f.style = 'width:160px;height:90px;border:0';
          document.body.append(f);
        };
        (async () => {
          // Frames of the shop's to the dotted host, and a stranger's frame
          // whose server sends it there.
          frame('${dotted}/framed');
          frame('${dottedPort}/framed');
          frame('${away(`${dotted}/redirected`)}');
          frame('${away(`${dottedPort}/redirected`)}');
          // The page's own requests, which no navigation event covers.
          const fetched = await fetch('${dotted}/fetched', { mode: 'no-cors' }).then(() => 'answered', () => 'failed');
          const image = await new Promise((resolve) => {
            const img = new Image();
            img.onload = () => resolve('loaded');
            img.onerror = () => resolve('failed');
            img.src = '${dottedPort}/image.png';
          });
          await new Promise((resolve) => setTimeout(resolve, 2000));
          await report('frames', { fetched, image });
          // The main frame: by script, then through a redirect of the shop's own.
          location.href = '${dotted}/navigated';
          await new Promise((resolve) => setTimeout(resolve, 1500));
          location.href = '/bounce';
          await new Promise((resolve) => setTimeout(resolve, 1500));
          await report('after', { href: location.href });
        })();
      </script></body>`);
  });
  const shopUrl = `http://localhost:${shop.port}`;
  const reports = (what) => shop.seen.filter((r) => r.path === `/report/${what}`).map((r) => JSON.parse(r.body));

  const app = makeApp('hosts-dotted');
  const opened = recordBrowser(app);
  fs.rmSync(roamingFolder, { recursive: true, force: true });
  fs.mkdirSync(roamingFolder, { recursive: true });
  fs.writeFileSync(path.join(roamingFolder, 'config.json'), JSON.stringify({ server_url: shopUrl, opened_once: true }));
  const chromium = await startChromium();
  try {
    const result = await engineSession(app, chromium.line, async () => {
      const [after] = await waitFor('the shop\'s last report', () => reports('after').length && reports('after'));
      assert.equal(after.href, `${shopUrl}/`, 'the window stayed on the shop');
      // A click on the shop's link to the dotted host opens nothing.
      const link = await waitFor('the link', () => {
        const a = areaOf(LINK);
        return a.count > 0.8 * 240 * 120 ? a : null;
      });
      await click(link.x + link.w / 2, link.y + link.h / 2);
      await sleep(2000);
      screenshot('hosts-1-dotted');
    }, { extraEnv: { WINEDEBUG: '+process' } });
    const { log } = result;
    assert.deepEqual(plain.seen, [], 'the program on port 80 was reached');
    assert.deepEqual(ported.seen, [], `the program on port ${ported.port} was reached`);
    assert.deepEqual(openerRuns(result.stderr), [], 'something opened');
    assert.equal(fs.existsSync(opened), false);
    const onDotted = (e) => new URL(e.uri).hostname === 'tevara.localhost.';
    const verdicts = (name) => events(log, name).filter(onDotted).map((e) => [e.uri, e.cancelled]);
    assert.deepEqual(verdicts('FrameNavigationStarting').sort(), [
      [`${dotted}/framed`, true], [`${dotted}/redirected`, true],
      [`${dottedPort}/framed`, true], [`${dottedPort}/redirected`, true],
    ]);
    assert.deepEqual(verdicts('NavigationStarting'), [
      [`${dotted}/navigated`, true], [`${dottedPort}/bounced`, true], [`${dotted}/clicked`, true],
    ]);
    // The page's requests: the shell answered them (404), the network never had them.
    const answered = events(log, 'WebResourceRequested').filter(onDotted)
      .map((e) => [e.uri, e.intercepted, e.response?.status]);
    assert.deepEqual(answered.sort(), [[`${dotted}/fetched`, true, 404], [`${dottedPort}/image.png`, true, 404]]);
    assert.deepEqual(events(log, 'network_request').filter(onDotted), []);
    const [frames] = reports('frames');
    assert.equal(frames.image, 'failed', 'the image came from somewhere');
    // The stranger's frames did reach the stranger, whose answers sent them on.
    assert.equal(stranger.seen.filter((r) => r.path === '/redirect').length, 2);
  } finally {
    await chromium.stop();
    for (const server of [plain, ported, stranger, shop]) await server.stop();
  }
});

test('a server saved on the start page: its first page has the desktop object', async () => {
  const shop = await serve(0, (url, req, res) => (url.pathname === '/' ? html(res, `<body style="background:#fff">
    <script>
      const desktop = window.__TEVARA_DESKTOP__;
      fetch('/report', { method: 'POST', body: JSON.stringify({
        desktop: typeof desktop, bridge: !!(desktop && desktop.bridge && desktop.bridge.token) }) });
    </script></body>`) : false));
  const shopUrl = `http://localhost:${shop.port}`;
  resetSettings();
  const chromium = await startChromium();
  try {
    const result = await engineSession(makeApp('hosts-saved'), chromium.line, async () => {
      // The default server does not resolve here; "change the server" is the
      // second stop of the keyboard.
      await waitFor('the start page\'s error', () => areaOf(ERROR_TEXT).count > 30);
      keys('Tab', 'Tab', 'Return');
      await sleep(700);
      x(['xdotool', 'type', '--delay', '40', `localhost:${shop.port}`]);
      await sleep(300);
      keys('Return');
      await waitFor('the shop\'s report', () => shop.seen.some((r) => r.path === '/report'));
      screenshot('hosts-2-saved-server');
    });
    const [first] = shop.seen.filter((r) => r.path === '/report').map((r) => JSON.parse(r.body));
    assert.deepEqual(first, { desktop: 'object', bridge: true }, 'the saved server\'s first page');
    assert.equal(JSON.parse(fs.readFileSync(path.join(roamingFolder, 'config.json'), 'utf8')).server_url, shopUrl);
    // The navigation waited for the scripts: held once, then started again by the shell.
    assert.deepEqual(events(result.log, 'NavigationStarting').filter((e) => e.uri === `${shopUrl}/`)
      .map((e) => e.cancelled), [true, false]);
    assert.deepEqual(events(result.log, 'exception'), [], 'no page threw');
  } finally {
    await chromium.stop();
    await shop.stop();
  }
});
