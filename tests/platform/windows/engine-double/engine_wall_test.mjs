// The window's page-side rules on a real engine: the real tevara-desktop.exe
// under Wine with the runtime double in engine mode (a headless Chromium
// behind it), real pages from two loopback servers: the shop
// (http://localhost:P, the saved server) and another site
// (http://127.0.0.1:Q), whose page the shop shows in an iframe.
//   - the other site's alert, confirm and prompt are answered at once and
//     no box of the shell shows; the shop's timers keep running;
//   - its download (an attachment "invoice.exe") is cancelled and nothing is
//     written under the user's folder;
//   - its window.open without a gesture opens nothing;
//   - a clicked target=_blank link to another site goes to the default
//     browser once, and no engine window stays open;
//   - the shop's own alert is the shell's box captioned "تيفارا", and its own
//     download asks where to save and lands there.
// What the server saw is never asserted for a refused popup: with WebView2 a
// handled NewWindowRequested loads nothing, here Chromium may have started
// the popup's request before the double closed it.
//
// Environment (set by CMake): as harness.mjs, with TEVARA_DIALOG_READER and
// TEVARA_CHROMIUM.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import {
  root, makeApp, startShell, screenshot, roamingFolder, userFolder, events, sleep, readDialog, winPath,
  x, waitFor, areaOf, keys, click, recordBrowser, openerRuns,
} from './harness.mjs';
import { startChromium } from './chromium.mjs';

const ACCENT = '#7f40fe';
const SHOP_ALERT = 'تم حفظ الطلب';
const REPORT = 'الصنف,الكمية\nقهوة,2\n';

// A loopback server that records what reached it; `routes` answer by path.
function serve(routes) {
  const seen = [];
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    seen.push({ path: url.pathname, query: Object.fromEntries(url.searchParams), at: Date.now() });
    const route = routes[url.pathname];
    if (!route) {
      res.writeHead(404).end();
      return;
    }
    const [type, body, headers = {}] = route(url);
    res.writeHead(200, { 'Content-Type': `${type}; charset=utf-8`, 'Cache-Control': 'no-store', ...headers }).end(body);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    port: server.address().port, seen, stop: () => server.close(),
  })));
}

