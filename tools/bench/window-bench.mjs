// The window's load-time benchmark (tools/bench/window-bench.sh runs it): the
// real shell and a bare WebKitGTK window (bare-window.c) load the same page
// from a loopback server, alternately, in pairs, each in a private home on
// one virtual display. The page reports its own navigation timing on every
// load; the server counts from the process's start. Each run loads the page
// LOADS times in the same web process, then the memory of the run's
// processes is summed, and the run is ended.
//
//   node tools/bench/window-bench.mjs SHELL BARE [PAIRS]
"use strict";
import http from "node:http";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const here = path.dirname(fileURLToPath(import.meta.url));
const fixtures = require(path.join(here, "../../tests/e2e/fixtures.cjs"));
const [shellBin, bareBin, pairsArg] = process.argv.slice(2);
const PAIRS = Number(pairsArg || 10);
const LOADS = 5;
const LIMIT = 60000; // per run

const PAGE = `<!doctype html><html lang="ar" dir="rtl"><meta charset="utf-8"><title>shop</title>
<body><h1>المتجر</h1><script>
addEventListener('load', () => setTimeout(async () => {
  const n = performance.getEntriesByType('navigation')[0];
  const count = Number(new URLSearchParams(location.search).get('n') || 1);
  await fetch('/report', { method: 'POST', body: JSON.stringify({
    count, loadAt: performance.timeOrigin + n.loadEventStart,
    responseEnd: n.responseEnd - n.startTime,
    dcl: n.domContentLoadedEventStart - n.responseEnd,
    load: n.loadEventStart - n.startTime,
    shell: typeof window.__TEVARA_DESKTOP__ === 'object' }) });
  if (count < ${LOADS}) location.href = '/?n=' + (count + 1);
}, 0));
</script></body></html>`;

function startServer() {
  const state = { reports: [], waiters: [] };
  const server = http.createServer((req, res) => {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      if (req.url === "/report") {
        state.reports.push(JSON.parse(body));
        res.end("ok");
        for (const w of state.waiters.splice(0)) w();
        return;
      }
      res.setHeader("content-type", "text/html; charset=utf-8");
      res.setHeader("cache-control", "no-store");
      res.end(PAGE);
    });
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => {
    state.port = server.address().port;
    state.close = () => new Promise((d) => { server.closeAllConnections(); server.close(d); });
    resolve(state);
  }));
}

// Resident and proportional memory of a process and its descendants, in KiB.
function memory(root) {
  const parents = new Map();
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch {}
  }
  const inTree = (pid) => { for (let p = pid; p > 1; p = parents.get(p)) if (p === root) return true; return false; };
  const out = { rss: 0, pss: 0, ui: 0, processes: 0 };
  for (const pid of parents.keys()) {
    if (!inTree(pid)) continue;
    try {
      const text = fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
      const rss = Number(/^Rss:\s+(\d+)/m.exec(text)[1]);
      const pss = Number(/^Pss:\s+(\d+)/m.exec(text)[1]);
      const name = fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim();
      if (name === "bash" || name === "bwrap" || name === "xdg-dbus-proxy") continue;
      out.rss += rss; out.pss += pss; out.processes++;
      if (pid === root) out.ui = rss;
    } catch {}
  }
  return out;
}

async function run(kind, display, server) {
  const home = fixtures.makeHome("tevara-window-bench-");
  const origin = "http://localhost:" + server.port;
  let program = bareBin;
  if (kind === "shell") {
    fs.mkdirSync(home.configDir, { recursive: true });
    fs.writeFileSync(home.configFile, JSON.stringify({ server_url: origin, opened_once: true }));
    program = shellBin;
  }
  server.reports = [];
  const started = Date.now(); // the wall clock, like the page's timeOrigin
  const child = fixtures.startInHome(home, program, { DISPLAY: display, BARE_WINDOW_URL: origin + "/" },
                                     { stdio: ["ignore", "ignore", "ignore"] });
  const end = Date.now() + LIMIT;
  while (server.reports.length < LOADS) {
    if (Date.now() > end) { child.kill(); throw new Error(kind + ": " + server.reports.length + " loads in time"); }
    await new Promise((r) => { server.waiters.push(r); setTimeout(r, 500); });
  }
  await new Promise((r) => setTimeout(r, 300));
  const mem = memory(child.pid);
  child.kill();
  await new Promise((r) => child.on("exit", r));
  fs.rmSync(home.dir, { recursive: true, force: true });
  const reports = server.reports.slice().sort((a, b) => a.count - b.count);
  if (kind === "shell" && !reports[0].shell) throw new Error("the shell's page has no desktop object");
  const later = reports.slice(1);
  const avg = (key) => later.reduce((s, r) => s + r[key], 0) / later.length;
  return {
    startToLoad: reports[0].loadAt - started,
    first: reports[0],
    responseEnd: avg("responseEnd"), dcl: avg("dcl"), load: avg("load"),
    mem,
  };
}

const median = (values) => { const v = values.slice().sort((a, b) => a - b); const m = v.length >> 1; return v.length % 2 ? v[m] : (v[m - 1] + v[m]) / 2; };

const xvfb = await fixtures.startDisplay();
const server = await startServer();
const results = { shell: [], bare: [] };
try {
  for (let i = 0; i < PAIRS; i++) {
    for (const kind of i % 2 ? ["bare", "shell"] : ["shell", "bare"]) {
      results[kind].push(await run(kind, xvfb.display, server));
    }
  }
} finally {
  await server.close();
  xvfb.stop();
}
const row = (label, key, unit, scale = 1) => {
  const s = median(results.shell.map((r) => key(r))) * scale;
  const b = median(results.bare.map((r) => key(r))) * scale;
  console.log(`${label.padEnd(44)} shell ${s.toFixed(1).padStart(8)} ${unit}  bare ${b.toFixed(1).padStart(8)} ${unit}  ` +
              `ratio ${(s / b).toFixed(2)}  diff ${(s - b).toFixed(1)} ${unit}`);
};
console.log(`window-bench: ${PAIRS} alternating pairs, ${LOADS} loads of the same page per run (medians)`);
row("process start to the shop page's load", (r) => r.startToLoad, "ms");
row("first shop load: response end after start", (r) => r.first.responseEnd, "ms");
row("first shop load: DOMContentLoaded after it", (r) => r.first.dcl, "ms");
row("later loads: response end after start", (r) => r.responseEnd, "ms");
row("later loads: DOMContentLoaded after it", (r) => r.dcl, "ms");
row("later loads: load event after start", (r) => r.load, "ms");
row("RSS summed over the processes", (r) => r.mem.rss, "MiB", 1 / 1024);
row("PSS summed over the processes", (r) => r.mem.pss, "MiB", 1 / 1024);
row("RSS of the UI process", (r) => r.mem.ui, "MiB", 1 / 1024);
