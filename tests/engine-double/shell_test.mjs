// The Windows shell end to end under Wine: the real tevara-desktop.exe and
// the real WebView2Loader.dll, with the scripted runtime double in the
// application's "webview2-fixed" folder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import vm from 'node:vm';
import {
  root, makeApp, resetSettings, runShell, startShell, calls, events, commandMessage, replies,
  roamingFolder, windowsUser, screenshot, sleep, winPath,
} from './harness.mjs';

const START_PAGE = 'http://tevara.localhost/index.html';
const BROWSER_ARGUMENTS =
  '--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection,Translate,OptimizationHints,' +
  'MediaRouter,msEdgeShoppingUI --disable-background-networking --disable-component-update ' +
  '--disable-sync --disable-default-apps --disable-breakpad --no-first-run ' +
  '--disk-cache-size=268435456';
const configFile = path.join(roamingFolder, 'config.json');
const stateFile = path.join(roamingFolder, '.window-state.json');

const scripts = (log) => calls(log, 'AddScriptToExecuteOnDocumentCreated').map((e) => e.script);
const desktopScript = (log) => scripts(log).find((s) => s.includes('__TEVARA_DESKTOP__'));

// The bridge address and token the shell gave its pages.
function bridgeOf(log) {
  const m = /url: 'http:\/\/127\.0\.0\.1:(\d+)', token: '([0-9a-f]{32})'/.exec(desktopScript(log) || '');
  return m ? { port: Number(m[1]), token: m[2] } : null;
}

// Runs the recorded document-created scripts in a stand-in page, in order.
function runScripts(log, { top = true } = {}) {
  const window = {
    chrome: { webview: { postMessage() {}, addEventListener() {} } },
    fetch: () => Promise.reject(new Error('no network')),
  };
  window.window = window;
  window.top = top ? window : {};
  const page = vm.createContext(window);
  for (const script of scripts(log)) vm.runInContext(script, page);
  return page;
}

