// The bridge under floods. A local program without the token (flood.js, a
// process of its own) floods a real bridge, with its default limits, with
// connections: RATE new ones a second and up to OPEN open at once, each
// sending one byte of a head, or a request the bridge refuses that it then
// keeps open, or a preflight it keeps alive, or each of these (and nothing)
// in turn. Meanwhile the page sends 120 authorised requests, each on a fresh
// connection, half of them after a preflight, some heads a few milliseconds
// after their connection: every one is answered, within BOUND ms of the
// start of its connection (the page's own pause before its head left out).
// Past the cap the bridge closes the connection that has shown least; the
// page's connection must not wait in the kernel's backlog behind the
// flood's, nor be closed.
//
// Usage: node flood_test.js [--rate N] [--open N] [--requests N] [--bound-ms N] [--case NAME]...
//            <command that starts tevara_bridge_test_server>...
// (the command is given the allowed origin and the port range).
'use strict';
const net = require('net');
const path = require('path');
const {spawn} = require('child_process');

const ORIGIN = 'https://shop.example.com';
const FIRST_PORT = 32891;
const LAST_PORT = 32990;
// The bridge's connection cap (BridgeOptions::max_connections).
const CAP = 512;
// The page: this many requests, one every PAGE_EVERY ms, from when the flood
// has been running for FLOOD_LEAD ms; each head leaves a little after its
// connection is made, as a browser's does.
const PAGE_REQUESTS = 120;
const PAGE_EVERY = 25;
const FLOOD_LEAD = 600;
const HEAD_PAUSES = [0, 1, 5, 20];
// Each hostile connection is kept this long: past the bridge's linger time
// (2 s), within its head deadline (10 s).
const HOLD = 3000;
const CASES = [
  {name: 'OneByteHeads', openings: ['one-byte']},
  {name: 'RefusedAndLingering', openings: ['refused']},
  // Preflights need no token: answered, then kept alive.
  {name: 'PreflightsKeptAlive', openings: ['preflight']},
  // Every kind in turn, the cap choosing among them.
  {name: 'Mixed', openings: ['nothing', 'one-byte', 'refused', 'preflight']},
];

const args = process.argv.slice(2);
const settings = {rate: 1300, open: 4000, requests: PAGE_REQUESTS, 'bound-ms': 50};
const only = [];
while (args[0] && args[0].startsWith('--')) {
  const name = args.shift().slice(2);
  if (name === 'case') only.push(args.shift());
  else settings[name] = Number(args.shift());
}
const command = args;
if (command.length === 0) {
  console.error('usage: node flood_test.js [--rate N] [--open N] [--requests N] [--bound-ms N] [--case NAME]... <command>...');
  process.exit(2);
}

const now = () => process.hrtime.bigint();
const sleep = (ms) => new Promise((resolve) => (ms > 0 ? setTimeout(resolve, ms) : setImmediate(resolve)));

// Starts a bridge; resolves with its port, its token and its output so far.
function startBridge() {
  return new Promise((resolve, reject) => {
    const child = spawn(command[0], [...command.slice(1), ORIGIN, String(FIRST_PORT), String(LAST_PORT)],
                        {stdio: ['pipe', 'pipe', 'inherit']});
    let out = '';
    let started = false;
    child.stdout.on('data', (chunk) => {
      out += chunk;
      if (!started && out.includes('\n')) {
        started = true;
        const [port, token] = out.split('\n')[0].trim().split(' ');
        resolve({child, port: Number(port), token, output: () => out});
      }
    });
    child.on('exit', (code) => {
      if (!started) reject(new Error('the bridge ended with ' + code + ': ' + out));
    });
  });
}

// Starts the hostile program; stop() ends it and resolves with its counts.
function startFlood(port, openings) {
  const child = spawn(process.execPath,
                      [path.join(__dirname, 'flood.js'), String(port), String(settings.rate),
                       String(settings.open), String(HOLD), ...openings],
                      {stdio: ['pipe', 'pipe', 'inherit']});
  let out = '';
  child.stdout.on('data', (chunk) => (out += chunk));
  const ended = new Promise((resolve) => child.on('exit', resolve));
  return {
    stop: async () => {
      child.stdin.end();
      await ended;
      return JSON.parse(out);
    },
  };
}

// One answer on `socket`: resolves with its status once its head and body
// (Content-Length bytes; none for 204) are in, or null when the connection
// ends first.
function reader(socket) {
  let buffer = Buffer.alloc(0);
  let waiting = null;
  let ended = false;
  const tryAnswer = () => {
    if (!waiting) return;
    const end = buffer.indexOf('\r\n\r\n');
    if (end >= 0) {
      const headText = buffer.subarray(0, end).toString('latin1');
      const status = Number(headText.slice(9, 12));
      const length = status === 204 ? 0 : Number((/\r\ncontent-length:\s*(\d+)/i.exec(headText) || [0, 0])[1]);
      if (buffer.length >= end + 4 + length) {
        buffer = buffer.subarray(end + 4 + length);
        const resolve = waiting;
        waiting = null;
        return resolve(status);
      }
    }
    if (ended) {
      const resolve = waiting;
      waiting = null;
      resolve(null);
    }
  };
  socket.on('data', (chunk) => {
    buffer = Buffer.concat([buffer, chunk]);
    tryAnswer();
  });
  socket.on('close', () => {
    ended = true;
    tryAnswer();
  });
  return () => new Promise((resolve) => {
    waiting = resolve;
    tryAnswer();
  });
}