// Every file under `folder` whose name is `name`.
function findFiles(folder, name) {
  if (!fs.existsSync(folder)) return [];
  return fs.readdirSync(folder, { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile() && entry.name.toLowerCase() === name)
    .map((entry) => path.join(entry.parentPath ?? entry.path, entry.name));
}

test('the wall on real pages: another site\'s dialogs, download and popups; the shop\'s own alert', async () => {
  let go = false;
  let order = 'go on';
  const other = await serve({
    '/ad': () => ['text/html', `<!doctype html><body style="background:#eee"><script>
      async function run() {
        while ((await (await fetch('/go')).text()) !== 'yes') await new Promise((r) => setTimeout(r, 200));
        const t0 = Date.now(); alert('ad alert');
        const t1 = Date.now(); const c = confirm('ad confirm?');
        const t2 = Date.now(); const p = prompt('ad prompt', 'typed');
        const t3 = Date.now();
        window.open('http://example.test/no-gesture');
        await fetch('/report?' + new URLSearchParams({
          alert_ms: t1 - t0, confirm: String(c), confirm_ms: t2 - t1, prompt: String(p), prompt_ms: t3 - t2 }));
        location.href = '/invoice';
      }
      run();
    </script></body>`],
    '/go': () => ['text/plain', go ? 'yes' : 'no', { 'Access-Control-Allow-Origin': '*' }],
    '/report': () => ['text/plain', 'ok'],
    '/invoice': () => ['application/octet-stream', 'MZ not really a program',
                       { 'Content-Disposition': 'attachment; filename="invoice.exe"' }],
  });
  const adUrl = `http://127.0.0.1:${other.port}/ad`;
  const shop = await serve({
    '/': () => ['text/html', `<!doctype html><html lang="ar" dir="rtl"><body style="margin:0;background:#fff">
      <a href="http://example.test/away" target="_blank"
         style="display:block;position:fixed;left:40px;top:40px;width:240px;height:120px;background:${ACCENT}"></a>
      <iframe src="${adUrl}" style="position:fixed;left:40px;top:200px;width:320px;height:160px;border:0"></iframe>
      <script>
        let n = 0, alerted = false, saving = false;
        setInterval(async () => {
          const order = await (await fetch('/tick?n=' + (++n))).text();
          if (order === 'download' && !saving) {
            saving = true;
            const a = document.createElement('a');
            a.href = '/report.csv';
            a.download = 'report.csv';
            document.body.append(a);
            a.click();
          }
          if (order === 'alert' && !alerted) {
            alerted = true;
            alert(${JSON.stringify(SHOP_ALERT)});
            fetch('/after-alert');
          }
        }, 200);
      </script></body></html>`],
    '/tick': () => ['text/plain', order],
    '/report.csv': () => ['text/csv', REPORT, { 'Content-Disposition': 'attachment; filename="report.csv"' }],
    '/after-alert': () => ['text/plain', 'ok'],
  });
  const shopUrl = `http://localhost:${shop.port}`;

  const app = makeApp('wall');
  const opened = recordBrowser(app);
  fs.rmSync(roamingFolder, { recursive: true, force: true });
  fs.mkdirSync(roamingFolder, { recursive: true });
  fs.writeFileSync(path.join(roamingFolder, 'config.json'),
                   JSON.stringify({ server_url: shopUrl, opened_once: false }));
  const before = new Set(findFiles(userFolder, 'invoice.exe'));
  const chromium = await startChromium();
  const run = startShell(app, () => [chromium.line], {
    extraEnv: { WINEDEBUG: '+process' }, timeoutMs: 240000,
  });
  let ended = false;
  run.done.finally(() => (ended = true)).catch(() => {});
  const ticks = () => shop.seen.filter((r) => r.path === '/tick');
  try {
    // The start page hands the window over to the saved shop, which shows the
    // other site in its iframe.
    await waitFor('the shop\'s ticks', () => ticks().length >= 3);
    await waitFor('the other site\'s page', () => other.seen.some((r) => r.path === '/go'));
    screenshot('wall-1-shop');

    // (a) The other site's dialogs: answered at once, no box of the shell,
    // and the shop's timer goes on meanwhile.
    const noBox = readDialog(8, null);
    const goAt = Date.now();
    go = true;
    const report = await waitFor('the other site\'s report',
                                 () => other.seen.find((r) => r.path === '/report'));
    assert.equal(await noBox, null, 'no box of the shell for the other site\'s dialogs');
    assert.ok(Number(report.query.alert_ms) < 1000, `alert took ${report.query.alert_ms} ms`);
    assert.ok(Number(report.query.confirm_ms) < 1000, `confirm took ${report.query.confirm_ms} ms`);
    assert.ok(Number(report.query.prompt_ms) < 1000, `prompt took ${report.query.prompt_ms} ms`);
    assert.equal(report.query.confirm, 'false');
    assert.equal(report.query.prompt, 'null');
    await sleep(1000);
    const during = ticks().map((r) => r.at).filter((at) => at >= goAt - 1000 && at <= report.at + 1000);
    assert.ok(during.length >= 5, `${during.length} ticks of the shop around the dialogs`);
    const gaps = during.slice(1).map((at, i) => at - during[i]);
    assert.ok(Math.max(...gaps) < 1500, `the shop's timer stopped for ${Math.max(...gaps)} ms`);
    const dialogs = events(run.log(), 'ScriptDialogOpening');
    // (an alert has no answer: dismissed or accepted alike)
    assert.deepEqual(dialogs.map((e) => [e.kind, e.uri, e.deferred, e.kind === 'alert' || e.accepted]), [
      ['alert', adUrl, false, true], ['confirm', adUrl, false, false], ['prompt', adUrl, false, false],
    ]);

    // (b) Its download: cancelled, the engine's copy removed.
    await waitFor('the download\'s end', () => events(run.log(), 'download_done').length >= 1);
    const downloads = events(run.log(), 'DownloadStarting').filter((e) => !e.uri.startsWith(shopUrl));
    assert.equal(downloads.length, 1);
    assert.equal(downloads[0].uri, `http://127.0.0.1:${other.port}/invoice`);
    assert.equal(downloads[0].suggested, 'invoice.exe');
    assert.equal(downloads[0].cancelled, true, 'the other site\'s download is cancelled');
    assert.ok(/\\Downloads\\invoice\.exe$/i.test(downloads[0].path), downloads[0].path);

    // (e) The shop's own alert: the shell's box, captioned "تيفارا".
    const box = readDialog(30, 'wall-2-shop-alert');
    order = 'alert';
    assert.equal((await box)?.trim(), SHOP_ALERT);
    await waitFor('the shop\'s page after its alert', () => shop.seen.some((r) => r.path === '/after-alert'));
    const shopDialog = events(run.log(), 'ScriptDialogOpening').filter((e) => e.uri.startsWith(shopUrl));
    assert.deepEqual(shopDialog.map((e) => [e.kind, e.deferred]), [['alert', true]]);

    // The shop's own download: the Save dialog, and the file where the user
    // chose.
    const chosen = path.join(app, 'saved-report.csv');
    const save = readDialog(30, 'wall-4-save', { caption: 'حفظ الملف', fileName: winPath(chosen) });
    order = 'download';
    assert.notEqual(await save, null, 'the Save dialog for the shop\'s download');
    await waitFor('the shop\'s file', () => fs.existsSync(chosen) && fs.readFileSync(chosen, 'utf8') === REPORT);
    const own = events(run.log(), 'DownloadStarting').filter((e) => e.uri.startsWith(shopUrl));
    assert.deepEqual(own.map((e) => [e.uri, e.deferred, e.cancelled, e.path]),
                     [[`${shopUrl}/report.csv`, true, false, winPath(chosen)]]);
    order = 'go on';

    // (c) A click on the target=_blank link: the default browser, once.
    const link = await waitFor('the link', () => {
      const a = areaOf(ACCENT);
      return a.count > 0.8 * 240 * 120 ? a : null;
    });
    await click(link.x + link.w / 2, link.y + link.h / 2);
    await waitFor('the default browser', () => fs.existsSync(opened));
    await sleep(1500);
    screenshot('wall-3-after-click');

    keys('alt+F4');
    const result = await run.done;
    assert.equal(result.status, 0, result.stderr.slice(-2000));

    // (c, d) Both popups were asked for; only the clicked one reached the
    // default browser, and Chromium's popup targets were both closed.
    const asked = events(result.log, 'NewWindowRequested').map((e) => [e.uri, e.user_initiated, e.handled]);
    assert.deepEqual(asked, [['http://example.test/no-gesture', false, true],
                             ['http://example.test/away', true, true]]);
    assert.deepEqual(events(result.log, 'popup_target').map((e) => e.closed), [true, true]);
    assert.deepEqual(openerRuns(result.stderr),
                     ['C:\\windows\\system32\\rundll32.exe url.dll,FileProtocolHandler http://example.test/away']);
    assert.deepEqual(fs.readFileSync(opened, 'utf8').trim().split('\n'), ['http://example.test/away']);

    // (b) Nothing written: not under the user's folder, not left in the
    // engine's own download folder.
    const after = findFiles(userFolder, 'invoice.exe').filter((f) => !before.has(f));
    assert.deepEqual(after, [], 'no invoice.exe under the user\'s folder');
    assert.deepEqual(fs.readdirSync(chromium.downloads), [], 'nothing left in the engine\'s download folder');
    assert.deepEqual(events(result.log, 'exception'), [], 'no page threw');
  } finally {
    if (!ended) {
      try { keys('alt+F4'); } catch { /* the display is gone */ }
      await run.done.catch(() => {});
    }
    await chromium.stop();
    shop.stop();
    other.stop();
  }
});

// A stranger's frame in the shop's page (another site in a target of its own),
// step by step as the test orders (tests/data/stranger-frame.html, as the
// Linux shell's test): its print() loop, and every way it has to move the
// window, with and without the user's click in it. The shop's page names
// itself in every tick, so the test sees that it stayed. (about:blank and
// print() from a frame the stranger makes are left out: the double raises no
// NavigationStarting for the one, and runs the page scripts in the other,
// where WebView2 runs none; README.)
const AD_COLOR = '#c33c33';
const SHOP_PRINT = '#2a66a2';
const STRANGER_FRAME = fs.readFileSync(path.join(root, 'tests/data/stranger-frame.html'), 'utf8');

test('a stranger\'s frame locks nothing with print() and never moves the window', async () => {
  let order = { n: 0 };
  const elsewhere = await serve({});
  const elsewhereUrl = `http://127.0.0.1:${elsewhere.port}`;
  let shopUrl = '';
  const other = await serve({
    '/ad': () => ['text/html', STRANGER_FRAME],
    '/order': () => ['application/json', JSON.stringify(order)],
    '/report/print': () => ['text/plain', 'ok'],
    '/report/did': () => ['text/plain', 'ok'],
    '/report/ready': () => ['text/plain', 'ok'],
  });
  const shop = await serve({
    '/': () => ['text/html', `<!doctype html><body style="margin:0;background:#fff">
      <iframe src="http://127.0.0.1:${other.port}/ad#${encodeURIComponent(JSON.stringify({
        shop: shopUrl, elsewhere: elsewhereUrl, start: 'http://tevara.localhost/index.html' }))}"
        style="position:fixed;left:40px;top:40px;width:300px;height:200px;border:0"></iframe>
      <button onclick="print(); fetch('/printed')" style="position:fixed;left:400px;top:300px;width:300px;height:100px;
        border:0;background:${SHOP_PRINT}"></button>
      <script>
        const page = Math.random().toString(36).slice(2);
        setInterval(() => fetch('/tick?page=' + page), 100);
      </script></body>`],
    '/tick': () => ['text/plain', 'ok'],
    '/printed': () => ['text/plain', 'ok'],
    '/export.csv': () => ['text/csv', 'sale,total\n1,100\n', { 'Content-Disposition': 'attachment; filename="export.csv"' }],
  });
  shopUrl = `http://localhost:${shop.port}`;

  const app = makeApp('strangers');
  const opened = recordBrowser(app);
  fs.rmSync(roamingFolder, { recursive: true, force: true });
  fs.mkdirSync(roamingFolder, { recursive: true });
  fs.writeFileSync(path.join(roamingFolder, 'config.json'), JSON.stringify({ server_url: shopUrl, opened_once: true }));
  const before = new Set(findFiles(userFolder, 'export.csv'));
  const chromium = await startChromium();
  const run = startShell(app, () => [chromium.line], { extraEnv: { WINEDEBUG: '+process' }, timeoutMs: 240000 });
  let ended = false;
  run.done.finally(() => (ended = true)).catch(() => {});
  const ticks = () => shop.seen.filter((r) => r.path === '/tick');
  const pages = () => [...new Set(ticks().map((r) => r.query.page))];
  const reports = (what) => other.seen.filter((r) => r.path === '/report/' + what);
  const previews = (state) => events(run.log(), 'print_preview').filter((e) => e.state === state);
  const detail = () => `; shop: ${shop.seen.filter((r) => r.path !== '/tick').map((r) => r.path).join(' ')}` +
    `; elsewhere: ${elsewhere.seen.map((r) => r.path).join(' ')}; pages: ${pages().join(' ')}`;
  const step = async (name, { click: clicked = false } = {}) => {
    order = { n: order.n + 1, step: name, click: clicked };
    const n = String(order.n);
    await waitFor(`the frame to take ${name}`, () => reports('ready').some((r) => r.query.n === n));
    if (clicked) {
      const ad = areaOf(AD_COLOR);
      await click(ad.x + ad.w / 2, ad.y + ad.h / 2);
    }
    await waitFor(name, () => reports('did').some((r) => r.query.n === n), 20000);
    const at = ticks().length;
    await sleep(1500);
    await waitFor(`the shop's ticks after ${name}`, () => ticks().length >= at + 5, 20000);
  };
  try {
    await waitFor('the shop\'s ticks', () => ticks().length >= 3);
    await waitFor('the stranger\'s frame', () => other.seen.some((r) => r.path === '/order'));
    await waitFor('the frame on the screen', () => areaOf(AD_COLOR).count > 0.8 * 300 * 200);
    const [page] = pages();

    // print() forty times: no preview, it returns at once, and the shop's
    // timer never stops.
    await step('print');
    const [printed] = await waitFor('the frame\'s prints', () => reports('print').length && reports('print'), 20000);
    assert.equal(printed.query.count, '40');
    assert.ok(Number(printed.query.ms) < 3000, `the prints took ${printed.query.ms} ms`);
    assert.deepEqual(previews('asked'), [], 'the engine\'s print preview for a stranger');

    // The window stays on the shop's page whatever the frame does.
    await step('away');
    await step('attachment', { click: true });
    await step('start', { click: true });
    await step('elsewhere', { click: true });
    await step('self', { click: true });
    screenshot('wall-strangers-end');
    assert.deepEqual(pages(), [page], 'the shop\'s page was replaced' + detail());
    assert.deepEqual(shop.seen.map((r) => r.path).filter((p) => !['/tick', '/', '/favicon.ico'].includes(p)),
                     ['/export.csv'],
                     'the stranger\'s addresses reached the shop (only the frame\'s own fetch may)' + detail());
    assert.deepEqual(elsewhere.seen, [], 'the other site was reached');
    assert.equal(fs.existsSync(opened), false, 'the default browser opened');
    const refused = events(run.log(), 'NavigationStarting').filter((e) => e.cancelled).map((e) => e.uri);
    assert.deepEqual(refused, [`${shopUrl}/?void_sale=1&from=ad`, `${shopUrl}/export.csv`,
                               'http://tevara.localhost/index.html', `${elsewhereUrl}/clicked-ad`]);
    const downloads = events(run.log(), 'DownloadStarting');
    assert.deepEqual(downloads.map((e) => [e.uri, e.cancelled]), [[`${shopUrl}/export.csv?self`, true]]);
    assert.deepEqual(previews('asked'), []);

    // The shop's own print() has the engine's preview; print() returns once
    // it is closed.
    const box = readDialog(30, 'wall-shop-print', { button: 'cancel', caption: 'Print' });
    const button = areaOf(SHOP_PRINT);
    await click(button.x + button.w / 2, button.y + button.h / 2);
    assert.equal((await box)?.trim(), `Print preview: ${shopUrl}/`);
    await waitFor('the shop\'s print() to return', () => shop.seen.some((r) => r.path === '/printed'));
    assert.deepEqual(previews('shown').map((e) => e.document), [`${shopUrl}/`]);

    keys('alt+F4');
    const result = await run.done;
    assert.equal(result.status, 0, result.stderr.slice(-2000));
    assert.deepEqual(openerRuns(result.stderr), [], 'the opener ran');
    const after = findFiles(userFolder, 'export.csv').filter((f) => !before.has(f));
    assert.deepEqual(after, [], 'export.csv written under the user\'s folder');
    assert.deepEqual(fs.readdirSync(chromium.downloads), [], 'nothing left in the engine\'s download folder');
  } finally {
    if (!ended) {
      try { keys('alt+F4'); } catch { /* the display is gone */ }
      await run.done.catch(() => {});
    }
    await chromium.stop();
    shop.stop();
    other.stop();
    elsewhere.stop();
  }
});