test('start-up: environment, window, scripts and the start page', async (t) => {
  resetSettings();
  const app = makeApp('start');
  const result = await runShell(app, () => [{ mark: 'shown' }, { wait: 500 }, { close: true }], {
    onMark: async () => { await sleep(300); screenshot('engine-double-start'); },
  });
  const { log } = result;
  assert.equal(result.status, 0, result.stderr);

  // The environment, through the real loader.
  const [environment] = calls(log, 'CreateWebViewEnvironmentWithOptionsInternal');
  assert.ok(environment, 'the loader never reached the runtime');
  assert.equal(environment.user_data_folder,
               `C:\\users\\${windowsUser}\\AppData\\Local\\app.tevara.desktop`);
  assert.deepEqual(environment.options, {
    additional_browser_arguments: BROWSER_ARGUMENTS,
    language: null,
    target_compatible_browser_version: '109.0.1518.78',
    allow_single_sign_on_using_os_primary_account: false,
  });

  // The window: 1280 x 800 inside, centred, no smaller than 1024 x 640.
  const [controller] = calls(log, 'CreateCoreWebView2Controller');
  const w = controller.parent_window;
  assert.equal(w.title, 'تيفارا');
  assert.deepEqual(w.client_rect, { left: 0, top: 0, right: 1280, bottom: 800 });
  const outerWidth = w.window_rect.right - w.window_rect.left;
  const outerHeight = w.window_rect.bottom - w.window_rect.top;
  const area = w.work_area;
  assert.ok(Math.abs(w.window_rect.left - (area.left + (area.right - area.left - outerWidth) / 2)) <= 1);
  assert.ok(Math.abs(w.window_rect.top - (area.top + (area.bottom - area.top - outerHeight) / 2)) <= 1);
  assert.deepEqual(w.min_track_size, [1024 + outerWidth - 1280, 640 + outerHeight - 800]);
  assert.equal(w.visible, true);
  assert.deepEqual(calls(log, 'Controller.put_Bounds')[0].bounds,
                   { left: 0, top: 0, right: 1280, bottom: 800 });

  // The desktop object, for the top-level document only, exactly as built.
  const bridge = bridgeOf(log);
  assert.ok(bridge, 'no bridge in the desktop object');
  const desktop = "Object.defineProperty(window, '__TEVARA_DESKTOP__', { value: Object.freeze({ " +
    "platform: 'windows', env: 'production', version: '0.3.3', bridge: Object.freeze({ url: " +
    `'http://127.0.0.1:${bridge.port}', token: '${bridge.token}' }) }), configurable: false });`;
  assert.ok(scripts(log).some((s) => s.includes(desktop)), desktopScript(log));
  const page = runScripts(log);
  assert.equal(JSON.stringify(page.__TEVARA_DESKTOP__), JSON.stringify({
    platform: 'windows', env: 'production', version: '0.3.3',
    bridge: { url: `http://127.0.0.1:${bridge.port}`, token: bridge.token },
  }));
  assert.ok(Object.isFrozen(page.__TEVARA_DESKTOP__));
  assert.equal(typeof page.__TEVARA__.invoke, 'function');
  const frame = runScripts(log, { top: false });
  assert.equal(frame.__TEVARA_DESKTOP__, undefined);
  assert.equal(frame.__TEVARA__, undefined);

  // The start page, served by the shell with its bytes and type.
  assert.equal(calls(log, 'Navigate')[0].uri, START_PAGE);
  const served = events(log, 'WebResourceRequested').find((e) => e.uri === START_PAGE);
  assert.equal(served.intercepted, true);
  assert.equal(served.response.status, 200);
  assert.deepEqual(served.response.headers.find(([n]) => n.toLowerCase() === 'content-type'),
                   ['Content-Type', 'text/html; charset=utf-8']);
  assert.deepEqual(Buffer.from(served.response.body_base64, 'base64'),
                   fs.readFileSync(path.join(root, 'ui/index.html')));
  // Release builds keep the developer tools closed.
  assert.deepEqual(calls(log, 'Settings.put_AreDevToolsEnabled').map((e) => e.value), [false]);
  // Closing the window ends the process and releases the controller.
  assert.equal(calls(log, 'Controller.Close').length, 1);
  // Runtime 109: the double has the interfaces of WebView2 1.0 only and
  // refuses every later one; the whole start went through all the same.
  for (const refused of calls(log, 'QueryInterface')) {
    t.diagnostic(`refused: ${refused.object} ${refused.interface}`);
  }
  // The page interface with its info, frozen, as on Linux.
  assert.equal(JSON.stringify(page.__TEVARA__.info), '{"default_server_host":"app.tevara.example"}',
               'window.__TEVARA__.info is missing on Windows');
  assert.ok(Object.isFrozen(page.__TEVARA__.info));
});

test('start commands through the message channel, and the ACL', async () => {
  resetSettings();
  const app = makeApp('commands');
  const local = 'http://tevara.localhost/index.html';
  const remote = 'https://shop.example.com/pos/sale';
  const state = commandMessage('get_start_state');
  const save = commandMessage('set_server_url', { url: 'HTTPS://Shop.Example.com:443/pos/' });
  const remoteSave = commandMessage('set_server_url', { url: 'https://evil.example' });
  const remoteMark = commandMessage('mark_opened');
  const jsonPrint = commandMessage('print_receipt', { pixels: [1, 2, 3, 4] },
                                   { 'x-width': '1', 'x-height': '1' });
  const after = commandMessage('get_server_url');
  const result = await runShell(app, () => [
    { message: state, source: local },
    { wait_posts: 1 },
    { message: save, source: local },
    { wait_posts: 2 },
    { message: jsonPrint, source: local },
    { message: after, source: local },
    { wait_posts: 4 },
    // The window goes over to the saved server, whose pages may not call.
    { navigate: remote, user_gesture: false },
    { message: remoteSave, source: remote },
    { message: remoteMark, source: remote },
    { wait_posts: 6 },
    { close: true },
  ]);
  assert.equal(result.status, 0, result.stderr);
  const got = replies(result.log);
  assert.equal(got.get(state.id).ok, true);
  assert.equal(got.get(state.id).value.server_url, 'https://app.tevara.example');
  assert.deepEqual(got.get(save.id), { tevara: 1, id: save.id, ok: true,
                                       value: 'https://shop.example.com/pos' });
  for (const [message, name] of [[remoteSave, 'set_server_url'], [remoteMark, 'mark_opened']]) {
    assert.deepEqual(got.get(message.id), { tevara: 1, id: message.id, ok: false,
                                            error: `Command ${name} not allowed by ACL` });
  }
  assert.deepEqual(got.get(jsonPrint.id), { tevara: 1, id: jsonPrint.id, ok: false,
                                            error: 'bad_request' });
  assert.equal(got.get(after.id).value, 'https://shop.example.com/pos');
  // The navigation policy followed the saved server without a restart.
  assert.equal(events(result.log, 'NavigationStarting').find((e) => e.uri === remote).cancelled,
               false);
  // The saved file, exactly; the refused calls changed nothing.
  assert.equal(fs.readFileSync(configFile, 'utf8'),
               '{\n  "server_url": "https://shop.example.com/pos",\n  "opened_once": false\n}');
});

