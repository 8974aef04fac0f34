// The demo shop in the real shell on a virtual X display: a click on the
// print button prints the receipt through the bridge, CUPS and the virtual
// printer, at 80 mm and at 58 mm, and the printed images match the golden
// ones; the drawer button pulses the drawer; a refused job shows its Arabic
// sentence; with the shop's server gone, the start page's offline offer
// opens the shop's saved copy, which still prints; a receipt pressed at a
// paused queue before the shell is killed prints once after the restart.
// Apples are weighed on the till's scale (the virtual scale, named in the
// shop's devices file) and sold by the gram, on the receipt too. On a till
// with two monitors and a pole display the customer sees the sale on the
// second monitor and its total on the pole display, both following each
// change.
//
//   node --test tests/demo/shop.test.mjs
//
// Environment: TEVARA_BINARY (the shell), TEVARA_VIRTUAL_PRINTER,
// TEVARA_VIRTUAL_SCALE, TEVARA_VIRTUAL_POLE, TEVARA_ARTIFACTS (screenshots,
// the printed receipts and the pole display's screen); TEVARA_UPDATE_GOLDEN=1
// writes the golden receipts instead of comparing.
import test from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { spawn, execFileSync } from "node:child_process";
import { once } from "node:events";
import { createRequire } from "node:module";
import readline from "node:readline";

import { BUILD, ROOT, SANITIZER_ENV, startReceiptPrinter } from "./printer.mjs";
import { startScale, writeDevices } from "./scale.mjs";

const fixtures = createRequire(import.meta.url)("../e2e/fixtures.cjs");

const BINARY = process.env.TEVARA_BINARY || path.join(BUILD, "tevara-desktop");
const POLE = process.env.TEVARA_VIRTUAL_POLE || path.join(BUILD, "tools/virtual-pole/tevara-virtual-pole");
const ARTIFACTS = process.env.TEVARA_ARTIFACTS || path.join(os.tmpdir(), "tevara-demo-artifacts");
const GOLDEN_80 = path.join(ROOT, "tests/demo/golden/receipt-80mm.png");
const GOLDEN_58 = path.join(ROOT, "tests/demo/golden/receipt-58mm.png");
const GOLDEN_WEIGHED = path.join(ROOT, "tests/demo/golden/receipt-weighed-80mm.png");
const ACCENT = "#7f40fe";
const SCALE = "#0e6f8a";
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

