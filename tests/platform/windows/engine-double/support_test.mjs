// What the Windows shell leaves for the shop's support, under Wine: the log
// in %LOCALAPPDATA%\app.tevara.desktop\logs with a line for each event and
// never the run's token; a crash (an access violation in the engine's code,
// in the shell's process) that writes a minidump and its line; the next
// start, which says so and offers the report in the support view, whose
// support file and copy of the report are saved where the user types in
// the Save dialog; and the support view in the real window (the double in
// engine mode, a headless Chromium behind it), reached by its key.
//
// Environment (set by CMake): as harness.mjs, TEVARA_DIALOG_READER and
// TEVARA_CHROMIUM.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import {
  makeApp, resetSettings, runShell, startShell, calls, events, commandMessage, replies, roamingFolder,
  localFolder, windowsUser, winPath, readDialog, screenshot, waitFor, areaOf, keys, sleep,
  notice,
} from './harness.mjs';
import { startChromium } from './chromium.mjs';

const START_PAGE = 'http://tevara.localhost/index.html';
const SHOP = 'https://shop.example.com';
const ACCENT = '#7f40fe';
const logsFolder = path.join(localFolder, 'logs');
const logFile = path.join(logsFolder, 'tevara.log');
const crashesFolder = path.join(logsFolder, 'crashes');
const windowsLocal = `C:\\users\\${windowsUser}\\AppData\\Local\\app.tevara.desktop\\logs`;

const readLog = () => (fs.existsSync(logFile) ? fs.readFileSync(logFile, 'utf8') : '');
const tokenOf = (log) => calls(log, 'AddScriptToExecuteOnDocumentCreated')
  .map((e) => /token: '([0-9a-f]{32})'/.exec(e.script)).find(Boolean)[1];

function writeSettings(config) {
  fs.mkdirSync(roamingFolder, { recursive: true });
  fs.writeFileSync(path.join(roamingFolder, 'config.json'), JSON.stringify(config));
}

// A request to the bridge from a program of the machine's own.
function ask(port, headers) {
  return new Promise((resolve) => {
    const req = http.request({ host: '127.0.0.1', port, path: '/printers', headers }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
    });
    req.on('error', () => resolve(0));
    req.end();
  });
}

let crashReport = null;
let firstToken = null;

test('the log has the run\'s events, never its token, and a crash leaves a minidump and its line', async () => {
  resetSettings();
  fs.rmSync(logsFolder, { recursive: true, force: true });
  writeSettings({ server_url: SHOP, opened_once: true });
  let answers = null;
  const result = await runShell(makeApp('support-crash'), (run) => [
    // The start page's own navigation to another site, without a click.
    notice('https://another.example/offer?ref=1', 'http://tevara.localhost'),
    { navigate: 'https://another.example/offer?ref=1', user_gesture: false },
    { mark: 'bridge' },
    { wait_file: run.cue(1) },
    { crash: true },
  ], {
    onMark: async (_, run) => {
      const port = Number(/listening on 127\.0\.0\.1:(\d+)/.exec(readLog())[1]);
      answers = [
        await ask(port, { Host: `127.0.0.1:${port}`, Origin: 'https://evil.example' }),
        await ask(port, { Host: `127.0.0.1:${port}`, Origin: SHOP }),
      ];
      run.go(1);
    },
  });
  assert.notEqual(result.status, 0, 'the shell crashed');
  assert.deepEqual(answers, [403, 403]);
  assert.equal(events(result.log, 'crash').length, 1);
  firstToken = tokenOf(result.log);

  const log = readLog();
  for (const line of [
    /Z start: Tevara Desktop \d+\.\d+\.\d+ \(windows\), process \d+\r$/m,
    /Z checks: runtime ok \(fixed runtime 109\.0\.1518\.78\)\r$/m,
    /Z checks: clock ok /m,
    /Z checks: roots /m,
    /Z settings: the server is https:\/\/shop\.example\.com, chosen on this computer \(C:\\users\\.*\\AppData\\Roaming\\app\.tevara\.desktop\\config\.json\)\r$/m,
    /Z bridge: listening on 127\.0\.0\.1:\d+\r$/m,
    /Z window: the window's navigation to https:\/\/another\.example\/offer refused: another site's, and not a user's click\r$/m,
    /Z bridge: 403 forbidden GET \/printers: refused by the origin check, the Origin "https:\/\/evil\.example" is not the chosen server's, https:\/\/shop\.example\.com\r$/m,
    /Z bridge: 403 forbidden GET \/printers: refused by the token check, no x-tevara-token\r$/m,
    /Z crash: exception 0xC0000005 at [0-9A-Fa-fx]+; crash report crash-\d{8}-\d{6}-\d+\.dmp\r\n$/,
  ]) {
    assert.match(log, line);
  }
  assert.ok(!log.includes(firstToken), 'the token in the log');
  assert.ok(!log.includes('ref=1'), 'a refused address\'s query in the log');

  const reports = fs.readdirSync(crashesFolder);
  assert.equal(reports.length, 1, reports.join(' '));
  crashReport = reports[0];
  assert.ok(log.includes(`crash report ${crashReport}`), log);
  const dump = fs.readFileSync(path.join(crashesFolder, crashReport));
  assert.equal(dump.subarray(0, 4).toString(), 'MDMP');
  assert.ok(dump.length > 1000, `${dump.length} bytes`);
});