// The command lines of the rundll32 processes the shell started, from Wine's
// process trace.
function openerCommandLines(stderr) {
  const out = [];
  for (const line of stderr.split('\n')) {
    const m = /CreateProcessInternalW app L"([^"]*rundll32\.exe)" cmdline L"(.*)"$/.exec(line);
    if (m) out.push(JSON.parse(`"${m[2]}"`));
  }
  return out;
}

test('navigation verdicts: allowed, refused and elsewhere through the opener', async () => {
  resetSettings();
  const app = makeApp('navigation');
  // The end of the opener's chain (Wine's winebrowser) records instead of
  // starting a browser.
  const opened = path.join(app, 'opened.txt');
  const recorder = path.join(app, 'browser.sh');
  fs.writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$@" >> '${opened}'\n`, { mode: 0o755 });
  execFileSync('bash', [process.env.TEVARA_WINE_RUN, 'reg', 'add', 'HKCU\\Software\\Wine\\WineBrowser',
                        '/v', 'Browsers', '/t', 'REG_SZ', '/d', recorder, '/f'], { stdio: 'ignore' });
  const cases = [
    // [address, user gesture, allowed, opened elsewhere]
    ['https://app.tevara.example/sale?x=1', true, true, false],
    ['about:blank', false, true, false],
    ['about:config', true, false, false],
    ['http://tevara.localhost/index.html', false, true, false],
    ['http://app.tevara.example/', true, false, true],
    ['https://shop.app.tevara.example/', true, false, true],
    ['https://other.example/a b?c=1', false, false, true],
    ['mailto:someone@example.com', true, false, false],
    ['file:///C:/windows/win.ini', true, false, false],
  ];
  const result = await runShell(app, () => [
    ...cases.map(([address, gesture]) => ({ navigate: address, user_gesture: gesture })),
    { wait: 1500 },
    { close: true },
  ], { extraEnv: { WINEDEBUG: '+process' } });
  assert.equal(result.status, 0);
  const verdicts = events(result.log, 'NavigationStarting').slice(1);  // after the start page
  assert.deepEqual(verdicts.map((e) => [e.uri, e.user_initiated, !e.cancelled]),
                   cases.map(([address, gesture, allowed]) => [address, gesture, allowed]));
  const elsewhere = cases.filter((c) => c[3]).map(([address]) => address);
  assert.deepEqual(openerCommandLines(result.stderr), elsewhere.map((address) =>
    `C:\\windows\\system32\\rundll32.exe url.dll,FileProtocolHandler ${
      address.includes(' ') ? `"${address}"` : address}`));
  for (let i = 0; i < 50 && (!fs.existsSync(opened) ||
       fs.readFileSync(opened, 'utf8').trim().split('\n').length < elsewhere.length); i++) {
    await sleep(100);
  }
  assert.deepEqual(fs.readFileSync(opened, 'utf8').trim().split('\n').sort(),
                   elsewhere.map((a) => a.replace(' ', '%20')).sort());
});

