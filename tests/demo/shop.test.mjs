// The demo shop in the real shell on a virtual X display: a click on the
// print button prints the receipt through the bridge, CUPS and the virtual
// printer, at 80 mm and at 58 mm, and the printed images match the golden
// ones; the drawer button pulses the drawer; a refused job shows its Arabic
// sentence; with the shop's server gone, the start page's offline offer
// opens the shop's saved copy, which still prints; a receipt pressed at a
// paused queue before the shell is killed prints once after the restart.
//
//   node --test tests/demo/shop.test.mjs
//
// Environment: TEVARA_BINARY (the shell), TEVARA_VIRTUAL_PRINTER,
// TEVARA_ARTIFACTS (screenshots and the printed receipts);
// TEVARA_UPDATE_GOLDEN=1 writes the golden receipt instead of comparing.
import test from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { spawn, execFileSync } from "node:child_process";
import { createRequire } from "node:module";

import { BUILD, ROOT, SANITIZER_ENV, startReceiptPrinter } from "./printer.mjs";

const fixtures = createRequire(import.meta.url)("../e2e/fixtures.cjs");

const BINARY = process.env.TEVARA_BINARY || path.join(BUILD, "tevara-desktop");
const ARTIFACTS = process.env.TEVARA_ARTIFACTS || path.join(os.tmpdir(), "tevara-demo-artifacts");
const GOLDEN_80 = path.join(ROOT, "tests/demo/golden/receipt-80mm.png");
const GOLDEN_58 = path.join(ROOT, "tests/demo/golden/receipt-58mm.png");
const ACCENT = "#7f40fe";
const OK_TEXT = "#067647";
const ERROR_TEXT = "#b42318";
const MUTED = "#5a5b86";
const WAIT = 90000; // only keeps a broken machine from hanging the test

fs.mkdirSync(ARTIFACTS, { recursive: true });

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function waitFor(what, predicate) {
  const end = Date.now() + WAIT;
  for (;;) {
    const value = await predicate();
    if (value) return value;
    if (Date.now() > end) throw new Error("timed out waiting for " + what);
    await sleep(200);
  }
}

let display;
let xvfb;

function x(args) {
  return execFileSync(args[0], args.slice(1), {
    env: { ...process.env, DISPLAY: display },
    encoding: "utf8",
    stdio: ["ignore", "pipe", "pipe"],
  });
}

function screenshot(name) {
  const file = path.join(ARTIFACTS, name + ".png");
  x(["import", "-window", "root", file]);
  return file;
}

// The bounding box of the screen's pixels close to `color`.
function areaOf(color) {
  const file = screenshot("probe");
  const box = x(["convert", file, "-alpha", "off", "-fuzz", "3%", "-fill", "black", "+opaque", color,
                 "-fill", "white", "-opaque", color, "-format", "%@ %[fx:int(mean*w*h+0.5)]", "info:"]);
  const m = /^(\d+)x(\d+)\+(\d+)\+(\d+) (\d+)$/.exec(box.trim());
  return m ? { w: +m[1], h: +m[2], x: +m[3], y: +m[4], count: +m[5] } : { count: 0 };
}

// The print button: the one area of the shop filled with the accent colour
// (on the start page the brand's ribbon and the progress bar are in it too,
// but far apart, so that their box is mostly empty).
async function printButton() {
  x(["xdotool", "mousemove", "0", "0"]);
  return waitFor("the shop's print button", () => {
    const a = areaOf(ACCENT);
    return a.count > 0 && a.h >= 30 && a.w >= 100 && a.count >= 0.6 * a.w * a.h ? a : null;
  });
}

// The print button once the shop's first answers from the bridge are in: it
// must not have moved meanwhile, or a press made where it first appeared
// would land beside it (as a cashier's would).
async function settledPrintButton() {
  const first = await printButton();
  await sleep(1000);
  const settled = await printButton();
  assert.deepEqual({ x: settled.x, y: settled.y, w: settled.w, h: settled.h },
                   { x: first.x, y: first.y, w: first.w, h: first.h },
                   "the print button moved once the shop's page had shown it");
  return settled;
}

// The printer's next job; without one, the screen as it was then, for the
// failure's report.
async function nextJob(printer) {
  try {
    return await printer.nextJob();
  } catch (error) {
    screenshot("no-job");
    throw error;
  }
}

// Gives the shell's window the keyboard focus.
function focusShell() {
  const [id] = x(["xdotool", "search", "--onlyvisible", "--name", "^تيفارا$"]).split("\n");
  x(["xdotool", "windowfocus", "--sync", id]);
}

function keys(...sequence) {
  focusShell();
  for (const key of sequence) x(["xdotool", "key", "--clearmodifiers", key]);
}