test('the next start says so, and the support view saves its file and the crash report', async () => {
  assert.ok(crashReport, 'the crash test ran first');
  const support = commandMessage('get_support_state');
  const save = commandMessage('save_support_file');
  const saveReport = commandMessage('save_support_file', { crash: crashReport });
  const notAReport = commandMessage('save_support_file', { crash: '..\\..\\config.json' });
  const app = makeApp('support-next');
  const supportFile = path.join(app, 'support.txt');
  const reportCopy = path.join(app, 'report.dmp');
  const dialogs = {};
  const result = await runShell(app, () => [
    { message: support, source: START_PAGE },
    { wait_posts: 1 },
    { message: save, source: START_PAGE },
    { mark: 'save' },
    { wait_posts: 2, timeout: 60000 },
    { message: saveReport, source: START_PAGE },
    { mark: 'save-report' },
    { wait_posts: 3, timeout: 60000 },
    { message: notAReport, source: START_PAGE },
    { wait_posts: 4 },
    { close: true },
  ], {
    timeoutMs: 180000,
    onMark: async (name) => {
      dialogs[name] = name === 'save'
        ? await readDialog(40, 'engine-double-support-save', { caption: 'حفظ ملف الدعم', fileName: winPath(supportFile) })
        : await readDialog(40, null, { caption: 'حفظ تقرير العطل', fileName: winPath(reportCopy) });
    },
  });
  assert.equal(result.status, 0, result.stderr);
  assert.notEqual(dialogs.save, null, 'the Save dialog of the support file');
  assert.notEqual(dialogs['save-report'], null, 'the Save dialog of the crash report');
  const got = replies(result.log);
  const state = got.get(support.id).value;
  assert.equal(state.platform, 'windows');
  assert.deepEqual(state.last_run.ended_normally, false);
  assert.match(state.last_run.started, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  assert.deepEqual(state.crash_reports.map((r) => r.name), [crashReport]);
  assert.match(state.crash_handling, /minidump/);
  assert.deepEqual(state.checks.map((c) => [c.name, c.outcome]).slice(0, 2), [['runtime', 'ok'], ['clock', 'ok']]);
  assert.equal(typeof state.bridge.port, 'number');
  assert.equal(state.server.url, SHOP);
  assert.equal(state.log.file, `${windowsLocal}\\tevara.log`);
  assert.ok(state.log.lines.some((l) => l.includes('crash: exception 0xC0000005')), state.log.lines.join('\n'));
  assert.match(readLog(), new RegExp(`Z start: the last run, started ${state.last_run.started.replace(/\./g, '\\.')}, did not end normally; its crash report: C:\\\\users\\\\.*\\\\crashes\\\\${crashReport.replace(/\./g, '\\.')}\\r$`, 'm'));

  assert.deepEqual(got.get(save.id).value, { saved: winPath(supportFile) });
  const text = fs.readFileSync(supportFile, 'utf8');
  assert.ok(text.startsWith('Tevara Desktop support file, written '), text.slice(0, 80));
  const facts = JSON.parse(text.slice(text.indexOf('{'), text.indexOf('\n\n---- the log')));
  assert.deepEqual(facts.crash_reports.map((r) => r.name), [crashReport]);
  assert.equal(facts.last_run.ended_normally, false);
  assert.ok(text.includes('crash: exception 0xC0000005'), 'the log in the file');
  for (const token of [firstToken, tokenOf(result.log)]) assert.ok(!text.includes(token), 'a token in the file');

  assert.deepEqual(got.get(saveReport.id).value, { saved: winPath(reportCopy) });
  assert.deepEqual(fs.readFileSync(reportCopy), fs.readFileSync(path.join(crashesFolder, crashReport)));
  // Only a report of the list, never a path.
  assert.deepEqual([got.get(notAReport.id).ok, got.get(notAReport.id).error], [false, 'no_such_report']);
  assert.match(readLog(), /Z start: the shell ended normally \(status 0\)\r\n$/);
});

test('the support view in the real window, by its key, lists the crash report', async () => {
  assert.ok(crashReport, 'the crash test ran first');
  resetSettings();
  // A server that cannot be reached: the start page stays on its connect view.
  writeSettings({ server_url: 'http://localhost:9', opened_once: false });
  const chromium = await startChromium();
  const app = makeApp('support-window');
  const run = startShell(app, () => [chromium.line], { timeoutMs: 180000 });
  let ended = false;
  run.done.finally(() => (ended = true)).catch(() => {});
  try {
    await waitFor('the connect view\'s sentence', () => areaOf('#b42318').count > 30);
    screenshot('support-1-connect');
    keys('ctrl+shift+F1');
    await waitFor('the support view', () => areaOf(ACCENT).count > 6000);
    await sleep(1500);
    screenshot('support-2-view');
    // Its save button has the focus: Return, the Save dialog, the file.
    const file = path.join(app, 'support-window.txt');
    const dialog = readDialog(40, 'support-3-save', { caption: 'حفظ ملف الدعم', fileName: winPath(file) });
    keys('Return');
    assert.notEqual(await dialog, null, 'the Save dialog');
    await waitFor('the support file', () => fs.existsSync(file) && fs.readFileSync(file, 'utf8').includes('---- the log'));
    const text = fs.readFileSync(file, 'utf8');
    assert.ok(text.includes(`"name": "${crashReport}"`), 'the crash report among the facts');
    assert.ok(!text.includes(tokenOf(run.log())), 'the token in the file');
    await sleep(1000);
    screenshot('support-4-saved');
    keys('alt+F4');
    const result = await run.done;
    assert.equal(result.status, 0, result.stderr);
  } finally {
    if (!ended) run.done.catch(() => {});
    await chromium.stop();
  }
});
