// Building the web view under Wine with the runtime double: creation that
// never completes or fails ends with the shell's own dialog (what failed and
// its HRESULT) and status 101, never a silent hang; and the Local Network
// Access permission of the 1.0 PermissionRequested event.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {
  makeApp, resetSettings, runShell, startShell, calls, events, roamingFolder, screenshot, wineRun,
} from './harness.mjs';

const dialogReader = process.env.TEVARA_DIALOG_READER;

// Runs the dialog reader beside the shell: the text of the first message box
// captioned "تيفارا" (a screenshot is taken while it shows, then the reader
// presses OK), or null when none appeared.
function readDialog(seconds, shot) {
  return new Promise((resolve) => {
    const child = spawn('bash', [wineRun, dialogReader, String(seconds), '2000'],
                        { stdio: ['ignore', 'pipe', 'ignore'] });
    let out = '';
    child.stdout.on('data', (d) => {
      if (!out) setTimeout(() => screenshot(shot), 500);
      out += d;
    });
    child.on('exit', (code) => resolve(code === 0 ? out : null));
  });
}

const cases = [
  { name: 'an environment that never completes', setup: { environment: 'never' },
    lines: ['لم يُنشئ المحرك بيئة WebView2 خلال 30 ثانية.', 'الرمز: 0x800705B4'] },
  { name: 'an environment that fails', setup: { environment: '0x80004005' },
    lines: ['تعذّر إنشاء بيئة WebView2.', 'الرمز: 0x80004005'] },
  { name: 'a controller that never completes', setup: { controller: 'never' },
    lines: ['لم يُنشئ المحرك عنصر العرض خلال 30 ثانية.', 'الرمز: 0x800705B4'] },
  { name: 'a controller that fails', setup: { controller: '0x80070005' },
    lines: ['تعذّر إنشاء عنصر العرض.', 'الرمز: 0x80070005'] },
];

for (const c of cases) {
  test(`${c.name}: the shell says so with its HRESULT and ends with 101`, async () => {
    resetSettings();
    const app = makeApp('creation');
    const run = startShell(app, () => [c.setup], { timeoutMs: 120000 });
    const shot = `creation-${c.name.replace(/\W+/g, '-')}`;
    const text = (await readDialog(90, shot) || '').replace(/\r/g, '') || null;
    const result = await run.done;
    assert.ok(text, `no dialog; the shell ended with ${result.status}: ${result.stderr}`);
    assert.equal(text.split('\n')[0], 'تعذّر تشغيل محرك العرض في تيفارا.');
    for (const line of c.lines) assert.ok(text.split('\n').includes(line), text);
    assert.equal(result.status, 101, result.stderr);
    assert.match(result.stderr, /Failed to setup app: .*(0x[0-9A-Fa-f]{8}|HRESULT|within 30 s)/);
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
  ]);
});
