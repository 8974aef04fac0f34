// The JavaScript bridge client against the shell's real bridge and native
// host, printing through a private CUPS scheduler to the virtual printer,
// weighing on the virtual scale and showing lines on the simulated pole
// display over a real serial link (a pseudo-terminal), as the shop's devices
// file in the user's configuration folder places them.
//
//   node --test tests/demo/client.test.mjs
//
// Environment: TEVARA_BRIDGE_SERVER (tevara_bridge_test_server),
// TEVARA_VIRTUAL_PRINTER, TEVARA_VIRTUAL_SCALE, TEVARA_VIRTUAL_POLE, TEVARA_VERSION (the build's
// version; else the one in the top CMakeLists.txt).
import test from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { execFileSync, spawn } from "node:child_process";
import { once } from "node:events";
import net from "node:net";
import readline from "node:readline";

import client, {
  BridgeError, createClient, forgetKey, isDesktop, messageFor, pendingKey, scaleToWidth, PAPER_DOTS, RETRY,
} from "../../clients/js/index.js";
import { BUILD, SANITIZER_ENV, startReceiptPrinter } from "./printer.mjs";
import { startScale, writeDevices } from "./scale.mjs";

const SERVER = process.env.TEVARA_BRIDGE_SERVER || path.join(BUILD, "tests/bridge/tevara_bridge_test_server");
const POLE = process.env.TEVARA_VIRTUAL_POLE || path.join(BUILD, "tools/virtual-pole/tevara-virtual-pole");
const ORIGIN = "http://localhost:8480";
const VERSION = process.env.TEVARA_VERSION ||
  fs.readFileSync(new URL("../../CMakeLists.txt", import.meta.url), "utf8")
    .match(/set\(TEVARA_VERSION "([^"]+)"/)[1];

let printer;
let scale;
let bridge;
let desktop;
let pole;

// The Origin a browser adds by itself; Node's fetch sends none.
const nodeFetch = globalThis.fetch;
const fetchFrom = (origin) => (url, init) =>
  nodeFetch(url, { ...init, headers: { ...init.headers, origin } });

// The simulated pole display on a pseudo-terminal: the lines it prints, and
// its screen.
async function startPole(folder) {
  const link = path.join(folder, "pole");
  const child = spawn(POLE, ["--link", link, "--out", path.join(folder, "pole-screen")],
                      { stdio: ["ignore", "pipe", "inherit"] });
  const lines = [];
  readline.createInterface({ input: child.stdout }).on("line", (line) => lines.push(line));
  const next = async () => {
    for (let i = 0; i < 300 && lines.length === 0; i++) await new Promise((r) => setTimeout(r, 100));
    assert.ok(lines.length > 0, "a line of the pole display");
    return lines.shift();
  };
  assert.match(await next(), /^listening on /);
  const screen = () => fs.readFileSync(path.join(folder, "pole-screen/screen.txt"), "utf8").split("\n");
  return { link, next, screen, stop: () => (child.kill(), once(child, "exit")) };
}

test.before(async () => {
  printer = await startReceiptPrinter();
  // The shop's devices file beside the bridge's config.json: its one scale,
  // the pole display on its serial port, another on the display port of the
  // receipt printer (the system's queue "Receipt"), and one whose port is gone.
  scale = await startScale("mt-sics");
  pole = await startPole(printer.out);
  const config = path.join(printer.out, "config");
  writeDevices(path.join(config, "app.tevara.desktop"), [
    { name: "Counter", kind: "scale", link: "serial:" + scale.link, protocol: "mt-sics" },
    { name: "Pole", kind: "display", link: "serial:" + pole.link },
    { name: "Receipt pole", kind: "display", link: "printer:Receipt" },
    { name: "Gone", kind: "display", link: "serial:" + path.join(printer.out, "no-such-port") },
  ]);
  // Ports of its own, away from the shell's 17891 to 17899.
  const first = 20000 + (process.pid % 200) * 40;
  const env = { ...process.env, ...SANITIZER_ENV, ...printer.env, HOME: printer.out,
                XDG_CONFIG_HOME: config };
  for (const [k, v] of Object.entries(env)) if (v === undefined) delete env[k];
  bridge = spawn(SERVER, [ORIGIN, String(first), String(first + 39), "--system-spooler"], {
    env,
    stdio: ["pipe", "pipe", "inherit"],
  });
  const [chunk] = await once(bridge.stdout, "data");
  const [port, token] = String(chunk).trim().split(" ");
  desktop = Object.freeze({
    platform: "linux", env: "production", version: VERSION,
    bridge: Object.freeze({ url: "http://127.0.0.1:" + port, token }),
  });
});

