// The Windows shell under Wine where its start goes wrong: settings that
// cannot be read, the machine's preset server in %ProgramData%, and a
// navigation of the server that fails for want of the network, which brings
// the window back to the start page. The real tevara-desktop.exe and
// WebView2Loader.dll, with the scripted runtime double.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  makeApp, resetSettings, runShell, calls, events, commandMessage, replies, prefix, roamingFolder,
  windowsUser, notice,
} from './harness.mjs';

const START_PAGE = 'http://tevara.localhost/index.html';
const configFile = path.join(roamingFolder, 'config.json');
const presetFolder = path.join(prefix, 'drive_c/ProgramData/app.tevara.desktop');
const presetFile = path.join(presetFolder, 'config.json');

function writePreset(text) {
  fs.mkdirSync(presetFolder, { recursive: true });
  fs.writeFileSync(presetFile, text);
}

function writeSettings(text) {
  fs.mkdirSync(roamingFolder, { recursive: true });
  fs.writeFileSync(configFile, text);
}

test('a damaged config.json says so, stays as it is, and the ProgramData preset is the server', async (t) => {
  t.after(() => fs.rmSync(presetFolder, { recursive: true, force: true }));
  resetSettings();
  writePreset('{"server_url": "POS.Shop.Example/till/"}');
  const damaged = '{\r\n  "server_url": "https://mine.example",\r\n  "opened_once": true,\r\n}';
  writeSettings(damaged);

  const state = commandMessage('get_start_state');
  const mark = commandMessage('mark_opened');
  const result = await runShell(makeApp('settings-unreadable'), () => [
    { message: state, source: START_PAGE },
    { message: mark, source: START_PAGE },
    { wait_posts: 2 },
    // The policy allows the preset's server from the start.
    notice('https://pos.shop.example/till/sale', 'http://tevara.localhost'),
    { navigate: 'https://pos.shop.example/till/sale', user_gesture: false },
    { close: true },
  ]);
  assert.equal(result.status, 0, result.stderr);
  const got = replies(result.log);
  assert.deepEqual(got.get(state.id).value, {
    server_url: 'https://pos.shop.example/till', custom: false, opened_once: false,
    settings_unreadable: true, settings_scope: 'user',
    settings_file: `C:\\users\\${windowsUser}\\AppData\\Roaming\\app.tevara.desktop\\config.json`,
  });
  assert.equal(got.get(mark.id).ok, true);
  assert.equal(fs.readFileSync(configFile, 'utf8'), damaged, 'the damaged file was written over');
  assert.equal(fs.existsSync(configFile + '.unreadable'), false);
  const navigation = events(result.log, 'NavigationStarting')
    .find((e) => e.uri === 'https://pos.shop.example/till/sale');
  assert.equal(navigation.cancelled, false);

  // A choice of the user's replaces the file and keeps its bytes beside it;
  // a file of the user's own wins over the preset.
  const save = commandMessage('set_server_url', { url: 'mine.example' });
  const after = commandMessage('get_start_state');
  const second = await runShell(makeApp('settings-saved'), () => [
    { message: save, source: START_PAGE },
    { wait_posts: 1 },
    { message: after, source: START_PAGE },
    { wait_posts: 2 },
    { close: true },
  ]);
  assert.equal(second.status, 0, second.stderr);
  const saved = replies(second.log);
  assert.equal(saved.get(save.id).value, 'https://mine.example');
  assert.deepEqual(saved.get(after.id).value,
                   { server_url: 'https://mine.example', custom: true, opened_once: false });
  assert.equal(fs.readFileSync(configFile + '.unreadable', 'utf8'), damaged);
});