// The pointer moves onto the spot and rests there before it presses, as a
// hand does, so that the page sees it arrive first.
async function click(cx, cy) {
  x(["xdotool", "mousemove", String(Math.round(cx)), String(Math.round(cy))]);
  await sleep(200);
  x(["xdotool", "click", "1"]);
  x(["xdotool", "mousemove", "0", "0"]);
}

// Pixels that differ after a slight blur of both images: edges that moved by
// part of a dot (another build of the same fonts) hardly count, a changed
// glyph does (one other digit in the order number: about 130 dots).
function differingPixels(a, b) {
  const blur = (file) => {
    const out = path.join(ARTIFACTS, path.basename(file, ".png") + "-blurred.png");
    x(["convert", file, "-colorspace", "Gray", "-blur", "0x1.2", out]);
    return out;
  };
  try {
    x(["compare", "-metric", "AE", "-fuzz", "35%", blur(a), blur(b), "null:"]);
    return 0;
  } catch (e) {
    // compare exits 1 when the images differ and prints the count on stderr.
    const count = Number(String(e.stderr).trim());
    if (e.status === 1 && Number.isFinite(count)) return count;
    throw e;
  }
}

function size(file) {
  return x(["identify", "-format", "%wx%h", file]).trim();
}

// The printed receipt against its golden image: the same size in dots, and
// at most 0.01 % of the dots different.
function expectGolden(png, golden) {
  if (process.env.TEVARA_UPDATE_GOLDEN === "1") {
    fs.mkdirSync(path.dirname(golden), { recursive: true });
    fs.copyFileSync(png, golden);
  }
  assert.equal(size(png), size(golden), "the receipt's size in dots");
  const differing = differingPixels(png, golden);
  const [w, h] = size(golden).split("x").map(Number);
  assert.ok(differing <= w * h * 0.0001,
            `${differing} of ${w * h} dots differ from the golden receipt (${golden})`);
}

function startShop(port = 0) {
  const child = spawn(process.execPath, [
    path.join(ROOT, "demo/server.mjs"), "--port", String(port),
    "--now", "2026-01-15T10:30:00Z", "--time-zone", "UTC",
  ], { stdio: ["ignore", "pipe", "inherit"] });
  return new Promise((resolve, reject) => {
    child.stdout.once("data", (chunk) => {
      const url = /http:\/\/localhost:\d+/.exec(String(chunk))[0];
      resolve({ url, stop: () => (child.kill(), exited) });
    });
    const exited = new Promise((done) => child.on("exit", done));
    exited.then(() => reject(new Error("the demo shop ended")));
  });
}

function makeHome(shopUrl) {
  const home = fixtures.makeHome("tevara-demo-");
  fs.mkdirSync(home.configDir, { recursive: true });
  fs.writeFileSync(home.configFile, JSON.stringify({ server_url: shopUrl, opened_once: false }, null, 2));
  return home;
}