test.after(async () => {
  if (bridge) {
    bridge.stdin.end();
    await once(bridge, "exit");
  }
  if (scale) await scale.stop();
  if (pole) await pole.stop();
  if (printer) await printer.stop();
});

const shell = () => createClient({ desktop, fetch: fetchFrom(ORIGIN) });

async function rejectsWith(promise, code, status) {
  await assert.rejects(promise, (e) => {
    assert.ok(e instanceof BridgeError, String(e));
    assert.equal(e.code, code);
    if (status !== undefined) assert.equal(e.status, status);
    assert.match(e.message, new RegExp(code));
    return true;
  });
}

// A print or drawer call's result: the size sent (for a print), the fresh
// key the client made for it, and the job the spooler took.
function assertSent(result, size = {}) {
  assert.match(result.key, /^[0-9a-f]{32}$/, "a fresh key");
  assert.ok(Number.isInteger(result.job) && result.job > 0, "a job id");
  assert.deepEqual(result, { ok: true, ...size, key: result.key, job: result.job, state: "queued" });
}

// cupsdisable, cupsenable ... on the receipt printer's queue.
function queue(command) {
  execFileSync(command, ["-h", printer.env.CUPS_SERVER, "Receipt"], { stdio: "inherit" });
}

// A receipt-like image: white paper, a black bar across the top rows and a
// black square at the left of the rest.
function image(width, height, bar = 4) {
  const data = new Uint8ClampedArray(width * height * 4).fill(255);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      if (y < bar || (x < width / 4 && y >= height / 2)) data.fill(0, (y * width + x) * 4, (y * width + x) * 4 + 3);
    }
  }
  return { width, height, data };
}

// The raster rows of a job: the single GS v 0 block of a short receipt.
function raster(bin) {
  const bytes = fs.readFileSync(bin);
  const at = bytes.indexOf(Buffer.from([0x1d, 0x76, 0x30, 0x00]));
  assert.ok(at >= 0, "a raster block");
  const rowBytes = bytes.readUInt16LE(at + 4);
  const rows = bytes.readUInt16LE(at + 6);
  return { rowBytes, rows, bits: bytes.subarray(at + 8, at + 8 + rowBytes * rows), start: bytes.subarray(0, at) };
}

test("outside the shell every call rejects with not_desktop; without a bridge with no_bridge", async () => {
  assert.equal(globalThis.__TEVARA_DESKTOP__, undefined);
  assert.equal(isDesktop(), false);
  assert.equal(client.isDesktop(), false);
  const pixels = image(576, 8);
  const calls = [
    (c) => c.status(), (c) => c.printers(), (c) => c.printCanvas(pixels), (c) => c.openDrawer(),
    (c) => c.update(), (c) => c.installUpdate(), (c) => c.scales(), (c) => c.weigh(), (c) => c.zero(),
    (c) => c.tare("Counter"), (c) => c.pole(["a"]), (c) => c.screens(),
    (c) => c.openDisplay({ path: "/customer" }), (c) => c.showOnDisplay({}), (c) => c.closeDisplay(),
  ];
  for (const call of calls) await rejectsWith(call(client), "not_desktop", 0);
  const noBridge = createClient({ desktop: { platform: "linux", env: "production", version: VERSION } });
  assert.equal(noBridge.isDesktop(), true);
  for (const call of calls) await rejectsWith(call(noBridge), "no_bridge", 0);
});

