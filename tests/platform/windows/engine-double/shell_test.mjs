// The Windows shell end to end under Wine: the real tevara-desktop.exe and
// the real WebView2Loader.dll, with the scripted runtime double in the
// application's "webview2-fixed" folder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import vm from 'node:vm';
import {
  root, makeApp, resetSettings, runShell, startShell, calls, events, commandMessage, replies,
  roamingFolder, windowsUser, userFolder, screenshot, sleep, winPath, readDialog, recordBrowser, openerRuns,
  notice,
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

// Runs the recorded document-created scripts in a stand-in document, in
// order (all of them, or `only` these): WebView2 runs them in every document
// of every frame; `origin` is the document's own (window.origin, which
// about:blank and srcdoc inherit).
function runScripts(log, { top = true, origin = 'http://tevara.localhost', only = scripts(log) } = {}) {
  const listeners = [];
  const window = {
    chrome: { webview: { postMessage() {}, addEventListener() {} } },
    fetch: () => Promise.reject(new Error('no network')),
    origin,
    location: { href: `${origin}/index.html` },
    addEventListener: (type) => listeners.push(type),
    listeners,
  };
  window.window = window;
  window.top = top ? window : {};
  const page = vm.createContext(window);
  for (const script of only) vm.runInContext(script, page);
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
  // The shop's top-level document gets them too; a frame, a stranger's
  // document (a local program on a loopback port included) and an inherited
  // opaque origin get nothing.
  assert.equal(typeof runScripts(log, { origin: 'https://app.tevara.example' }).__TEVARA_DESKTOP__,
               'object');
  // The support key listens in the shop's documents; the start page has its own.
  assert.deepEqual(runScripts(log, { origin: 'https://app.tevara.example' }).listeners, ['keydown']);
  assert.deepEqual(page.listeners, []);
  for (const document of [{ top: false }, { top: false, origin: 'https://app.tevara.example' },
                          { origin: 'https://ads.example' }, { origin: 'http://tevara.localhost:8080' },
                          { origin: 'http://127.0.0.1:8080' }, { origin: 'null' }]) {
    const other = runScripts(log, document);
    assert.equal(other.__TEVARA_DESKTOP__, undefined, JSON.stringify(document));
    assert.equal(other.__TEVARA__, undefined, JSON.stringify(document));
  }

  // The engine's UI: a frame's document and a stranger's have the shell's
  // print(), which shows nothing; the start page's top-level one keeps the
  // engine's. The engine's offers for forms and its own keys are off.
  assert.equal(typeof runScripts(log, { origin: 'https://ads.example' }).print, 'function');
  assert.equal(typeof runScripts(log, { top: false }).print, 'function');
  assert.equal(runScripts(log).print, undefined);
  for (const setting of ['IsGeneralAutofillEnabled', 'IsPasswordAutosaveEnabled',
                         'AreBrowserAcceleratorKeysEnabled']) {
    assert.deepEqual(calls(log, `Settings.put_${setting}`).map((e) => e.value), [false], setting);
  }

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
  // Runtime 109: the double refuses every later interface but the core web
  // view's 2 to 4 (DownloadStarting); the whole start went through all the same.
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
    notice(remote, 'http://tevara.localhost'),
    { navigate: remote, user_gesture: false },
    { wait_document: remote },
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
  // The navigation policy followed the saved server without a restart, and
  // so did the page scripts: the first document of the saved server was
  // created with the scripts built for its origin (the double runs a script
  // only in documents created after its registration completed, 200 ms
  // after the call), which give it the desktop object and the page interface.
  const { log } = result;
  const added = calls(log, 'AddScriptToExecuteOnDocumentCreated');
  // (the page interface, the desktop object, the engine's UI and the notices)
  assert.equal(added.length, 8);
  assert.ok(added.slice(0, 4).every((e) => !e.script.includes('https://shop.example.com')));
  assert.ok(added.slice(4).every((e) => e.script.includes('https://shop.example.com')));
  const documents = events(log, 'document_created').filter((e) => e.uri === remote);
  assert.deepEqual(documents.map((e) => e.scripts), [added.slice(4).map((e) => e.id)],
                   'the saved server\'s first document and the scripts in force for it');
  const inForce = added.filter((e) => documents[0].scripts.includes(e.id)).map((e) => e.script);
  const shopPage = runScripts(log, { origin: 'https://shop.example.com', only: inForce });
  assert.equal(shopPage.__TEVARA_DESKTOP__?.bridge?.token, bridgeOf(log).token,
               'the first page of the saved server has the desktop object');
  assert.equal(typeof shopPage.__TEVARA__.invoke, 'function');
  // How: the old scripts removed, the new ones added, and the navigation to
  // the saved server held (cancelled) until the engine had registered them,
  // then started again by the shell.
  assert.deepEqual(calls(log, 'RemoveScriptToExecuteOnDocumentCreated').map((e) => e.id),
                   added.slice(0, 4).map((e) => e.id));
  assert.deepEqual(events(log, 'NavigationStarting').filter((e) => e.uri === remote)
    .map((e) => e.cancelled), [true, false]);
  const registered = (id) => log.findIndex((e) => e.event === 'script_registration' && e.id === id);
  const startedAgain = log.findIndex((e) => e.call === 'Navigate' && e.uri === remote);
  for (const { id } of added.slice(4)) {
    assert.ok(registered(id) !== -1 && registered(id) < startedAgain, `script ${id} after the navigation`);
  }
  // The saved file, exactly; the refused calls changed nothing.
  assert.equal(fs.readFileSync(configFile, 'utf8'),
               '{\n  "server_url": "https://shop.example.com/pos",\n  "opened_once": false\n}');
});

