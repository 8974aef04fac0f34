// The Windows spooler paths of the real shell under Wine, through the bridge
// and the page interface: the default printer, a trimmed name, an unknown
// printer, no printer at all, and the job's name and data type as winspool
// received them. Run by print_test.sh (private cupsd, raw queue "Receipt" on
// the virtual receipt printer in TEVARA_PRINT_JOBS).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { makeApp, resetSettings, runShell, events, sleep } from './harness.mjs';

const jobs = process.env.TEVARA_PRINT_JOBS;
const wine = (...args) => execFileSync('bash', [process.env.TEVARA_WINE_RUN, ...args], { stdio: 'ignore' });
const deviceKey = 'HKCU\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows';

// A 16 x 8 receipt: black on the left half, white on the right.
const pixels = Buffer.alloc(16 * 8 * 4, 255);
for (let y = 0; y < 8; y++) for (let x = 0; x < 8; x++) pixels.fill(0, (y * 16 + x) * 4, (y * 16 + x) * 4 + 3);

function bridgeOf(log) {
  const script = log.filter((e) => e.call === 'AddScriptToExecuteOnDocumentCreated')
    .map((e) => e.script).find((s) => s.includes('__TEVARA_DESKTOP__'));
  const m = /url: '(http:\/\/127\.0\.0\.1:\d+)', token: '([0-9a-f]{32})'/.exec(script);
  return { url: m[1], token: m[2] };
}

async function bridgeCall(run, method, target, body) {
  const bridge = bridgeOf(run.log());
  const response = await fetch(bridge.url + target, {
    method, body,
    headers: { Origin: 'https://app.tevara.example', 'x-tevara-token': bridge.token },
  });
  return [response.status, await response.text()];
}

const jobFiles = () => (fs.existsSync(jobs) ? fs.readdirSync(jobs).filter((f) => f.endsWith('.bin')).sort() : []);

// The documents winspool was asked to start, from Wine's trace.
function startedDocuments(stderr) {
  // "StartDocPrinterW (handle, 1, info {name, output file, data type})"; winspool
  // starts a second document of its own (with an output file) for CUPS.
  return stderr.split('\n')
    .map((l) => /StartDocPrinterW \(\w+, 1, \w+ \{(L"[^"]*"|\(null\)), \(null\), (L"[^"]*"|\(null\))\}/.exec(l))
    .filter(Boolean).map((m) => [m[1], m[2]]);
}

test('receipts reach the default or the named printer as RAW jobs named "Tevara receipt"', async () => {
  resetSettings();
  wine('reg', 'add', deviceKey, '/v', 'Device', '/t', 'REG_SZ', '/d', 'Receipt,winspool,Ne00:', '/f');
  const app = makeApp('print');
  const answers = {};
  const invoke = 'http://tevara.localhost/__tevara__/invoke/print_receipt';
  const result = await runShell(app, (run) => [
    { mark: 'bridge' },
    { wait_file: run.cue(1) },
    // The start page's print command: the pixels as the raw body.
    { request: { method: 'POST', url: invoke, body_base64: pixels.toString('base64'),
                 headers: { Origin: 'http://tevara.localhost', 'Content-Type': 'application/octet-stream',
                            'x-width': '16', 'x-height': '8', 'x-printer': '\tReceipt ' } } },
    { close: true },
  ], {
    extraEnv: { WINEDEBUG: '+winspool' },
    onMark: async (_, run) => {
      try {
        answers.printers = await bridgeCall(run, 'GET', '/printers');
        answers.default = await bridgeCall(run, 'POST', '/print?width=16&height=8', pixels);
        answers.trimmed = await bridgeCall(run, 'POST', '/print?width=16&height=8&printer=%20%20Receipt%20', pixels);
        answers.unknown = await bridgeCall(run, 'POST', '/print?width=16&height=8&printer=Nope', pixels);
      } finally {
        run.go(1);
      }
    },
  });
  assert.equal(result.status, 0, result.stderr.slice(-2000));
  assert.deepEqual(answers.default, [200, '{"ok":true}']);
  assert.deepEqual(answers.trimmed, [200, '{"ok":true}']);
  assert.deepEqual(answers.unknown, [404, '{"error":true,"code":"no_such_printer"}']);
  assert.ok(JSON.parse(answers.printers[1]).printers.includes('Receipt'), answers.printers[1]);
  const invoked = events(result.log, 'WebResourceRequested').find((e) => e.method === 'POST');
  assert.equal(invoked.response.status, 200);
  assert.equal(Buffer.from(invoked.response.body_base64, 'base64').toString(), 'null');
  // Three jobs, the same receipt each time, all RAW and named alike.
  for (let i = 0; i < 100 && jobFiles().length < 3; i++) await sleep(100);
  const files = jobFiles();
  assert.equal(files.length, 3, files.join(' '));
  const first = fs.readFileSync(path.join(jobs, files[0]));
  assert.deepEqual([...first.subarray(0, 2)], [0x1b, 0x40]);  // ESC @
  for (const f of files) assert.deepEqual(fs.readFileSync(path.join(jobs, f)), first);
  assert.deepEqual(startedDocuments(result.stderr),
                   Array(3).fill(['L"Tevara receipt"', 'L"RAW"']));
});

test('without a default printer: "no_printer"', async () => {
  resetSettings();
  // No queue left in the scheduler: winspool drops its printers, no default.
  execFileSync('lpadmin', ['-x', 'Receipt']);
  wine('reg', 'delete', deviceKey, '/v', 'Device', '/f');
  const app = makeApp('print-none');
  const result = await runShell(app, () => [
    { request: { method: 'POST', url: 'http://tevara.localhost/__tevara__/invoke/print_receipt',
                 body_base64: pixels.toString('base64'),
                 headers: { Origin: 'http://tevara.localhost', 'Content-Type': 'application/octet-stream',
                            'x-width': '16', 'x-height': '8' } } },
    { close: true },
  ]);
  assert.equal(result.status, 0);
  const invoked = events(result.log, 'WebResourceRequested').find((e) => e.method === 'POST');
  assert.equal(invoked.response.status, 400);
  assert.equal(Buffer.from(invoked.response.body_base64, 'base64').toString(), 'no_printer');
});
