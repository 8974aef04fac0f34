// A local program without the token that floods a bridge with connections,
// for the flood test and the benchmark: about RATE new connections a second
// (evenly: the ones due are opened every millisecond, never made up later)
// while fewer than MAX are open or connecting, each sending the next of the
// openings in turn and kept for HOLD ms, or until the bridge closes it
// before answering anything.
//
// Usage: node flood.js <port> <rate> <max open> <hold ms> <opening>...
//   openings: nothing, one-byte, refused, preflight
// Floods until its standard input ends, then prints one line of JSON:
//   {"opened":N,"peak":N,"closed_unanswered":N,"answered":N}
// (answered: connections that had some answer; closed_unanswered: closed by
// the bridge before any).
'use strict';
const net = require('net');

const [port, rate, maxOpen, holdMs] = process.argv.slice(2, 6).map(Number);
const ORIGIN = 'https://shop.example.com';
const head = (line) =>
  `${line}\r\nHost: 127.0.0.1:${port}\r\nOrigin: ${ORIGIN}\r\n\r\n`;
const OPENINGS = {
  nothing: '',
  // The first byte of a head.
  'one-byte': 'G',
  // No token: answered 403 and closed, then lingered on.
  refused: head('POST /update/install HTTP/1.1'),
  // Needs no token: answered 204 and kept alive.
  preflight: head('OPTIONS /update/install HTTP/1.1'),
};
const openings = process.argv.slice(6).map((name) => {
  if (!(name in OPENINGS)) throw new Error('unknown opening: ' + name);
  return OPENINGS[name];
});
if (!(rate > 0 && maxOpen > 0 && holdMs > 0 && openings.length > 0)) {
  console.error('usage: node flood.js <port> <rate> <max open> <hold ms> <opening>...');
  process.exit(2);
}

const counts = {opened: 0, peak: 0, closed_unanswered: 0, answered: 0};
const open = new Set();
let stopping = false;

function openOne() {
  const socket = net.connect({host: '127.0.0.1', port});
  open.add(socket);
  counts.peak = Math.max(counts.peak, open.size);
  let connected = false;
  let answered = false;
  let hold;
  const drop = () => {
    if (!open.delete(socket)) return;
    clearTimeout(hold);
    socket.destroy();
  };
  socket.on('connect', () => {
    connected = true;
    const opening = openings[counts.opened++ % openings.length];
    if (opening) socket.write(opening);
    hold = setTimeout(drop, holdMs);
  });
  socket.on('data', () => {
    if (!answered) counts.answered++;
    answered = true;
  });
  socket.on('error', () => {});
  socket.on('close', () => {
    // An answered connection is kept open until its hold ends.
    if (stopping || !open.has(socket) || answered) return;
    if (connected) counts.closed_unanswered++;
    drop();
  });
}

const began = process.hrtime.bigint();
let started = 0;
const ticker = setInterval(() => {
  const due = Math.floor((Number(process.hrtime.bigint() - began) / 1e9) * rate);
  for (; started < due && open.size < maxOpen; started++) openOne();
  // Not made up later: the rate is at most `rate`.
  started = Math.max(started, due);
}, 1);

process.stdin.resume();
process.stdin.on('end', () => {
  stopping = true;
  clearInterval(ticker);
  for (const socket of open) socket.destroy();
  console.log(JSON.stringify(counts));
  process.exit(0);
});