test('a failed navigation of the server comes back to the start page', async () => {
  const START = 'http://tevara.localhost';
  resetSettings();
  writeSettings('{\n  "server_url": "https://shop.example.com",\n  "opened_once": true\n}');
  const back = `${START_PAGE}?sent_back=1`;
  const result = await runShell(makeApp('sent-back'), () => [
    // Cancellations and other addresses are not sent back.
    notice('https://shop.example.com/', START),
    { navigate: 'https://shop.example.com/', fail: 14 },  // OPERATION_CANCELED
    notice('about:blank', START),
    { navigate: 'about:blank', fail: 12 },
    { wait: 300 },
    { mark: 'before' },
    // The server cannot be reached, and no saved copy answers.
    notice('https://shop.example.com/sale', START),
    { navigate: 'https://shop.example.com/sale', fail: 12 },  // CANNOT_CONNECT
    { wait: 500 },
    // The server went away mid-session.
    notice('https://shop.example.com/next', 'https://shop.example.com'),
    { navigate: 'https://shop.example.com/next', fail: 11 },  // DISCONNECTED
    { wait: 500 },
    { close: true },
  ]);
  assert.equal(result.status, 0, result.stderr);
  const log = result.log;
  const mark = log.findIndex((e) => e.event === 'mark' && e.name === 'before');
  const navigated = (from, to) => log.slice(from, to).filter((e) => e.call === 'Navigate').map((e) => e.uri);
  assert.deepEqual(navigated(0, mark), [START_PAGE], 'a cancellation or another address was sent back');
  assert.deepEqual(navigated(mark), [back, back]);
  assert.equal(events(log, 'NavigationCompleted').length, 4);
  // The start page is served again, as it is.
  const served = events(log, 'WebResourceRequested').filter((e) => e.uri === back);
  assert.equal(served.length, 2);
  for (const answer of served) assert.equal(answer.response.status, 200);
});

// The developer build (TEVARA_DEVELOPER_BUILD) opens the engine's developer
// tools, writes the pages' console messages, as the DevTools protocol
// reports them, to stderr, and reloads the page on F5 as its own navigation;
// the default build does none of it, and has the engine's keys off.
test('the developer build: developer tools on, and the console on stderr', async () => {
  const consoleCall = {
    devtools_event: 'Runtime.consoleAPICalled',
    params: {
      type: 'log',
      args: [{ type: 'string', value: 'page says hello' }, { type: 'number', value: 42 }],
      stackTrace: { callFrames: [{ url: 'https://shop.example.com/pos', lineNumber: 6 }] },
    },
  };
  const line = 'console: https://shop.example.com/pos:7: page says hello 42';
  for (const developer of [true, false]) {
    resetSettings();
    const app = makeApp(developer ? 'developer' : 'default-tools');
    if (developer) fs.copyFileSync(process.env.TEVARA_DEVELOPER_EXE, path.join(app, 'tevara-desktop.exe'));
    const result = await runShell(app, () => [consoleCall, { key: 'F5' }, { wait: 300 }, { close: true }]);
    assert.equal(result.status, 0, result.stderr);
    const tools = calls(result.log, 'Settings.put_AreDevToolsEnabled').map((e) => e.value);
    const [key] = events(result.log, 'AcceleratorKeyPressed');
    const reloads = events(result.log, 'NavigationStarting').slice(1);
    if (developer) {
      assert.deepEqual(tools, [true]);
      assert.deepEqual(calls(result.log, 'CallDevToolsProtocolMethod').map((e) => e.method), ['Runtime.enable']);
      assert.ok(result.stderr.split(/\r?\n/).includes(line), result.stderr);
      assert.deepEqual([key.handled, key.engine_reload, calls(result.log, 'Reload').length], [true, false, 1]);
      assert.deepEqual(reloads.map((e) => [e.uri, e.cancelled]), [[START_PAGE, false]]);
    } else {
      assert.deepEqual(tools, [false]);
      assert.deepEqual(calls(result.log, 'GetDevToolsProtocolEventReceiver'), []);
      assert.ok(!result.stderr.includes('page says hello'), result.stderr);
      assert.deepEqual(calls(result.log, 'Settings.put_AreBrowserAcceleratorKeysEnabled').map((e) => e.value),
                       [false]);
      assert.deepEqual([key.handled, key.engine_reload, reloads], [false, false, []]);
    }
  }
});