test("the module's own functions find the desktop object of the page", async () => {
  globalThis.__TEVARA_DESKTOP__ = desktop;
  globalThis.fetch = fetchFrom(ORIGIN);
  try {
    assert.equal(isDesktop(), true);
    assert.deepEqual(await client.status(),
                     { ok: true, app: "tevara-desktop", version: VERSION, platform: "linux" });
  } finally {
    delete globalThis.__TEVARA_DESKTOP__;
    globalThis.fetch = nodeFetch;
  }
});

test("status, printers and the update state come from the shell", async () => {
  const c = shell();
  assert.equal((await c.status()).app, "tevara-desktop");
  assert.deepEqual(await c.printers(), ["Receipt"]);
  assert.deepEqual(await c.update(), { ready: false });
});

test("a receipt at the printer's width reaches the paper as drawn, with its options", async () => {
  const c = shell();
  const cases = [
    { options: {}, expect: /image 576x40 dots.*no drawer pulse.*partial cut, ok$/ },
    { options: { printer: "Receipt", cut: false, drawer: true },
      expect: /image 576x40 dots.*drawer pulse pin 2 50\/500 ms.*no cut, ok$/ },
  ];
  for (const { options, expect } of cases) {
    assertSent(await c.printCanvas(image(576, 40), options), { width: 576, height: 40 });
    const job = await printer.nextJob();
    assert.match(job.line, expect);
    const { rowBytes, rows, bits } = raster(job.bin);
    assert.equal(rowBytes, 72);
    assert.equal(rows, 40);
    assert.ok(bits.subarray(0, 4 * 72).every((b) => b === 0xff), "the bar is black");
    assert.ok(bits.subarray(4 * 72, 20 * 72).every((b) => b === 0), "the paper stays white");
    assert.deepEqual([...bits.subarray(30 * 72, 30 * 72 + 19)], [...Array(18).fill(0xff), 0], "the square");
    assert.ok(fs.existsSync(job.png));
  }
});

test("compact sends blank rows as paper feeds: fewer bytes, the same printed image", async () => {
  const c = shell();
  const source = image(576, 300);  // rows 4 to 149 are blank paper
  const jobs = [];
  for (const options of [{}, { compact: true }]) {
    assertSent(await c.printCanvas(source, options), { width: 576, height: 300 });
    jobs.push(await printer.nextJob());
  }
  const [plain, compact] = jobs;
  assert.match(plain.line, /image 576x300 dots in 2 block\(s\), left/);
  assert.match(compact.line, /image 576x300 dots in 2 block\(s\) \(146 dot rows fed\).*partial cut, ok$/);
  const plainBytes = fs.readFileSync(plain.bin);
  const compactBytes = fs.readFileSync(compact.bin);
  assert.ok(compactBytes.indexOf(Buffer.from([0x1b, 0x4a, 146])) > 0, "one ESC J feed of 146 rows");
  assert.equal(plainBytes.length - compactBytes.length, 146 * 72 - 3, "two chunks each, one feed");
  assert.deepEqual(fs.readFileSync(compact.png), fs.readFileSync(plain.png), "the same printed image");
});

test("other widths are scaled to 576 dots for 80 mm paper and 384 for 58 mm", async () => {
  const c = shell();
  const cases = [
    { source: image(1152, 80, 8), options: {}, size: [576, 40] },
    { source: image(288, 20, 2), options: {}, size: [576, 40] },
    { source: image(1152, 80, 8), options: { paper: 58 }, size: [384, 27] },
    { source: image(300, 30, 3), options: { dots: 512 }, size: [512, 51] },
  ];
  for (const { source, options, size } of cases) {
    const sent = await c.printCanvas(source, options);
    assert.deepEqual([sent.width, sent.height], size);
    const job = await printer.nextJob();
    assert.match(job.line, new RegExp(`image ${size[0]}x${size[1]} dots.*, ok$`));
    const { rowBytes, bits } = raster(job.bin);
    assert.equal(rowBytes, size[0] / 8);
    assert.equal(bits[0], 0xff, "the bar survives the scaling");
    assert.equal(bits[Math.floor(size[1] / 4) * rowBytes + 1], 0, "and the paper");
  }
  assert.deepEqual(PAPER_DOTS, { 80: 576, 58: 384 });
});