test('navigation verdicts: allowed, refused and elsewhere through the opener', async () => {
  resetSettings();
  const app = makeApp('navigation');
  const opened = recordBrowser(app);
  const start = 'http://tevara.localhost';
  const cases = [
    // [address, user gesture, allowed, opened elsewhere, announced by the start page]
    ['https://app.tevara.example/sale?x=1', true, true, false, true],
    ['about:blank', false, true, false, true],
    ['about:config', true, false, false, true],
    ['http://tevara.localhost/index.html', false, true, false, true],
    // The asset host in any other form is nobody's: refused, nothing opens.
    ['http://x@tevara.localhost/', true, false, false, true],
    ['http://tevara.localhost:8080/', true, false, false, true],
    ['https://tevara.localhost/', true, false, false, true],
    ['http://app.tevara.example/', true, false, true, true],
    ['https://shop.app.tevara.example/', true, false, true, true],
    // The default browser only on a gesture.
    ['https://other.example/a b?c=1', false, false, false, true],
    ['mailto:someone@example.com', true, false, false, true],
    ['file:///C:/windows/win.ini', true, false, false, true],
    // A navigation that no document of the window announced is a stranger's
    // (a frame of another origin): refused, to the server too, and nothing
    // opens, clicked or not.
    ['https://app.tevara.example/?void_sale=1&from=ad', true, false, false, false],
    ['https://app.tevara.example/', false, false, false, false],
    ['https://other.example/clicked-ad', true, false, false, false],
  ];
  // A script that takes the window elsewhere again and again: without a
  // gesture nothing opens; flagged navigations 100 ms apart open once.
  const flood = [];
  for (let i = 0; i < 10; i++) {
    const address = `https://flood.example/${i}`;
    flood.push(notice(address, start), { navigate: address, user_gesture: false }, { wait: 100 });
  }
  for (let i = 0; i < 5; i++) {
    const address = `https://burst.example/${i}`;
    flood.push(notice(address, start), { navigate: address, user_gesture: true }, { wait: 100 });
  }
  const result = await runShell(app, () => [
    // One gesture each: 1.1 s apart, past the gate's spacing.
    ...cases.flatMap(([address, gesture, , , announced]) => [
      ...(announced ? [notice(address, start)] : []), { navigate: address, user_gesture: gesture }, { wait: 1100 },
    ]),
    ...flood,
    { wait: 1500 },
    { close: true },
  ], { extraEnv: { WINEDEBUG: '+process' }, timeoutMs: 90000 });
  assert.equal(result.status, 0);
  const verdicts = events(result.log, 'NavigationStarting').slice(1, 1 + cases.length);
  assert.deepEqual(verdicts.map((e) => [e.uri, e.user_initiated, !e.cancelled]),
                   cases.map(([address, gesture, allowed]) => [address, gesture, allowed]));
  assert.ok(events(result.log, 'NavigationStarting').slice(1 + cases.length).every((e) => e.cancelled));
  // The refused forms of the asset host never reached the network: every
  // request to that host was the shell's to answer, the notices included.
  for (const e of events(result.log, 'WebResourceRequested')) {
    if (/tevara\.localhost/.test(e.uri)) assert.equal(e.intercepted, true, e.uri);
  }
  const notices = events(result.log, 'WebResourceRequested').filter((e) => e.uri.endsWith('/__tevara__/navigating'));
  assert.ok(notices.length > 0 && notices.every((e) => e.response.status === 204), 'a notice was not taken');
  const elsewhere = [...cases.filter((c) => c[3]).map(([address]) => address),
                     'https://burst.example/0'];
  assert.deepEqual(openerRuns(result.stderr), elsewhere.map((address) =>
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

test('page-side rules: new windows, frames, script dialogs, downloads, the asset host', async () => {
  resetSettings();
  fs.mkdirSync(roamingFolder, { recursive: true });
  fs.writeFileSync(configFile, JSON.stringify({ server_url: 'https://shop.example', opened_once: true }));
  const app = makeApp('page-rules');
  recordBrowser(app);
  const downloads = `C:\\users\\${windowsUser}\\Downloads`;
  const frameCases = [
    // [address, loads]
    ['https://ads.example/frame', true],
    ['https://shop.example/frame', true],
    ['about:blank', true],
    ['http://tevara.localhost/index.html', true],
    ['http://tevara.localhost:8080/', false],
    ['http://x@tevara.localhost/', false],
    ['about:config', false],
    ['file:///C:/windows/win.ini', false],
  ];
  const unshown = [
    // A stranger's frame, and a frame of the start page's own origin.
    ['alert', 'https://ads.example/frame'], ['confirm', 'https://ads.example/frame'],
    ['prompt', 'https://ads.example/frame'], ['beforeunload', 'https://ads.example/frame'],
    ['alert', 'http://tevara.localhost/other.html'],
  ];
  let saved;
  const answered = {};
  const result = await runShell(app, (run) => {
    saved = path.join(run.dir, 'report.csv');
    return [
      // New windows: never an engine window; the opener on a gesture only.
      { new_window: 'https://help.example/', user_gesture: true },
      { wait: 1100 },
      { new_window: 'https://ads.example/popup', user_gesture: false },
      { new_window: 'http://tevara.localhost/index.html', user_gesture: true },
      { new_window: 'file:///C:/windows/win.ini', user_gesture: true },
      ...frameCases.map(([address]) => ({ frame_navigate: address })),
      // The asset host with user info or a port reaches the shell, which refuses it.
      { request: { url: 'http://x@tevara.localhost/index.html', context: 0 } },
      { request: { url: 'http://tevara.localhost:8080/index.html' } },
      { request: { method: 'POST', url: 'http://x:y@tevara.localhost/__tevara__/invoke/get_start_state',
                   headers: { Origin: 'http://tevara.localhost' } } },
      ...unshown.map(([kind, uri]) => ({ dialog: kind, uri, text: 'ad', default: 'x' })),
      // No download from the start page or a stranger.
      notice('http://tevara.localhost/index.html', 'http://tevara.localhost'),
      { download: 'http://tevara.localhost/index.html', suggested: `${downloads}\\index.html`, body: 'x' },
      { download: 'https://ads.example/invoice.exe', suggested: `${downloads}\\invoice.exe`, body: 'MZ' },
      notice('https://shop.example/sale', 'http://tevara.localhost'),
      { navigate: 'https://shop.example/sale', user_gesture: false },
      { mark: 'shop' },
      // The shop's own dialogs, shown by the shell.
      { dialog: 'alert', text: 'تم حفظ الفاتورة' },
      { dialog: 'confirm', text: 'حذف الصنف؟' },
      { dialog: 'prompt', text: 'الكمية', default: '3' },
      { dialog: 'beforeunload', text: '' },
      { download: 'https://ads.example/invoice.exe', suggested: `${downloads}\\invoice.exe`, body: 'MZ' },
      // The shop's own file, that no document of the shop asked for (a
      // stranger's frame fetching it), and a stranger's notice: nothing.
      { download: 'https://shop.example/export.csv', suggested: `${downloads}\\export.csv`, body: 'x' },
      notice('https://shop.example/export.csv', 'https://ads.example'),
      { download: 'https://shop.example/export.csv', suggested: `${downloads}\\export.csv`, body: 'x' },
      notice('https://shop.example/report.csv', 'https://shop.example'),
      { download: 'https://shop.example/report.csv', suggested: `${downloads}\\report.csv`, body: 'a,b\n' },
      notice('https://shop.example/again.csv', 'https://shop.example'),
      { download: 'https://shop.example/again.csv', suggested: `${downloads}\\again.csv`, body: 'c' },
      { close: true },
    ];
  }, {
    extraEnv: { WINEDEBUG: '+process' },
    timeoutMs: 120000,
    onMark: async () => {
      answered.alert = await readDialog(30, 'engine-double-shop-alert');
      answered.confirm = await readDialog(30, null, { button: 'cancel' });
      answered.prompt = await readDialog(30, 'engine-double-shop-prompt', { caption: 'تيفارا', fileName: '٥ قطع' });
      answered.leave = await readDialog(30, null, { button: 'yes' });
      answered.save = await readDialog(30, 'engine-double-save', { caption: 'حفظ الملف', fileName: winPath(saved) });
      answered.notSaved = await readDialog(30, null, { caption: 'حفظ الملف', button: 'cancel' });
    },
  });
  assert.equal(result.status, 0, result.stderr);
  const { log } = result;
  assert.deepEqual(calls(log, 'Settings.put_AreDefaultScriptDialogsEnabled').map((e) => e.value), [false]);

  assert.deepEqual(events(log, 'NewWindowRequested').map((e) => [e.uri, e.handled, e.engine_window]), [
    ['https://help.example/', true, false], ['https://ads.example/popup', true, false],
    ['http://tevara.localhost/index.html', true, false], ['file:///C:/windows/win.ini', true, false],
  ]);
  assert.deepEqual(openerRuns(result.stderr),
                   ['C:\\windows\\system32\\rundll32.exe url.dll,FileProtocolHandler https://help.example/']);

  assert.deepEqual(events(log, 'FrameNavigationStarting').map((e) => [e.uri, !e.cancelled]), frameCases);

  const refused = events(log, 'WebResourceRequested').filter((e) => /@|:8080/.test(e.uri));
  assert.deepEqual(refused.map((e) => [e.uri, e.intercepted, e.response?.status]), [
    ['http://x@tevara.localhost/index.html', true, 404],
    ['http://tevara.localhost:8080/index.html', true, 404],
    ['http://x:y@tevara.localhost/__tevara__/invoke/get_start_state', true, 404],
  ]);

  // Dialogs of frames: answered at once, nothing shown (alert dismissed,
  // confirm false, prompt null, the page may go).
  const dialogs = events(log, 'ScriptDialogOpening');
  assert.deepEqual(dialogs.slice(0, unshown.length).map((e) => [e.kind, e.uri, e.deferred, e.accepted, e.result_text]), [
    ['alert', 'https://ads.example/frame', false, true, null],
    ['confirm', 'https://ads.example/frame', false, false, null],
    ['prompt', 'https://ads.example/frame', false, false, null],
    ['beforeunload', 'https://ads.example/frame', false, true, null],
    ['alert', 'http://tevara.localhost/other.html', false, true, null],
  ]);
  // The shop's: shown by the shell with its caption, answered as the user did.
  assert.equal(answered.alert, 'تم حفظ الفاتورة');
  assert.equal(answered.confirm, 'حذف الصنف؟');
  assert.equal(answered.prompt, 'الكمية');
  assert.equal(answered.leave, 'هل تريد مغادرة هذه الصفحة؟\nقد لا تُحفظ التغييرات التي أجريتها.');
  assert.deepEqual(dialogs.slice(unshown.length).map((e) => [e.kind, e.uri, e.deferred, e.accepted, e.result_text]), [
    ['alert', 'https://shop.example/sale', true, true, null],
    ['confirm', 'https://shop.example/sale', true, false, null],
    ['prompt', 'https://shop.example/sale', true, true, '٥ قطع'],
    ['beforeunload', 'https://shop.example/sale', true, true, null],
  ]);

  // Downloads: only the shop's, only where the user picked.
  assert.notEqual(answered.save, null, 'no Save dialog');
  assert.deepEqual(events(log, 'DownloadStarting').map((e) => [e.uri, e.cancelled, e.written]), [
    ['http://tevara.localhost/index.html', true, false],
    ['https://ads.example/invoice.exe', true, false],
    ['https://ads.example/invoice.exe', true, false],
    ['https://shop.example/export.csv', true, false],
    ['https://shop.example/export.csv', true, false],
    ['https://shop.example/report.csv', false, true],
    ['https://shop.example/again.csv', true, false],
  ]);
  assert.ok(events(log, 'DownloadStarting').every((e) => e.handled));
  assert.equal(events(log, 'DownloadStarting')[5].path, winPath(saved));
  assert.equal(fs.readFileSync(saved, 'utf8'), 'a,b\n');
  const downloadsFolder = path.join(userFolder, 'Downloads');
  for (const name of ['invoice.exe', 'index.html', 'report.csv', 'again.csv', 'export.csv']) {
    assert.equal(fs.existsSync(path.join(downloadsFolder, name)), false, name);
  }
});
