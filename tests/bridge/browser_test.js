// A real browser calls the bridge: headless Chromium loads a page from the
// allowed origin, which prints through a preflighted POST with the token
// header and a binary body; the same page from another origin is refused.
//
// Usage: node browser_test.js <tevara_bridge_test_server>
'use strict';
const http = require('http');
const path = require('path');
const { spawn } = require('child_process');
const { chromium } = require(path.join(__dirname, '..', 'js', 'node_modules', 'playwright-core'));

const serverExe = process.argv[2];
const CHROMIUM = process.env.TEVARA_CHROMIUM || '/usr/bin/chromium';
const deadline = setTimeout(() => fail('timed out'), 90000);

let bridge;
let browser;
const pages = [];

function fail(message) {
  console.error('FAIL: ' + message);
  cleanup().finally(() => process.exit(1));
}

async function cleanup() {
  clearTimeout(deadline);
  if (browser) await browser.close().catch(() => {});
  for (const p of pages) p.close();
  if (bridge) bridge.stdin.end();
}

function check(condition, message) {
  if (!condition) throw new Error(message);
  console.log('ok - ' + message);
}

// The page that a shop would serve: it calls the bridge with fetch.
const PAGE = `<!doctype html><meta charset="utf-8"><title>shop</title>
<script>
async function printTwoBlackPixels(bridge, token) {
  const pixels = new Uint8Array([0, 0, 0, 255, 0, 0, 0, 255]);
  const res = await fetch(bridge + '/print?width=2&height=1', {
    method: 'POST',
    headers: {'x-tevara-token': token, 'content-type': 'application/octet-stream'},
    body: pixels,
  });
  return {status: res.status, body: await res.text()};
}
async function getStatus(bridge, token) {
  const res = await fetch(bridge + '/status', {headers: {'x-tevara-token': token}});
  return {status: res.status, body: await res.text()};
}
</script>`;

function servePage() {
  return new Promise((resolve) => {
    const server = http.createServer((req, res) => {
      res.writeHead(200, {'content-type': 'text/html; charset=utf-8'});
      res.end(PAGE);
    });
    server.listen(0, '127.0.0.1', () => resolve(server));
    pages.push(server);
  });
}

function startBridge(origin) {
  return new Promise((resolve, reject) => {
    bridge = spawn(serverExe, [origin, '29891', '29990'], {stdio: ['pipe', 'pipe', 'inherit']});
    const lines = [];
    let buffer = '';
    bridge.stdout.on('data', (chunk) => {
      buffer += chunk.toString();
      let i;
      while ((i = buffer.indexOf('\n')) >= 0) {
        lines.push(buffer.slice(0, i));
        buffer = buffer.slice(i + 1);
        if (lines.length === 1) {
          const [port, token] = lines[0].split(' ');
          resolve({port: Number(port), token, lines});
        }
      }
    });
    bridge.on('exit', (code) => reject(new Error('bridge exited with ' + code)));
  });
}

async function main() {
  const allowed = await servePage();
  const other = await servePage();
  const allowedOrigin = `http://127.0.0.1:${allowed.address().port}`;
  const otherOrigin = `http://localhost:${other.address().port}`;
  const {port, token, lines} = await startBridge(allowedOrigin);
  const bridgeUrl = `http://127.0.0.1:${port}`;

  browser = await chromium.launch({
    executablePath: CHROMIUM,
    args: ['--no-sandbox', '--headless', '--disable-gpu', '--disable-background-networking',
           '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
  const page = await browser.newPage();

  await page.goto(allowedOrigin + '/');
  const status = await page.evaluate(([b, t]) => getStatus(b, t), [bridgeUrl, token]);
  check(status.status === 200 && JSON.parse(status.body).app === 'tevara-desktop',
        'GET /status from the allowed origin');

  const printed = await page.evaluate(([b, t]) => printTwoBlackPixels(b, t), [bridgeUrl, token]);
  check(printed.status === 200 && printed.body === '{"ok":true}',
        'preflighted POST /print from the allowed origin answers {"ok":true}');
  const expected = 'print_raw - 1b401b61001d7630000100010' + '0c01b64041d564200';
  check(lines.includes(expected), 'the host received the encoded receipt: ' + lines.slice(1));

  const wrong = await page.evaluate(([b, t]) => printTwoBlackPixels(b, t),
                                    [bridgeUrl, token.slice(0, 31) + (token[31] === '0' ? '1' : '0')]);
  check(wrong.status === 403 && wrong.body === '{"error":true,"code":"forbidden"}',
        'a wrong token is refused with a readable 403');

  const printsBefore = lines.filter((l) => l.startsWith('print_raw')).length;
  await page.goto(otherOrigin + '/');
  const refused = await page.evaluate(async ([b, t]) => {
    try {
      await printTwoBlackPixels(b, t);
      return 'answered';
    } catch (e) {
      return 'refused: ' + e.name;
    }
  }, [bridgeUrl, token]);
  check(refused === 'refused: TypeError', 'the same page from another origin is refused (' + refused + ')');
  const statusOther = await page.evaluate(async ([b, t]) => {
    try { await getStatus(b, t); return 'answered'; } catch (e) { return 'refused'; }
  }, [bridgeUrl, token]);
  check(statusOther === 'refused', 'GET /status from another origin is refused');
  check(lines.filter((l) => l.startsWith('print_raw')).length === printsBefore,
        'nothing was printed for the other origin');

  await cleanup();
  console.log('PASS');
  process.exit(0);
}

main().catch((e) => fail(e.stack || String(e)));