// The weigh button of the apples: the one area of the shop in the scale's
// colour.
async function weighButton() {
  x(["xdotool", "mousemove", "0", "0"]);
  return waitFor("the shop's weigh button", () => {
    const a = areaOf(SCALE);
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

test("the demo shop weighs apples on the till's scale and sells them by the gram", async () => {
  const printer = await startReceiptPrinter();
  const scale = await startScale("toledo");
  const shop = await startShop();
  const home = makeHome(shop.url);
  // The till's scale, as the shop's IT names it in the devices file.
  writeDevices(home.configDir, [
    { name: "Scale", kind: "scale", link: "serial:" + scale.link, protocol: "toledo" },
  ]);
  const shell = startShell(home, printer.env);
  try {
    await settledPrintButton();
    const weigh = await weighButton();
    const center = (a) => [a.x + a.w / 2, a.y + a.h / 2];
    // Apples put on the scale: it settles on 1.234 kg while the shop waits
    // for a stable weight. The line "تفاح — 1.234 كغ" costs 1234 g at 7.50
    // the kilogram, 9.26, on the screen and on the receipt.
    await scale.do("settle 1.234 800");
    await click(...center(weigh));
    await waitFor("the weighed sentence", () => areaOf(OK_TEXT).count > 30);
    screenshot("shop-weighed");
    // The weighed line moved the print button down.
    await click(...center(await printButton()));
    const receipt = await nextJob(printer);
    assert.match(receipt.line, /image 576x\d+ dots .*partial cut, ok$/);
    fs.copyFileSync(receipt.png, path.join(ARTIFACTS, "receipt-weighed.png"));
    expectGolden(receipt.png, GOLDEN_WEIGHED);

    // Too heavy for the scale: its own word, in Arabic, in red.
    await scale.do("over");
    await sleep(300);
    await click(...center(weigh));
    await waitFor("the over-capacity sentence", () => areaOf(ERROR_TEXT).count > 30);
    screenshot("shop-scale-over");
    // Back in its range, weighed again (green), then its cable pulled out:
    // the scale is unavailable, said at once, in red.
    await scale.do("normal");
    await scale.do("weight 0.500 stable");
    await sleep(300);
    await click(...center(weigh));
    await waitFor("the weighed sentence", () => areaOf(OK_TEXT).count > 30);
    await scale.do("unplug");
    await sleep(1500);
    await click(...center(weigh));
    await waitFor("the scale-unavailable sentence", () => areaOf(ERROR_TEXT).count > 30);
    screenshot("shop-scale-unplugged");
    // Plugged back: weighed once more and printed on the next receipt.
    await scale.do("plug");
    await sleep(1500);
    await click(...center(weigh));
    await waitFor("the weighed sentence", () => areaOf(OK_TEXT).count > 30);
    await click(...center(await printButton()));
    assert.match((await nextJob(printer)).line, /image 576x\d+ dots .*partial cut, ok$/);
    // The shell ends as it should, its scale's reader with it.
    assert.equal(await shell.stop(), 0, shell.stderr());
  } finally {
    await shell.stop();
    await shop.stop();
    await scale.stop();
    await printer.stop();
    fs.rmSync(home.dir, { recursive: true, force: true });
  }
});

// The simulated pole display on a pseudo-terminal: its screens as it prints
// them, and the rows of its screen.txt.
async function startPole(folder, out) {
  const link = path.join(folder, "pole");
  const child = spawn(POLE, ["--link", link, "--out", out], { stdio: ["ignore", "pipe", "inherit"] });
  const lines = [];
  readline.createInterface({ input: child.stdout }).on("line", (line) => lines.push(line));
  await waitFor("the pole display", () => lines.length > 0);
  assert.match(lines.shift(), /^listening on /);
  const rows = () => {
    try {
      return fs.readFileSync(path.join(out, "screen.txt"), "utf8").split("\n").slice(0, 2);
    } catch {
      return [];
    }
  };
  return { link, lines, rows, stop: () => (child.kill(), once(child, "exit")) };
}

// The amount as the demo shop writes it, in the digits the pole display
// shows it in (code page 864: the Arabic-Indic digits, "." for "٫").
const poleAmount = (amount) =>
  amount.toFixed(2).replace(/[0-9]/g, (d) => String.fromCharCode(0x660 + Number(d)));
// A sale's total as the demo shop counts it: the VAT of 15 % in whole halalas.
const withVat = (subtotal) => subtotal + Math.round(subtotal * 0.15 * 100) / 100;

test("the customer sees the sale on the second monitor and its total on the pole display", async () => {
  const monitors = await fixtures.startDisplay(undefined, "1024x768 800x600");
  const ownDisplay = display;
  display = monitors.display;
  const printer = await startReceiptPrinter();
  const shop = await startShop();
  const home = makeHome(shop.url);
  const pole = await startPole(home.dir, path.join(ARTIFACTS, "pole"));
  // The till's devices file, as the shop's IT writes it.
  fs.writeFileSync(path.join(home.configDir, "devices.json"), JSON.stringify({
    devices: [{ name: "Pole", kind: "display", link: "serial:" + pole.link }],
  }, null, 2));
  const shell = startShell(home, printer.env);
  const customerShot = (name) => {
    const file = screenshot(name);
    const crop = path.join(ARTIFACTS, name + "-customer.png");
    x(["convert", file, "-crop", "800x600+1024+0", "+repage", crop]);
    return crop;
  };
  try {
    // The sample sale: 2 coffees (12), a croissant (9.5), a juice (14), VAT
    // 15 %. On the pole: "المجموع" and the total, right to left.
    const first = await waitFor("the total on the pole display",
                                () => pole.rows()[1]?.trimStart() === "\uFEB1.\uFEAD " + poleAmount(withVat(47.5)) &&
                                      pole.rows());
    assert.equal(first[0].length, 20);
    assert.equal(first[0].trimStart(), "\uFEC9\uFEED\uFEE3\uFE9F\uFEE3\uFEDF\uFE8D", "المجموع at the right");
    assert.ok(pole.lines.every((line) => !line.includes("problem")), pole.lines.join("\n"));
    // The customer's view fills the second monitor: its total bar in the
    // shop's accent colour.
    await waitFor("the customer's view on the second monitor",
                  () => shareOfShot(customerShot("customer"), ACCENT) > 0.05);
    const before = customerShot("customer-before");
    fs.copyFileSync(path.join(ARTIFACTS, "pole/screen.png"), path.join(ARTIFACTS, "pole-before.png"));

    // One more coffee (the first product, the first stop of the keyboard):
    // 59.50 and its VAT on both.
    const main = x(["xdotool", "search", "--onlyvisible", "--name", "^تيفارا$"]).split("\n").filter(Boolean)
      .find((id) => Number(/^X=(-?\d+)/m.exec(x(["xdotool", "getwindowgeometry", "--shell", id]))[1]) < 1024);
    x(["xdotool", "windowfocus", "--sync", main]);
    for (const key of ["Tab", "Return"]) x(["xdotool", "key", "--clearmodifiers", key]);
    await waitFor("the new total on the pole display",
                  () => pole.rows()[1]?.trimStart() === "\uFEB1.\uFEAD " + poleAmount(withVat(59.5)));
    await waitFor("the customer's view after the change",
                  () => differingPixels(customerShot("customer-after"), before) > 500);
    screenshot("customer-and-shop");
    assert.ok(pole.lines.every((line) => !line.includes("problem")), pole.lines.join("\n"));
  } finally {
    await shell.stop();
    await pole.stop();
    await shop.stop();
    await printer.stop();
    monitors.stop();
    display = ownDisplay;
    fs.rmSync(home.dir, { recursive: true, force: true });
  }
});

// The share of an image's pixels close to `color`.
function shareOfShot(file, color) {
  return Number(x(["convert", file, "-alpha", "off", "-fuzz", "3%", "-fill", "black", "+opaque", color,
                   "-fill", "white", "-opaque", color, "-format", "%[fx:mean]", "info:"]).trim());
}