function startShell(home, printerEnv) {
  const child = fixtures.startInHome(home, BINARY, { DISPLAY: display, ...SANITIZER_ENV, ...printerEnv },
                                     { stdio: ["ignore", "ignore", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (chunk) => (stderr += chunk));
  const exited = new Promise((resolve) => child.on("exit", (code) => resolve(code)));
  return {
    exited,
    stderr: () => stderr,
    stop: () => (child.kill("SIGTERM"), exited),
    crash: () => (child.kill("SIGKILL"), exited),
  };
}

test.before(async () => {
  xvfb = await fixtures.startDisplay();
  display = xvfb.display;
});
test.after(() => xvfb && xvfb.stop());

test("the demo shop prints its receipt and opens the drawer, online and from its saved copy", async () => {
  const printer = await startReceiptPrinter();
  let shop = await startShop();
  const home = makeHome(shop.url);
  let shell = startShell(home, printer.env);
  try {
    const button = await settledPrintButton();
    screenshot("shop");
    await click(button.x + button.w / 2, button.y + button.h / 2);
    const receipt = await nextJob(printer);
    assert.match(receipt.line, /: \d+ bytes, image 576x\d+ dots .*no drawer pulse, feed 4 lines, partial cut, ok$/);
    fs.copyFileSync(receipt.png, path.join(ARTIFACTS, "receipt.png"));
    expectGolden(receipt.png, GOLDEN_80);
    await waitFor("the printed sentence", () => areaOf(OK_TEXT).count > 30);
    screenshot("shop-printed");

    // 58 mm paper (the choice before the print button): 384 dots.
    keys("shift+Tab", "Down");
    await sleep(500);
    await click(button.x + button.w / 2, button.y + button.h / 2);
    const narrow = await nextJob(printer);
    assert.match(narrow.line, /: \d+ bytes, image 384x\d+ dots .*partial cut, ok$/);
    fs.copyFileSync(narrow.png, path.join(ARTIFACTS, "receipt-58mm.png"));
    expectGolden(narrow.png, GOLDEN_58);
    screenshot("shop-58mm");

    // The drawer button sits beside the print button (to its left).
    await click(button.x - 10 - button.w / 2, button.y + button.h / 2);
    const drawer = await nextJob(printer);
    assert.match(drawer.line, /: 7 bytes, no image, drawer pulse pin 2 50\/500 ms, feed 0 lines, no cut, ok$/);
    const queue = (command) => x([command, "-h", printer.env.CUPS_SERVER, "Receipt"]);

    // The printer's state line turns from ready (text colour) to paused with
    // the receipt waiting (muted) after a press at a paused queue, whose
    // failure (printer_paused) is said in Arabic, in red.
    const mutedReady = areaOf(MUTED).count;
    queue("cupsdisable");
    await click(button.x + button.w / 2, button.y + button.h / 2);
    await waitFor("the printer_paused sentence", () => areaOf(ERROR_TEXT).count > 30);
    await waitFor("the paused printer's state line", () => areaOf(MUTED).count > mutedReady + 100);
    screenshot("shop-printer-paused");
    // Resumed, the waiting receipt prints; pressed again, the shop waits for
    // that same job (its key) and says printed: one receipt, not two.
    queue("cupsenable");
    const resumed = await nextJob(printer);
    assert.match(resumed.line, /image 384x\d+ dots .*partial cut, ok$/);
    await click(button.x + button.w / 2, button.y + button.h / 2);
    await waitFor("the printed sentence after the retry", () => areaOf(OK_TEXT).count > 30);
    screenshot("shop-retried");
    await click(button.x - 10 - button.w / 2, button.y + button.h / 2);
    assert.match((await nextJob(printer)).line, /: 7 bytes, no image, drawer pulse/,
                 "the next job after the retry is the drawer's");

    // A crash while a receipt waits at a paused queue: the shell is killed
    // and started again. The shop's client kept the receipt's key
    // (localStorage) and the shell its journal, so the receipt prints once
    // when the queue resumes, and the press after the restart answers that
    // job ("printed") instead of sending a second copy.
    queue("cupsdisable");
    const errorsBefore = areaOf(ERROR_TEXT).count;
    await click(button.x + button.w / 2, button.y + button.h / 2);
    await waitFor("the printer_paused sentence", () => areaOf(ERROR_TEXT).count > errorsBefore + 30);
    assert.equal(await shell.crash(), null);
    shell = startShell(home, printer.env);
    const restarted = await settledPrintButton();
    queue("cupsenable");
    const queued = await nextJob(printer);
    // The shop keeps its paper (58 mm) across the restart.
    assert.match(queued.line, /image 384x\d+ dots .*partial cut, ok$/);
    await sleep(1000); // the printer's state line settles
    const okBefore = areaOf(OK_TEXT).count;
    await click(restarted.x + restarted.w / 2, restarted.y + restarted.h / 2);
    await waitFor("the printed sentence after the restart", () => areaOf(OK_TEXT).count > okBefore + 30);
    screenshot("shop-after-crash");
    await click(restarted.x - 10 - restarted.w / 2, restarted.y + restarted.h / 2);
    assert.match((await nextJob(printer)).line, /: 7 bytes, no image, drawer pulse/,
                 "the next job after the press that followed the restart is the drawer's");

    // A queue that refuses jobs: the bridge's print_failed, in Arabic, in red.
    queue("cupsreject");
    await click(button.x + button.w / 2, button.y + button.h / 2);
    await waitFor("the print_failed sentence", () => areaOf(ERROR_TEXT).count > 30);
    screenshot("shop-print-failed");
    queue("cupsaccept");

    // Without the shop's server: the offline offer, and the saved copy.
    assert.equal(await shell.stop(), 0, shell.stderr());
    await shop.stop();
    shell = startShell(home, printer.env);
    await waitFor("the offline offer", () => areaOf(ERROR_TEXT).count > 30);
    screenshot("start-offline");
    keys("Tab", "Return"); // "open without internet"
    // The offer's button is filled with the accent too: the shop's page is
    // there once the offer's sentence has gone.
    await waitFor("the saved copy", () => areaOf(ERROR_TEXT).count === 0);
    const again = await settledPrintButton();
    screenshot("shop-offline");
    await click(again.x + again.w / 2, again.y + again.h / 2);
    const offline = await nextJob(printer);
    assert.match(offline.line, /image 384x\d+ dots .*partial cut, ok$/);  // the kept 58 mm paper
    shop = null;
  } finally {
    await shell.stop();
    if (shop) await shop.stop();
    await printer.stop();
    fs.rmSync(home.dir, { recursive: true, force: true });
  }
});