test("scaling lays the pixels over white paper and averages them", () => {
  // Transparent becomes white; a quarter-white block becomes light grey.
  const source = { width: 4, height: 2, data: new Uint8ClampedArray([
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 255,
    0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255,
  ]) };
  const out = scaleToWidth(source, 2);
  assert.equal(out.height, 1);
  assert.deepEqual([...out.data], [191, 191, 191, 255, 0, 0, 0, 255]);
});

test("the drawer opens through the named or the default printer", async () => {
  const c = shell();
  for (const options of [{}, { printer: "Receipt" }]) {
    assertSent(await c.openDrawer(options));
    const job = await printer.nextJob();
    assert.match(job.line, /^job \d+: 7 bytes, no image, drawer pulse pin 2 50\/500 ms, feed 0 lines, no cut, ok$/);
  }
});

test("the printers' states, a job's outcome and its state afterwards", async () => {
  const c = shell();
  assert.deepEqual(await c.printers({ detail: true }),
                   [{ name: "Receipt", default: true, state: "ready", reasons: [], jobs: 0,
                      sensors: { source: "spooler", paper: "ok", cover: "closed", online: true } }]);
  const printed = await c.printCanvas(image(576, 20), { wait: 30 });
  assert.equal(printed.state, "completed");
  assert.match((await printer.nextJob()).line, /image 576x20 dots.*, ok$/);
  const drawer = await c.openDrawer({ wait: 30 });
  assert.equal(drawer.state, "completed");
  assert.ok(drawer.job > printed.job);
  await printer.nextJob();
  const known = await c.job(printed.job);
  assert.equal(known.job, printed.job);
  assert.equal(known.state, "completed");
  assert.ok(Array.isArray(known.reasons));
  await rejectsWith(c.job(999999), "job_unknown", 404);
  assert.throws(() => c.job(0), TypeError);
});

test("a paused queue fails the wait; the retry with the error's key prints once", async () => {
  const c = shell();
  queue("cupsdisable");
  let failed;
  try {
    assert.deepEqual((await c.printers({ detail: true }))[0],
                     { name: "Receipt", default: true, state: "paused", reasons: ["paused"], jobs: 0,
                       sensors: { source: "spooler", paper: "ok", cover: "closed", online: true } });
    await rejectsWith(c.printCanvas(image(576, 24), { wait: 20 }).catch((e) => {
      failed = e;
      throw e;
    }), "printer_paused", 502);
    assert.equal(failed.state, "queued");
    assert.match(failed.key, /^[0-9a-f]{32}$/);
    assert.ok(failed.job > 0);
    // Pressed again while paused: the same job, nothing new.
    const again = await c.printCanvas(image(576, 24), { key: failed.key });
    assert.deepEqual(again, { ok: true, width: 576, height: 24, key: failed.key, job: failed.job, state: "queued" });
    assert.equal((await c.printers({ detail: true }))[0].jobs, 1);
  } finally {
    queue("cupsenable");
  }
  const retried = await c.printCanvas(image(576, 24), { key: failed.key, wait: 30 });
  assert.deepEqual(retried, { ok: true, width: 576, height: 24, key: failed.key, job: failed.job, state: "completed" });
  assert.match((await printer.nextJob()).line, /image 576x24 dots.*, ok$/);
  // Only that one: the next job at the printer is the drawer's, sent now.
  await c.openDrawer();
  assert.match((await printer.nextJob()).line, /: 7 bytes, no image, drawer pulse/);
  await assert.rejects(c.printCanvas(image(576, 2), { wait: 61 }), TypeError);
  await assert.rejects(c.openDrawer({ key: "a b" }), TypeError);
});

