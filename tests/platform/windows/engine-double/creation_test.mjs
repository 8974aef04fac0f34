// Building the web view under Wine with the runtime double: creation that
// never completes or fails ends with the shell's own dialog (what failed and
// its HRESULT) and status 101, never a silent hang; the same for the page
// scripts of a newly saved server, whose page then opens; and the Local Network
// Access permission of the 1.0 PermissionRequested event.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  makeApp, resetSettings, runShell, startShell, calls, events, roamingFolder, readDialog, commandMessage,
  notice,
} from './harness.mjs';

const cases = [
  { name: 'an environment that never completes', setup: { environment: 'never' },
    lines: ['لم يُنشئ المحرك بيئة WebView2 خلال 30 ثانية.', 'الرمز: 0x800705B4'] },
  { name: 'an environment that fails', setup: { environment: '0x80004005' },
    lines: ['تعذّر إنشاء بيئة WebView2.', 'الرمز: 0x80004005'] },
  { name: 'a controller that never completes', setup: { controller: 'never' },
    lines: ['لم يُنشئ المحرك عنصر العرض خلال 30 ثانية.', 'الرمز: 0x800705B4'] },
  { name: 'a controller that fails', setup: { controller: '0x80070005' },
    lines: ['تعذّر إنشاء عنصر العرض.', 'الرمز: 0x80070005'] },
  // The wait for the page scripts is bounded like the others; the late
  // answers of the engine find nothing of the wait left to write into.
  { name: 'script registration that never completes', setup: { scripts: 'never' },
    lines: ['لم يسجّل المحرك نصوص الصفحات خلال 30 ثانية.', 'الرمز: 0x800705B4'] },
  { name: 'script registration that fails', setup: { scripts: '0x8007000E' },
    lines: ['تعذّر تسجيل نصوص الصفحات في المحرك.', 'الرمز: 0x8007000E'] },
  // A runtime whose start fails through the loader's handler reaches the
  // shell as "file not found": the shipped runtime is damaged, no runtime is
  // missing (never the English text that sends the shop to install one).
  { name: 'a shipped runtime that cannot start', setup: { environment_completes: '0x80004005' },
    lines: ['محرك العرض المرفق مع تيفارا (المجلد webview2-fixed) ناقص أو تالف. أعد تثبيت تيفارا.',
            'الرمز: 0x80070002'],
    folder: true },
  // Without the folder beside it, the fixed-runtime build's own runtime is
  // missing: the start-up probe (which needs the folder) did not run.
  { name: 'a shipped runtime folder that is gone', setup: {}, app: { fixed: false },
    lines: ['محرك العرض المرفق مع تيفارا (المجلد webview2-fixed) ناقص أو تالف. أعد تثبيت تيفارا.'],
    code: true, folder: true },
  { name: 'a missing WebView2Loader.dll', setup: {}, app: { fixed: false, loader: false },
    lines: ['الملف WebView2Loader.dll غير موجود بجانب تيفارا أو تالف. أعد تثبيت تيفارا.',
            'الرمز: 0x8007007E'] },
];

for (const c of cases) {
  test(`${c.name}: the shell says so with its HRESULT and ends with 101`, async () => {
    resetSettings();
    const app = makeApp('creation', { fixed: c.app?.fixed ?? true });
    if (c.app?.loader === false) fs.rmSync(path.join(app, 'WebView2Loader.dll'));
    const run = startShell(app, () => [c.setup], { timeoutMs: 120000 });
    const shot = `creation-${c.name.replace(/\W+/g, '-')}`;
    const text = (await readDialog(90, shot)) || null;
    const result = await run.done;
    assert.ok(text, `no dialog; the shell ended with ${result.status}: ${result.stderr}`);
    assert.equal(text.split('\n')[0], 'تعذّر تشغيل محرك العرض في تيفارا.');
    const lines = text.split('\n');
    for (const line of c.lines) assert.ok(lines.includes(line), text);
    if (c.code) assert.ok(lines.some((l) => /^الرمز: 0x[0-9A-F]{8}$/.test(l)), text);
    if (c.folder) {
      assert.ok(lines.includes(`المجلد: Z:${app.replace(/\//g, '\\')}\\webview2-fixed`), text);
    }
    assert.ok(!text.includes('Runtime was not found'), text);
    assert.equal(result.status, 101, result.stderr);
    assert.match(result.stderr, /Failed to setup app: .*(0x[0-9A-Fa-f]{8}|HRESULT|within 30 s)/);
  });
}