// The page's request `i`: resolves with {answered, ms, drawer}.
function pageRequest(port, token, i) {
  const drawer = Math.floor(i / HEAD_PAUSES.length) % 2 === 1;
  const preflightFirst = Math.floor(i / (2 * HEAD_PAUSES.length)) % 2 === 1;
  const host = `Host: 127.0.0.1:${port}\r\nOrigin: ${ORIGIN}\r\n`;
  const auth = `${host}x-tevara-token: ${token}\r\nConnection: close\r\n`;
  const request = drawer ? `POST /drawer HTTP/1.1\r\n${auth}Content-Length: 0\r\n\r\n`
                         : `GET /status HTTP/1.1\r\n${auth}\r\n`;
  const preflight = `OPTIONS /drawer HTTP/1.1\r\n${host}Access-Control-Request-Method: POST\r\n` +
                    'Access-Control-Request-Headers: x-tevara-token\r\n\r\n';
  return new Promise((resolve) => {
    const begun = now();
    const socket = net.connect({host: '127.0.0.1', port});
    const answer = reader(socket);
    const give = (answered, ms) => {
      clearTimeout(timeout);
      socket.destroy();
      resolve({answered, ms, drawer});
    };
    const timeout = setTimeout(() => give(false, null), 10000);
    socket.on('error', () => {});
    socket.on('connect', async () => {
      const connecting = now() - begun;
      await sleep(HEAD_PAUSES[i % HEAD_PAUSES.length]);
      const sent = now();
      if (preflightFirst) {
        socket.write(preflight);
        if ((await answer()) !== 204) return give(false, null);
      }
      socket.write(request);
      const status = await answer();
      give(status === 200, Number(now() - sent + connecting) / 1e6);
    });
  });
}

async function runCase(flood) {
  const bridge = await startBridge();
  const hostile = startFlood(bridge.port, flood.openings);
  await sleep(FLOOD_LEAD);
  const times = [];
  let answered = 0;
  let drawers = 0;
  for (let i = 0; i < settings.requests; i++) {
    const r = await pageRequest(bridge.port, bridge.token, i);
    if (r.answered) {
      answered++;
      drawers += r.drawer ? 1 : 0;
      times.push(r.ms);
    }
    await sleep(PAGE_EVERY);
  }
  const counts = await hostile.stop();
  // The recording printer's lines reach us a little after the answers.
  await sleep(300);
  const prints = bridge.output().split('\n').filter((l) => l.startsWith('print_raw')).length;
  bridge.child.stdin.end();
  await new Promise((resolve) => bridge.child.on('exit', resolve));

  times.sort((a, b) => a - b);
  const median = times.length ? times[times.length >> 1] : NaN;
  const slowest = times.length ? times[times.length - 1] : NaN;
  console.log(`${flood.name}: flood ${counts.opened} connections opened, ${counts.peak} open at the peak, ` +
              `${counts.closed_unanswered} closed unanswered, ${counts.answered} answered; page ` +
              `${answered} of ${settings.requests} answered, median ${median.toFixed(2)} ms, ` +
              `slowest ${slowest.toFixed(2)} ms (bound ${settings['bound-ms']} ms)`);
  const failures = [];
  const check = (ok, what) => ok || failures.push(what);
  check(answered === settings.requests, `${settings.requests - answered} of the page's requests lost`);
  check(slowest <= settings['bound-ms'], `the slowest answer took ${slowest.toFixed(2)} ms`);
  check(prints === drawers, `${prints} prints for ${drawers} drawers answered`);
  // The flood was past the cap: more open at once than it; silent and
  // one-byte connections closed by the bridge long before their deadlines
  // (which are past the flood's end); many more refused than it can hold.
  check(counts.peak > CAP, `at most ${counts.peak} open at once: not past the cap`);
  const has = (...kinds) => kinds.some((k) => flood.openings.includes(k));
  if (has('nothing', 'one-byte')) {
    check(counts.closed_unanswered > CAP, `only ${counts.closed_unanswered} closed unanswered`);
  }
  if (has('refused', 'preflight')) {
    check(counts.answered > 2 * CAP, `only ${counts.answered} flood connections answered`);
  }
  for (const f of failures) console.log(`FAIL ${flood.name}: ${f}`);
  return failures.length === 0;
}

(async () => {
  let ok = true;
  for (const flood of CASES) {
    if (only.length && !only.includes(flood.name)) continue;
    ok = (await runCase(flood)) && ok;
  }
  process.exit(ok ? 0 : 1);
})().catch((e) => {
  console.error('FAIL: ' + e.message);
  process.exit(1);
});