test("a receipt's key is kept in localStorage until it is sent, for a retry after a reload", async () => {
  const items = new Map();
  globalThis.localStorage = {
    getItem: (k) => (items.has(k) ? items.get(k) : null),
    setItem: (k, v) => items.set(k, String(v)),
    removeItem: (k) => items.delete(k),
  };
  const c = shell();
  try {
    queue("cupsdisable");
    let failed;
    try {
      await c.printCanvas(image(576, 16), { wait: 20, receipt: 1042 }).catch((e) => {
        failed = e;
      });
      assert.equal(failed.code, "printer_paused");
      assert.equal(RETRY[failed.code], "same_key");
      // Kept: the page reloaded (a new client) reuses the key, and the spooler's job.
      assert.equal(pendingKey(1042), failed.key);
      const reloaded = shell();
      const again = await reloaded.printCanvas(image(576, 16), { receipt: "1042" });
      assert.equal(again.key, failed.key);
      assert.equal(again.job, failed.job);
      assert.equal(pendingKey(1042), undefined);
      items.set("tevara-desktop-bridge.key.8", failed.key);
      forgetKey(8);
      assert.equal(pendingKey(8), undefined);
      // The same key with another receipt: refused, nothing printed, the key forgotten.
      items.set("tevara-desktop-bridge.key.7", failed.key);
      await rejectsWith(c.printCanvas(image(576, 8), { receipt: 7 }), "key_conflict", 409);
      assert.equal(RETRY.key_conflict, "stop");
      assert.equal(pendingKey(7), undefined);
    } finally {
      queue("cupsenable");
    }
    const printed = await c.printCanvas(image(576, 16), { key: failed.key, wait: 30 });
    assert.equal(printed.state, "completed");
    assert.match((await printer.nextJob()).line, /image 576x16 dots.*, ok$/);
    await c.openDrawer();
    assert.match((await printer.nextJob()).line, /: 7 bytes, no image, drawer pulse/);
    assert.match(messageFor("job_unknown"), /no longer knows/);
    await assert.rejects(c.openDrawer({ receipt: "" }), TypeError);
  } finally {
    delete globalThis.localStorage;
  }
});

test("the bridge's refusals arrive as errors with its codes", async () => {
  const c = shell();
  await rejectsWith(c.printCanvas(image(576, 8), { printer: "Missing" }), "no_such_printer", 404);
  await rejectsWith(c.openDrawer({ printer: "Missing" }), "no_such_printer", 404);
  await rejectsWith(c.installUpdate(), "no_update", 409);
  const stranger = createClient({ desktop, fetch: fetchFrom("http://localhost:8481") });
  await rejectsWith(stranger.status(), "forbidden", 403);
  const wrongToken = createClient({
    desktop: { bridge: { url: desktop.bridge.url, token: "0".repeat(32) } }, fetch: fetchFrom(ORIGIN),
  });
  await rejectsWith(wrongToken.printers(), "forbidden", 403);
});

test("failures before an answer have the client's own codes", async () => {
  const closed = net.createServer();
  await new Promise((resolve) => closed.listen(0, "127.0.0.1", resolve));
  const port = closed.address().port;
  await new Promise((resolve) => closed.close(resolve));
  const gone = createClient({ desktop: { bridge: { url: "http://127.0.0.1:" + port, token: "x" } } });
  await rejectsWith(gone.status(), "bridge_unreachable", 0);
  await rejectsWith(shell().printCanvas(image(576, 3700)), "too_large", 0);
  await assert.rejects(shell().printCanvas({ width: 2, height: 2, data: new Uint8Array(15) }), TypeError);
  await assert.rejects(shell().printCanvas(image(576, 2), { threshold: 256 }), TypeError);
  await assert.rejects(shell().printCanvas(image(576, 2), { paper: 57 }), TypeError);
});