test('window state: close writes it; maximized, minimized, closed comes back maximized', async () => {
  resetSettings();
  const app = makeApp('state');
  const first = await runShell(app, () => [
    { window: 'maximize' }, { window: 'minimize' }, { describe: 'minimized' }, { close: true },
  ]);
  assert.equal(first.status, 0);
  const minimized = events(first.log, 'describe')[0].window;
  assert.equal(minimized.minimized, true);
  const saved = JSON.parse(fs.readFileSync(stateFile, 'utf8'));
  assert.ok(saved.main, fs.readFileSync(stateFile, 'utf8'));
  const second = await runShell(app, () => [
    { describe: 'restored' }, { mark: 'restored' }, { wait: 300 }, { close: true },
  ], { onMark: async () => screenshot('engine-double-restored-maximized') });
  assert.equal(second.status, 0);
  const restored = events(second.log, 'describe')[0].window;
  assert.equal(restored.maximized, true, JSON.stringify(saved));
  assert.equal(restored.minimized, false);
});

test('a second start hands over: the first window is restored and focused', async () => {
  resetSettings();
  const app = makeApp('instance');
  let second;
  const first = startShell(app, (run) => [
    { window: 'minimize' }, { describe: 'before' }, { mark: 'minimized' },
    { wait_file: run.cue(1) }, { describe: 'after' }, { close: true },
  ], {
    onMark: async (_, run) => {
      const again = makeApp('instance-second');
      second = await runShell(again, () => [{ close: true }], { timeoutMs: 40000 });
      await sleep(500);
      run.go(1);
    },
  });
  const result = await first.done;
  assert.equal(result.status, 0);
  assert.equal(second.status, 0, second.stderr);
  // The second start never reached the engine.
  assert.deepEqual(second.log, []);
  const [before, after] = events(result.log, 'describe').map((e) => e.window);
  assert.equal(before.minimized, true);
  assert.equal(after.minimized, false);
  assert.equal(after.visible, true);
});

test('the bridge answers a Linux client: platform, origin and token, next free port', async () => {
  resetSettings();
  const app = makeApp('bridge');
  // Hold the first port of the range, when no one else does.
  const holder = net.createServer();
  await new Promise((resolve) => {
    holder.once('error', resolve);
    holder.listen(17891, '127.0.0.1', resolve);
  });
  let checked = null;
  const result = await runShell(app, (run) => [{ mark: 'up' }, { wait_file: run.cue(1) }, { close: true }], {
    onMark: async (_, run) => {
      try {
        const bridge = bridgeOf(run.log());
        const url = `http://127.0.0.1:${bridge.port}/status`;
        const good = await fetch(url, { headers: { Origin: 'https://app.tevara.example',
                                                     'x-tevara-token': bridge.token } });
        const noToken = await fetch(url, { headers: { Origin: 'https://app.tevara.example' } });
        const badOrigin = await fetch(url, { headers: { Origin: 'https://evil.example',
                                                        'x-tevara-token': bridge.token } });
        // The shell's port is its own: a second bind fails.
        const taken = await new Promise((resolve) => {
          const probe = net.createServer();
          probe.once('error', (e) => resolve(e.code));
          probe.listen(bridge.port, '127.0.0.1', () => probe.close(() => resolve('bound')));
        });
        checked = { bridge, status: good.status, body: await good.text(), noToken: noToken.status,
                    badOrigin: badOrigin.status, taken };
      } finally {
        run.go(1);
      }
    },
  });
  holder.close();
  assert.equal(result.status, 0);
  assert.ok(checked.bridge.port > 17891 && checked.bridge.port <= 17899, `port ${checked.bridge.port}`);
  assert.equal(checked.status, 200);
  assert.equal(checked.body, '{"ok":true,"app":"tevara-desktop","version":"0.3.3","platform":"windows"}');
  assert.equal(checked.noToken, 403);
  assert.equal(checked.badOrigin, 403);
  assert.equal(checked.taken, 'EADDRINUSE');
});
