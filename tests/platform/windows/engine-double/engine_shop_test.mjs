// The Windows product's whole job under Wine, on a real engine: the Windows 7
// release (the fixed-runtime setup, which ships the runtime double as
// webview2-fixed) installed by its real setup into a clean Windows 7 SP1
// prefix of its own and started as its Start-menu shortcut says, with the
// double in engine mode (a headless Chromium behind it, its frames painted
// into the shell's window and the window's input sent to it). The start page finds the default server
// unreachable; the address is typed into it with xdotool, normalised and
// saved; the start page probes the demo shop and hands the window over; a
// click on the shop's print button prints the receipt through the Windows
// bridge (the engine's own preflight and Origin), winspool, the private CUPS
// queue and the virtual printer, and the printed image matches the Linux
// golden one; the drawer opens; a clicked link to another site opens the
// default browser once and the window stays on the shop. With the server
// gone, the start page offers the saved copy (the shop's service worker),
// which opens; without one (a fresh engine profile) the offer's failed load
// brings the window back to the start page. Screenshots of the Wine window at
// each step.
//
// Environment (set by CMake): as harness.mjs, with TEVARA_WINEPREFIX the
// prefix this test creates afresh; TEVARA_FIXED_SETUP (the setup) and
// TEVARA_VIRTUAL_PRINTER (the native virtual receipt printer).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {
  root, prefix, userFolder, startShell, screenshot, screenshots, roamingFolder, events, calls, sleep,
  x, waitFor, areaOf, keys, click, recordBrowser, openerRuns, engineSession,
} from './harness.mjs';
import { startChromium } from './chromium.mjs';
import { startReceiptPrinter } from '../../../demo/printer.mjs';

// The Linux shell's receipt (WebKitGTK) and this engine's (Chromium): the
// shop draws its text with textBaseline "top", which Chromium sets up to 29
// dots higher than WebKitGTK, so the dots are compared with the receipt
// this engine printed before, and the layout (size, rules) with Linux's.
const GOLDEN_80 = path.join(root, 'tests/demo/golden/receipt-80mm.png');
const GOLDEN_80_CHROMIUM = path.join(root, 'tests/platform/windows/engine-double/golden/receipt-80mm-chromium.png');
const ACCENT = '#7f40fe';
const OK_TEXT = '#067647';
const ERROR_TEXT = '#b42318';
const deviceKey = 'HKCU\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows';

const wine = (...args) => execFileSync('bash', [process.env.TEVARA_WINE_RUN, ...args], { stdio: 'ignore' });

function differingPixels(a, b) {
  // Written among the screenshots, never beside the golden image.
  const blur = (file, name) => {
    const out = path.join(screenshots, `engine-compare-${name}.png`);
    x(['convert', file, '-colorspace', 'Gray', '-blur', '0x1.2', out]);
    return out;
  };
  try {
    x(['compare', '-metric', 'AE', '-fuzz', '35%', blur(a, 'printed'), blur(b, 'golden'), 'null:']);
    return 0;
  } catch (e) {
    const count = Number(String(e.stderr).trim());
    if (e.status === 1 && Number.isFinite(count)) return count;
    throw e;
  }
}

const size = (file) => x(['identify', '-format', '%wx%h', file]).trim();

