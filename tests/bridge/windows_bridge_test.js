// The Windows bridge under Wine, called from the Linux side over loopback: it
// skips a port that a Linux program holds, holds its own port exclusively
// against a second bridge, and answers with "platform":"windows"; printer
// details, a wait on a waiter thread and a repeated key that prints nothing.
//
// Usage: node windows_bridge_test.js <tools/windows-wine.sh> <tevara_bridge_test_server.exe>
'use strict';
const http = require('http');
const net = require('net');
const { spawn } = require('child_process');

const [wine, serverExe, VERSION] = process.argv.slice(2);
const ORIGIN = 'https://shop.example.com';
const FIRST = 29891;
const bridges = [];
let holder;
const deadline = setTimeout(() => fail('timed out'), 240000);

function fail(message) {
  console.error('FAIL: ' + message);
  cleanup();
  process.exit(1);
}
function cleanup() {
  clearTimeout(deadline);
  for (const b of bridges) b.stdin.end();
  if (holder) holder.close();
}
function check(condition, message) {
  if (!condition) throw new Error(message);
  console.log('ok - ' + message);
}

// Starts a Windows bridge on the range; resolves with {port, token}.
function startBridge(first, last) {
  return new Promise((resolve, reject) => {
    const child = spawn(wine, [serverExe, ORIGIN, String(first), String(last)],
                        {stdio: ['pipe', 'pipe', 'inherit']});
    bridges.push(child);
    let out = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const line = out.split('\n')[0];
      if (out.includes('\n')) {
        const [port, token] = line.trim().split(' ');
        resolve({port: Number(port), token, output: () => out});
      }
    });
    child.on('exit', (code) => reject(new Error('bridge exited with ' + code + ': ' + out)));
  });
}

function get(port, path, headers) {
  return new Promise((resolve, reject) => {
    http.get({host: '127.0.0.1', port, path, headers}, (res) => {
      let body = '';
      res.on('data', (c) => (body += c));
      res.on('end', () => resolve({status: res.statusCode, headers: res.headers, body}));
    }).on('error', reject);
  });
}

function post(port, path, headers) {
  return new Promise((resolve, reject) => {
    const req = http.request({host: '127.0.0.1', port, path, method: 'POST',
                              headers: {...headers, 'content-length': '0'}}, (res) => {
      let body = '';
      res.on('data', (c) => (body += c));
      res.on('end', () => resolve({status: res.statusCode, body}));
    });
    req.on('error', reject);
    req.end();
  });
}

async function main() {
  // A Linux program holds the first port of the range.
  holder = net.createServer();
  await new Promise((resolve) => holder.listen(FIRST, '127.0.0.1', resolve));

  const first = await startBridge(FIRST, FIRST + 3);
  check(first.port === FIRST + 1, `the bridge skipped the held port ${FIRST} (got ${first.port})`);
  const r = await get(first.port, '/status', {Origin: ORIGIN, 'x-tevara-token': first.token});
  check(r.status === 200, 'GET /status answered 200 from the Linux side');
  check(r.body === `{"ok":true,"app":"tevara-desktop","version":"${VERSION}","platform":"windows"}`,
        'the body names the platform "windows": ' + r.body);
  check(r.headers['access-control-allow-origin'] === ORIGIN, 'with the cross-origin headers');
  const refused = await get(first.port, '/status', {Origin: 'https://evil.example'});
  check(refused.status === 403, 'a foreign origin is refused');

  // Jobs through the recording printer (its jobs count as printed at once).
  const auth = {Origin: ORIGIN, 'x-tevara-token': first.token};
  const detail = await get(first.port, '/printers?detail=1', auth);
  check(detail.body === '{"printers":[{"name":"Receipt","default":true,"state":"ready","reasons":[],"jobs":0,' +
        '"sensors":{"source":"spooler","paper":"ok","cover":"closed","online":true}}]}',
        'GET /printers?detail=1: ' + detail.body);
  const drawer = await post(first.port, '/drawer?key=till-1&wait=5', auth);
  check(drawer.status === 200 && drawer.body === '{"ok":true,"job":1,"state":"completed"}',
        'a wait answers from a waiter thread: ' + drawer.body);
  const repeated = await post(first.port, '/drawer?key=till-1', auth);
  check(repeated.body === '{"ok":true,"job":1,"state":"completed"}', 'a repeated key answers the first job');
  const plain = await post(first.port, '/drawer', auth);
  check(plain.body === '{"ok":true}', 'without the new parameters the answer is as before');
  // The server's lines reach us through Wine's console a little later than
  // its answers: wait for the two prints, then a moment for a third.
  const countPrints = () => first.output().split('\n').filter((l) => l.startsWith('print_raw')).length;
  for (let waited = 0; countPrints() < 2 && waited < 5000; waited += 100) {
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  await new Promise((resolve) => setTimeout(resolve, 500));
  const prints = countPrints();
  check(prints === 2, `the repeated key printed nothing (${prints} prints for 3 requests)`);
  const job = await get(first.port, '/jobs/1', auth);
  check(job.body === '{"job":1,"state":"completed","reasons":[]}', 'GET /jobs/1: ' + job.body);
  check((await get(first.port, '/jobs/9', auth)).status === 404, 'an unknown job is 404');

  const second = await startBridge(FIRST + 1, FIRST + 3);
  check(second.port === FIRST + 2,
        `a second bridge does not share the first one's port (got ${second.port})`);
  const again = await get(first.port, '/status', {Origin: ORIGIN, 'x-tevara-token': first.token});
  check(again.status === 200, 'the first bridge still owns its port');
  cleanup();
}

main().catch((e) => fail(e.message));