// The page's answer once `predicate` holds of it, within 5 s.
async function until(call, predicate) {
  const end = Date.now() + 5000;
  for (;;) {
    let answer;
    try {
      answer = await call();
    } catch (error) {
      answer = error;
    }
    if (predicate(answer)) return answer;
    if (Date.now() > end) return answer;
    await new Promise((resolve) => setTimeout(resolve, 30));
  }
}

test("the shop's scale: listed, weighed in whole grams, waited for until stable, zeroed and tared", async () => {
  const c = shell();
  await scale.do("reset");
  await scale.do("weight 1.234 stable");
  // The shop's only scale: the name may be left out.
  const first = await until(() => c.weigh(), (w) => w.weight === "1.234");
  assert.deepEqual(first, { ok: true, grams: 1234, weight: "1.234", unit: "kg", stable: true,
                            reading: first.reading, at: first.at });
  assert.deepEqual(await c.scales(), [{ name: "Counter", protocol: "mt-sics", port: scale.link,
                                        state: "ready", reading: first.reading }]);
  assert.ok(Math.abs(Date.parse(first.at) - Date.now()) < 5000, first.at);
  assert.deepEqual(await c.weigh({ name: "Counter" }), first, "the same weight is the same reading");
  // A load put on and settling: the page waits for the stable weight after its reading.
  await scale.do("settle 0.875 600");
  const settled = await c.weigh({ stable: true, wait: 5, since: first.reading });
  assert.equal(settled.weight, "0.875");
  assert.equal(settled.grams, 875);
  assert.equal(settled.stable, true);
  assert.notEqual(settled.reading, first.reading);
  // Zero and tare: the scale's own commands.
  assert.deepEqual(await c.zero(), { ok: true });
  assert.equal((await until(() => c.weigh(), (w) => w.weight === "0.000")).weight, "0.000");
  await scale.do("weight 1.375 stable");
  assert.equal((await until(() => c.weigh(), (w) => w.weight === "0.500")).weight, "0.500");
  assert.deepEqual(await c.tare("Counter"), { ok: true });
  assert.equal((await until(() => c.weigh(), (w) => w.weight === "0.000")).weight, "0.000");
});

test("the scale's failures arrive with their codes, reasons and what the page does next", async () => {
  const c = shell();
  await scale.do("reset");
  await rejectsWith(c.weigh({ name: "Back room" }), "no_such_scale", 404);
  assert.equal(RETRY.no_such_scale, "stop");
  // Over its capacity: the scale's word as the reason.
  await scale.do("over");
  const over = await until(() => c.weigh(), (e) => e instanceof BridgeError);
  assert.equal(over.code, "scale_error");
  assert.equal(over.status, 502);
  assert.equal(over.reason, "over_capacity");
  assert.equal(RETRY.scale_error, "fresh");
  await scale.do("normal");
  // A load that never settles: unstable at the end of the wait.
  await scale.do("unstable");
  await until(() => c.weigh(), (w) => w.stable === false);
  let unstable;
  await rejectsWith(c.weigh({ stable: true, wait: 1 }).catch((e) => {
    unstable = e;
    throw e;
  }), "scale_unstable", 504);
  assert.equal(RETRY[unstable.code], "fresh");
  assert.equal((await c.weigh()).stable, false, "without stable: the moving weight");
  assert.equal((await c.zero().catch((e) => e)).reason, "busy");
  // The adapter pulled out: unavailable at once, with the port's reason.
  await scale.do("unplug");
  const gone = await until(() => c.weigh({ stable: true, wait: 10 }), (e) => e instanceof BridgeError);
  assert.equal(gone.code, "scale_unavailable");
  assert.match(gone.reason, /^(unplugged|no such port)$/);
  assert.equal((await c.scales())[0].state, "unavailable");
  await scale.do("plug");
  await scale.do("weight 0.250 stable");
  assert.equal((await until(() => c.weigh(), (w) => w.weight === "0.250")).grams, 250);
  assert.match(messageFor("scale_unavailable"), /cannot be reached/);
  // Wrong arguments never reach the bridge.
  for (const options of [{ wait: 61 }, { stable: "yes" }, { since: "77" }, { since: "r-007" }, { name: "" }]) {
    await assert.rejects(c.weigh(options), TypeError, JSON.stringify(options));
  }
  await assert.rejects(c.zero(42), TypeError);
});