// The scripts of a newly saved server (the registrations from the fifth on:
// the page interface, the desktop object, the engine's UI and the notices)
// fail or never complete: the held navigation waits no longer than the
// first scripts could, the shell says why, and the server's page opens
// (without the desktop object, which the engine would not take).
const refreshCases = [
  { setup: { scripts: '0x8007000E', scripts_from: 5 },
    lines: ['تعذّر تسجيل نصوص الصفحات في المحرك.', 'الرمز: 0x8007000E'] },
  { setup: { scripts: 'never', scripts_from: 5 },
    lines: ['لم يسجّل المحرك نصوص الصفحات خلال 30 ثانية.', 'الرمز: 0x800705B4'] },
];
for (const c of refreshCases) {
  test(`the scripts of a saved server: ${c.setup.scripts}, said, and the server opens`, async () => {
    resetSettings();
    const start = 'http://tevara.localhost/index.html';
    const server = 'https://shop.example.com/';
    const save = commandMessage('set_server_url', { url: server });
    const run = startShell(makeApp('refresh'), () => [
      c.setup,
      { message: save, source: start },
      { wait_posts: 1 },
      notice(server, 'http://tevara.localhost'),
      { navigate: server, user_gesture: false },
      { wait_document: server, timeout: 60000 },
      { close: true },
    ], { timeoutMs: 120000 });
    const text = await readDialog(60, `creation-refresh-${c.setup.scripts}`);
    const result = await run.done;
    assert.equal(result.status, 0, result.stderr);
    assert.ok(text, 'no dialog');
    assert.equal(text.split('\n')[0], 'تعذّر تشغيل محرك العرض في تيفارا.');
    for (const line of c.lines) assert.ok(text.split('\n').includes(line), text);
    assert.deepEqual(events(result.log, 'NavigationStarting').filter((e) => e.uri === server)
      .map((e) => e.cancelled), [true, false]);
    assert.deepEqual(events(result.log, 'document_created').filter((e) => e.uri === server)
      .map((e) => e.scripts), [[]]);
  });
}

test('Local Network Access: the loopback for the allowed origin only', async () => {
  resetSettings();
  fs.mkdirSync(roamingFolder, { recursive: true });
  fs.writeFileSync(path.join(roamingFolder, 'config.json'),
                   JSON.stringify({ server_url: 'https://shop.example', opened_once: true }));
  const app = makeApp('permission');
  const { status, log, stderr } = await runShell(app, () => [
    { permission: 15, uri: 'https://shop.example/sale' },
    { permission: 15, uri: 'https://app.tevara.example/' },
    { permission: 15, uri: 'http://shop.example/' },
    { permission: 14, uri: 'https://shop.example/sale' },
    // The start page probes the saved server, on this machine or the shop's network.
    { permission: 15, uri: 'http://tevara.localhost/index.html' },
    { permission: 14, uri: 'http://tevara.localhost/index.html' },
    { permission: 14, uri: 'http://tevara.localhost:8080/index.html' },
    { permission: 13, uri: 'https://shop.example/sale' },
    { permission: 1, uri: 'https://shop.example/sale' },
    // Another origin gets nothing, of any kind.
    { permission: 1, uri: 'https://ads.example/frame' },
    // The start page probes the saved server, on this machine or the shop's
    // network; nothing else.
    { permission: 15, uri: 'http://tevara.localhost/index.html' },
    { permission: 14, uri: 'http://tevara.localhost/index.html' },
    { permission: 14, uri: 'http://tevara.localhost:8080/index.html' },
    { permission: 13, uri: 'http://tevara.localhost/index.html' },
    // A runtime with ICoreWebView2PermissionRequestedEventArgs3: only the
    // loopback grant stays in the profile.
    { permission: 15, uri: 'https://shop.example/sale', saves_in_profile: true },
    { permission: 15, uri: 'https://ads.example/', saves_in_profile: true },
    { permission: 1, uri: 'https://shop.example/sale', saves_in_profile: true },
    { close: true },
  ]);
  assert.equal(status, 0, stderr);
  assert.ok(calls(log, 'add_PermissionRequested').length >= 1);
  assert.deepEqual(events(log, 'PermissionRequested').map((e) => [e.kind, e.uri, e.state]), [
    [15, 'https://shop.example/sale', 'allow'],
    [15, 'https://app.tevara.example/', 'deny'],
    [15, 'http://shop.example/', 'deny'],
    [14, 'https://shop.example/sale', 'deny'],
    [15, 'http://tevara.localhost/index.html', 'allow'],
    [14, 'http://tevara.localhost/index.html', 'allow'],
    [14, 'http://tevara.localhost:8080/index.html', 'deny'],
    // Persistent storage (13 since SDK 1.0.4314) is not ours to decide.
    [13, 'https://shop.example/sale', 'default'],
    [1, 'https://shop.example/sale', 'default'],
    [1, 'https://ads.example/frame', 'deny'],
    [15, 'http://tevara.localhost/index.html', 'allow'],
    [14, 'http://tevara.localhost/index.html', 'allow'],
    [14, 'http://tevara.localhost:8080/index.html', 'deny'],
    [13, 'http://tevara.localhost/index.html', 'deny'],
    [15, 'https://shop.example/sale', 'allow'],
    [15, 'https://ads.example/', 'deny'],
    [1, 'https://shop.example/sale', 'default'],
  ]);
  assert.deepEqual(events(log, 'PermissionRequested').filter((e) => 'saves_in_profile' in e)
    .map((e) => e.saves_in_profile), [true, false, false]);
});