// The rows of dots that are black almost across the receipt: its rules.
function ruleRows(file) {
  const height = size(file).split('x')[1];
  const rows = x(['convert', file, '-colorspace', 'Gray', '-threshold', '50%', '-resize', `1x${height}!`,
                  '-depth', '16', 'txt:-']).split('\n').slice(1).filter(Boolean)
    .map((l) => Number(/\((\d+)/.exec(l.split(':')[1])[1]) / 65535);
  return rows.flatMap((v, y) => (v < 0.2 ? [y] : []));
}

function expectGolden(png, golden) {
  if (process.env.TEVARA_UPDATE_GOLDEN === '1') fs.copyFileSync(png, golden);
  assert.equal(size(png), size(golden), 'the receipt\'s size in dots');
  const [w, h] = size(golden).split('x').map(Number);
  const differing = differingPixels(png, golden);
  assert.ok(differing <= w * h * 0.0001, `${differing} of ${w * h} dots differ from ${golden}`);
}

function startShop() {
  const child = spawn(process.execPath, [
    path.join(root, 'demo/server.mjs'), '--port', '0', '--now', '2026-01-15T10:30:00Z', '--time-zone', 'UTC',
  ], { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    child.stdout.once('data', (chunk) => {
      const stop = () => new Promise((done) => {
        if (child.exitCode !== null || child.signalCode !== null) return done();
        child.once('exit', () => done());
        // Gone at once, as a server that goes down (SIGTERM would wait for
        // the engine's idle connections).
        child.kill('SIGKILL');
      });
      resolve({ url: /http:\/\/localhost:\d+/.exec(String(chunk))[0], stop });
    });
    child.on('exit', () => reject(new Error('the demo shop ended')));
  });
}

// Puts a link to `href` into the page at `pageUrl` (the shop's own content
// could have one), through a DevTools client of its own: a green block at the
// window's top left corner.
function addLink(devtools, pageUrl, href) {
  const script = `
    const [devtools, pageUrl, href] = process.argv.slice(1);
    const list = await (await fetch('http://' + new URL(devtools).host + '/json/list')).json();
    const page = list.find((t) => t.type === 'page' && t.url.startsWith(pageUrl));
    const ws = new WebSocket(page.webSocketDebuggerUrl);
    await new Promise((resolve) => ws.addEventListener('open', resolve));
    const expression = 'const a = document.createElement("a"); a.href = ' + JSON.stringify(href) +
      '; a.textContent = "x"; a.style = "position:fixed;left:0;top:0;width:300px;height:80px;' +
      'background:#00ff00;color:#00ff00;display:block;z-index:9"; document.body.append(a); 1';
    ws.send(JSON.stringify({ id: 1, method: 'Runtime.evaluate', params: { expression } }));
    await new Promise((resolve) => ws.addEventListener('message', resolve));
    ws.close();`;
  execFileSync(process.execPath, ['--experimental-websocket', '--no-warnings', '--input-type=module',
                                  '-e', script, devtools, pageUrl, href], { timeout: 20000 });
}

// A button filled with the accent, alone in that colour on the screen.
const filledAccent = () => {
  const a = areaOf(ACCENT);
  return a.count > 0 && a.h >= 30 && a.w >= 100 && a.count >= 0.6 * a.w * a.h ? a : null;
};
// The start page's offer of the saved copy: its sentence and its button
// (filled with the accent, beside the logo and the progress bar); the button
// is the first stop of the keyboard.
const offlineOffer = () => waitFor('the offline offer',
                                   () => areaOf(ERROR_TEXT).count > 30 && areaOf(ACCENT).count > 10000);

// A clean Windows 7 prefix with the release installed by "setup /S"; the
// program's folder, as the Start-menu shortcut names it.
function install() {
  // The prefix is this test's own: it is removed and made again.
  assert.ok(process.env.TEVARA_WINEPREFIX && process.env.TEVARA_FIXED_SETUP && process.env.HOME,
            'TEVARA_WINEPREFIX, TEVARA_FIXED_SETUP and HOME are set (by CMake)');
  wine('--stop');
  fs.rmSync(prefix, { recursive: true, force: true });
  fs.rmSync(`${prefix}.state`, { recursive: true, force: true });
  fs.mkdirSync(path.join(process.env.HOME, 'Desktop'), { recursive: true });
  wine('--init');
  execFileSync('bash', [process.env.TEVARA_WINE_RUN, process.env.TEVARA_FIXED_SETUP, '/S'],
               { stdio: 'ignore', timeout: 180000 });
  const program = path.join(userFolder, 'AppData/Local/Programs/Tevara');
  const shortcut = path.join(userFolder, 'AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Tevara.lnk');
  assert.ok(fs.existsSync(shortcut), 'the Start-menu shortcut');
  const link = fs.readFileSync(shortcut).toString('utf16le') + fs.readFileSync(shortcut).toString('latin1');
  assert.ok(link.includes('\\Programs\\Tevara\\tevara-desktop.exe'), 'the shortcut starts the installed program');
  for (const file of ['tevara-desktop.exe', 'WebView2Loader.dll',
                      'webview2-fixed/EBWebView/x64/EmbeddedBrowserWebView.dll']) {
    assert.ok(fs.existsSync(path.join(program, file)), `installed: ${file}`);
  }
  return program;
}

test('installed on Windows 7: typed address, the shop, its receipt through the Windows bridge and winspool', async () => {
  const app = install();
  const printer = await startReceiptPrinter();
  const shop = await startShop();
  const chromium = await startChromium();
  wine('reg', 'add', deviceKey, '/v', 'Device', '/t', 'REG_SZ', '/d', 'Receipt,winspool,Ne00:', '/f');
  const opened = recordBrowser(app);
  const shellEnv = { CUPS_SERVER: printer.env.CUPS_SERVER, WINEDEBUG: '+process' };
  const configFile = path.join(roamingFolder, 'config.json');
  const run = startShell(app, () => [chromium.line], { extraEnv: shellEnv, timeoutMs: 240000 });
  let ended = false;
  run.done.finally(() => (ended = true)).catch(() => {});
  // The shell started again from the same install on `engine`; Alt+F4
  // ends it once `steps` are done.
  const session = async (engine, steps) => {
    const r = await engineSession(app, engine.line, steps, { extraEnv: shellEnv, timeoutMs: 120000 });
    assert.deepEqual(openerRuns(r.stderr), [], 'the default browser was never opened');
  };
  try {
    // The default server does not resolve here: the start page says so.
    await waitFor('the start page\'s error', () => areaOf(ERROR_TEXT).count > 30);
    screenshot('engine-1-start-unreachable');

    // "Change the server" is the second stop of the keyboard; the address
    // field then has the focus. The window had the focus from the start.
    const port = new URL(shop.url).port;
    const typed = `LocalHost:${port}`;
    keys('Tab', 'Tab', 'Return');
    await sleep(700);
    x(['xdotool', 'type', '--delay', '40', typed]);
    await sleep(500);
    screenshot('engine-2-start-typed');
    keys('Return');

    // The probe reaches the shop and the window is handed over to it.
    const printButton = () => waitFor('the shop\'s print button', filledAccent);
    await printButton();
    await sleep(1500);  // the shop's first answers from the bridge move the button
    const button = await printButton();
    screenshot('engine-3-shop');
    const saved = JSON.parse(fs.readFileSync(configFile, 'utf8'));
    assert.equal(saved.server_url, shop.url, 'the typed address, normalised and saved');

    await click(button.x + button.w / 2, button.y + button.h / 2);
    const receipt = await printer.nextJob();
    assert.match(receipt.line, /: \d+ bytes, image 576x\d+ dots .*no drawer pulse, feed 4 lines, partial cut, ok$/);
    const artifacts = path.dirname(screenshot('engine-4-printing'));
    fs.copyFileSync(receipt.png, path.join(artifacts, 'engine-receipt.png'));
    expectGolden(receipt.png, GOLDEN_80_CHROMIUM);
    assert.equal(size(receipt.png), size(GOLDEN_80), 'the Linux receipt\'s size in dots');
    assert.deepEqual(ruleRows(receipt.png), ruleRows(GOLDEN_80), 'the Linux receipt\'s rules');
    // winspool removes a RAW job once it has printed, as it removes one a
    // person deleted, and Wine's spooler gives no change notifications to
    // tell the two apart (its jobs leave the queue as EndDocPrinter hands
    // them to CUPS): the shop's wait can only answer job_unknown, and the
    // shop tells the cashier to look at the printer, never that it printed.
    await waitFor('the sentence to look at the printer', () => areaOf(ERROR_TEXT).count > 30);
    assert.equal(areaOf(OK_TEXT).count, 0, 'a job gone without a word is not said to be printed');
    screenshot('engine-5-shop-printed');

    // The drawer: the button beside the print button (to its left, right to
    // left), a job of its own with the pulse alone.
    const drawerAt = (b) => [b.x - 10 - 25, b.y + b.h / 2];
    await click(...drawerAt(button));
    assert.match((await printer.nextJob()).line,
                 /: 7 bytes, no image, drawer pulse pin 2 50\/500 ms, feed 0 lines, no cut, ok$/);
    await sleep(500);
    screenshot('engine-6-drawer');

    // A link of the shop's to another site, clicked: the default browser,
    // once, with its address; the window stays on the shop.
    const away = `http://127.0.0.1:${port}/elsewhere`;
    addLink(chromium.devtools, shop.url, away);
    const link = await waitFor('the link', () => {
      const a = areaOf('#00ff00');
      return a.count > 10000 ? a : null;
    });
    await click(link.x + link.w / 2, link.y + link.h / 2);
    await waitFor('the default browser', () => fs.existsSync(opened));
    await sleep(1000);
    assert.deepEqual(fs.readFileSync(opened, 'utf8').trim().split('\n'), [away]);
    assert.ok(events(run.log(), 'NavigationStarting').some((e) => e.uri === away && e.cancelled),
              'the link\'s navigation was refused');
    assert.deepEqual(events(run.log(), 'ContentLoading').filter((e) => e.uri.startsWith(away)), []);
    await printButton();
    screenshot('engine-6b-link-elsewhere');

    const log = run.log();
    // The start page asked for the loopback to probe the shop, and had it.
    const asked = events(log, 'PermissionRequested').map((e) => [e.kind, e.uri, e.state]);
    assert.ok(asked.some(([kind, uri, state]) =>
      kind === 15 && uri === 'http://tevara.localhost/index.html' && state === 'allow'), JSON.stringify(asked));
    assert.ok(asked.every(([, , state]) => state === 'allow'), JSON.stringify(asked));
    // The shop called the bridge from its own origin.
    const printed = events(log, 'network_request')
      .filter((e) => e.method === 'POST' && /^http:\/\/127\.0\.0\.1:\d+\/print\b/.test(e.uri));
    assert.ok(printed.length >= 1, 'the shop\'s POST to the bridge');
    assert.ok(printed.every((e) => e.origin === shop.url), JSON.stringify(printed));
    assert.deepEqual(events(log, 'exception'), [], 'no page threw');

    // Alt+F4 closes the window and ends the shell.
    keys('alt+F4');
    const result = await run.done;
    assert.equal(result.status, 0, result.stderr.slice(-2000));
    assert.deepEqual(openerRuns(result.stderr),
                     [`C:\\windows\\system32\\rundll32.exe url.dll,FileProtocolHandler ${away}`],
                     'the default browser, once');
    assert.equal(JSON.parse(fs.readFileSync(configFile, 'utf8')).opened_once, true, 'the shop was opened');
    // The program's folder holds what the setup put there, nothing of the run.
    assert.deepEqual(fs.readdirSync(app).filter((name) => name.startsWith('run-')), [],
                     'the runtime double\'s files in the program folder');

    // The server is gone; the shop was opened before: the start page offers
    // the engine's saved copy (the shop's service worker), which opens
    // without the server and still reaches the bridge and the drawer.
    await shop.stop();
    await session(chromium, async (run2) => {
      await offlineOffer();
      screenshot('engine-7-offline-offer');
      keys('Tab', 'Return');
      await waitFor('the saved copy', () => events(run2.log(), 'NavigationCompleted')
        .some((e) => e.success && e.uri.startsWith(`${shop.url}/`)));
      const copy = await printButton();
      await sleep(1000);
      screenshot('engine-8-saved-copy');
      await click(...drawerAt(copy));
      assert.match((await printer.nextJob()).line, /: 7 bytes, no image, drawer pulse pin 2 /);
    });

    // No saved copy (an engine profile of its own): the offer's load fails
    // and the window comes back to the start page, which asks again.
    const fresh = await startChromium();
    try {
      await session(fresh, async (run3) => {
        await offlineOffer();
        keys('Tab', 'Return');
        const failed = await waitFor('the failed load', () => events(run3.log(), 'NavigationCompleted')
          .find((e) => !e.success && e.uri.startsWith(`${shop.url}/`)));
        assert.equal(failed.error, 'net::ERR_CONNECTION_REFUSED');
        const back = 'http://tevara.localhost/index.html?sent_back=1';
        await waitFor('the start page again', () => events(run3.log(), 'NavigationCompleted')
          .some((e) => e.success && e.uri === back));
        assert.ok(calls(run3.log(), 'Navigate').some((e) => e.uri === back), 'sent back by the shell');
        await waitFor('the start page\'s sentence', () => areaOf(ERROR_TEXT).count > 30);
        await sleep(500);
        // The connect view: retry and another server, no offer of the copy that failed.
        assert.ok(areaOf(ACCENT).count < 10000, 'no offline offer after it failed');
        screenshot('engine-9-back-to-start');
      });
    } finally {
      await fresh.stop();
    }
  } finally {
    if (!ended) {
      try { keys('alt+F4'); } catch { /* the display is gone */ }
      await run.done.catch(() => {});
    }
    await chromium.stop();
    await shop.stop();
    await printer.stop();
    wine('--stop');
  }
});