test("pole() shows the lines on the shop's display; its refusals arrive with their codes", async () => {
  const c = shell();
  assert.deepEqual(await c.pole(["المجموع", "12.500 د.أ"], { name: "Pole" }), { ok: true });
  assert.match(await pole.next(), /^screen \d+ \(56 bytes\):/);
  assert.deepEqual(pole.screen().slice(0, 2),
                   [" ".repeat(13) + "\uFEC9\uFEED\uFEE3\uFE9F\uFEE3\uFEDF\uFE8D",
                    " ".repeat(10) + "\uFE83.\uFEA9 12.500"]);
  // Without a name: the devices file's first display; [] clears it.
  assert.deepEqual(await c.pole([]), { ok: true });
  assert.match(await pole.next(), /^screen \d+ \(56 bytes\): \| {20}\| \| {20}\|$/);

  let refused;
  await rejectsWith(c.pole(["خصم", "10€"], { name: "Pole" }).catch((e) => {
    refused = e;
    throw e;
  }), "text_not_displayable", 422);
  assert.equal(refused.line, 2);
  assert.equal(RETRY.text_not_displayable, "stop");
  await rejectsWith(c.pole(["a"], { name: "Nobody" }), "no_such_display", 404);
  await c.pole(["a"], { name: "Gone" }).then(() => assert.fail("shown on a gone display"), (e) => {
    assert.equal(e.code, "display_unavailable");
    assert.equal(e.status, 502);
    assert.equal(e.reason, "no such port");
    assert.equal(RETRY[e.code], "fresh");
  });
  await assert.rejects(c.pole("المجموع"), TypeError);
  await assert.rejects(c.pole(["a", "b", "c", "d", "e"]), TypeError);
  await assert.rejects(c.pole([12]), TypeError);
  // Nothing of those reached the display: its next screen is the next lines.
  assert.deepEqual(await c.pole(["TOTAL"], { name: "Pole" }), { ok: true });
  assert.match(await pole.next(), /^screen \d+ \(56 bytes\): \|TOTAL {15}\|/);
});

test("a pole display on the receipt printer's display port: one raw job of the printer's queue", async () => {
  const c = shell();
  assert.deepEqual(await c.pole(["TOTAL", "9.000"], { name: "Receipt pole" }), { ok: true });
  const job = await printer.nextJob();
  const bytes = fs.readFileSync(job.bin);
  // ESC = 2 (to the display), the display's frame, ESC = 1 (the printer's own again).
  assert.deepEqual([...bytes.subarray(0, 3)], [0x1b, 0x3d, 0x02]);
  assert.deepEqual([...bytes.subarray(-3)], [0x1b, 0x3d, 0x01]);
  assert.equal(bytes.length, 3 + 56 + 3);
  assert.ok(bytes.includes(Buffer.from("TOTAL" + " ".repeat(15))));
});

test("the customer's screen calls check their arguments and reach the bridge", async () => {
  const c = shell();
  await assert.rejects(c.openDisplay({ path: "customer" }), TypeError);
  await assert.rejects(c.openDisplay({}), TypeError);
  await assert.rejects(c.showOnDisplay(undefined), TypeError);
  await rejectsWith(c.showOnDisplay({ pad: "x".repeat(64 * 1024) }), "state_too_large", 0);
  // This bridge has no window shell, so no customer's screen: the calls are
  // answered as a shell without one answers them (the real shell's are in
  // the demo shop's end-to-end test).
  for (const call of [() => c.screens(), () => c.openDisplay({ path: "/customer" }),
                      () => c.showOnDisplay({ total: 5 }), () => c.closeDisplay()]) {
    await rejectsWith(call(), "not_found", 404);
  }
});
