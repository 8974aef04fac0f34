// The customer's screen of the Windows shell: the real tevara-desktop.exe
// under Wine, with the runtime double in engine mode (a headless Chromium),
// on a display of two monitors (the dummy Xorg of tools/xorg-dummy.sh:
// 1024x768 primary, 800x600 to its right), which Wine reports to
// EnumDisplayMonitors when its wineserver starts after the monitors are set.
// The shop is the one of tests/e2e/customer_shop.cjs, its page calling the
// real Windows bridge.
//
// Environment (set by CMake): as harness.mjs, with TEVARA_CHROMIUM.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import {
  root, makeApp, startShell, screenshot, roamingFolder, wineRun, x, waitFor, sleep, events,
} from './harness.mjs';
import { startChromium } from './chromium.mjs';

const require = createRequire(import.meta.url);
const { startShop, placedWindows, shareOf: shareOfShot } = require(path.join(root, 'tests/e2e/customer_shop.cjs'));
// The two-monitor display (tools/xorg-dummy.sh), as DISPLAY for Wine and the X clients.
const { startDisplay } = require(path.join(root, 'tests/e2e/fixtures.cjs'));

const placed = () => placedWindows(x);
const shareOf = (color, left, width, height, name) =>
  shareOfShot(x, screenshot(name), color, left, width, height);

test('the Windows customer\'s screen on the second monitor', { timeout: 300000 }, async () => {
  // Wine reads the monitors when its server starts: none may run from before.
  execFileSync('bash', [wineRun, '--stop'], { stdio: 'ignore' });
  const monitors = await startDisplay(undefined, '1024x768 800x600');
  process.env.DISPLAY = monitors.display;
  const shop = await startShop();
  const chromium = await startChromium();
  fs.rmSync(roamingFolder, { recursive: true, force: true });
  fs.mkdirSync(roamingFolder, { recursive: true });
  fs.writeFileSync(path.join(roamingFolder, 'config.json'),
                   JSON.stringify({ server_url: shop.origin, opened_once: true }));
  const app = makeApp('customer');
  const run = startShell(app, () => [chromium.line], { timeoutMs: 240000 });
  let ended = false;
  run.done.finally(() => (ended = true)).catch(() => {});
  try {
    await waitFor('the shop\'s page', () => shop.reported('main').length === 1);

    // The monitors as EnumDisplayMonitors gives them.
    const screens = await shop.call('GET', '/screens');
    assert.equal(screens.status, 200);
    assert.deepEqual(screens.body.screens, [
      { id: 'DISPLAY1', primary: true, x: 0, y: 0, width: 1024, height: 768 },
      { id: 'DISPLAY2', primary: false, x: 1024, y: 0, width: 800, height: 600 },
    ]);

    // Another origin's path, an unknown monitor, the cashier's own monitor:
    // refused, nothing opened.
    for (const [query, status, code] of [
      ['path=//evil.example/customer', 400, 'path_refused'],
      ['path=' + encodeURIComponent('http://evil.example/'), 400, 'path_refused'],
      ['screen=DISPLAY9&path=/customer', 404, 'screen_unknown'],
      ['screen=DISPLAY1&path=/customer', 409, 'screen_in_use'],
    ]) {
      const answer = await shop.call('POST', '/display/open?' + query);
      assert.deepEqual([answer.status, answer.body], [status, { error: true, code }], query);
    }
    assert.equal(placed().length, 1, 'nothing opened');

    // On the second monitor, borderless over the whole of it.
    const opened = await shop.call('POST', '/display/open?path=/customer');
    assert.deepEqual(opened.body, { ok: true, screen: 'DISPLAY2' });
    const loaded = await waitFor('the customer page', () => shop.reported('customer-loaded')[0]);
    assert.deepEqual(loaded, { desktop: 'object', bridge: 'undefined', pageInterface: 'undefined',
                               reloaded: false, width: 800, height: 600 });
    const customer = await waitFor('the customer window on DISPLAY2', () => {
      const w = placed().find((p) => p.x >= 1024);
      return w && w.width === 800 ? w : null;
    });
    assert.deepEqual([customer.x, customer.y, customer.width, customer.height], [1024, 0, 800, 600]);

    // What the shop sends is what the customer sees.
    const sent = await shop.call('POST', '/display/state', JSON.stringify({ color: '#00c000', total: '١٢٫٥٠' }));
    assert.deepEqual(sent.body, { ok: true });
    await waitFor('the green state', () => shop.reported('state').length === 1);
    await waitFor('the second monitor green', () => shareOf('#00c000', 1024, 800, 600, 'customer-1-green') > 0.95);
    const tooLarge = await shop.call('POST', '/display/state', JSON.stringify({ pad: 'x'.repeat(65536) }));
    assert.deepEqual(tooLarge.body, { error: true, code: 'state_too_large' });

    // No keyboard or mouse reaches it.
    x(['xdotool', 'mousemove', '1424', '300', 'click', '1']);
    x(['xdotool', 'mousemove', '1100', '50', 'click', '1']);
    await sleep(1000);
    assert.deepEqual(shop.reported('input'), []);

    // Its page reloads, and gets the last state again.
    await shop.call('POST', '/display/state', JSON.stringify({ color: '#0000c0', total: '5', reload: true }));
    await waitFor('the state after the reload', () => shop.reported('state').find((r) => r.reloaded));
    await waitFor('the second monitor blue', () => shareOf('#0000c0', 1024, 800, 600, 'customer-2-blue') > 0.95);

    // The shop's page reloads; the customer's window stays as it is.
    shop.order({ op: 'reload' });
    await waitFor('the shop\'s page again', () => shop.reported('main').length === 2);
    assert.equal(shop.reported('customer-loaded').length, 2);
    assert.ok(placed().some((p) => p.x === 1024));

    // Closing the shop's window ends the app, the customer's window with it.
    const main = placed().find((p) => p.x < 1024);
    x(['xdotool', 'windowfocus', '--sync', main.id]);
    x(['xdotool', 'key', '--clearmodifiers', 'alt+F4']);
    const result = await run.done;
    assert.equal(result.status, 0, result.stderr.slice(-2000));
    assert.deepEqual(placed(), []);
    assert.deepEqual(events(result.log, 'exception'), [], 'no page threw');
    const saved = JSON.parse(fs.readFileSync(path.join(roamingFolder, '.window-state.json'), 'utf8'));
    assert.equal(saved.customer.screen, 'DISPLAY2');
  } finally {
    if (!ended) {
      try {
        for (const w of placed()) x(['xdotool', 'windowclose', w.id]);
      } catch { /* the display is gone */ }
      await run.done.catch(() => {});
    }
    await chromium.stop();
    await shop.close();
    // The next tests get a wineserver of their own display.
    execFileSync('bash', [wineRun, '--stop'], { stdio: 'ignore' });
    delete process.env.DISPLAY;
    monitors.stop();
  }
});
