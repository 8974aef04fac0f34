// The start page's devices view in the real shell under Xvfb: the shop's
// devices file with a network receipt printer (the virtual printer on a
// loopback port) under an Arabic name and a label printer that nothing
// answers, reached from the connect view by the keyboard; each device with
// its own word, and a test receipt that reaches the printer. Then a devices
// file with a fault, said in its sentence.
//
//   node --test tests/e2e/devices.test.js
//
// Environment: TEVARA_BINARY, TEVARA_VIRTUAL_PRINTER, TEVARA_ARTIFACTS.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { spawn } = require("node:child_process");
const fixtures = require("./fixtures.cjs");
const { sleep, waitFor, screenshot, keys, startShell, stopShell, freePort } = require("./window.cjs");

const PRINTER = process.env.TEVARA_VIRTUAL_PRINTER ||
  path.resolve(__dirname, "../../build/linux/tools/virtual-printer/tevara-virtual-printer");

// The virtual printer on a free port: its port and its job lines.
async function startPrinter(out, options = []) {
  fs.mkdirSync(out, { recursive: true });
  const child = spawn(PRINTER, ["--port", "0", "--out", out, ...options], { stdio: ["ignore", "pipe", "inherit"] });
  const lines = [];
  let text = "";
  child.stdout.on("data", (chunk) => {
    text += chunk;
    const parts = text.split("\n");
    text = parts.pop();
    lines.push(...parts);
  });
  const first = await waitFor("the printer's port", () => lines.find((l) => l.startsWith("listening on")));
  return { port: Number(first.split(":").pop()), lines, stop: () => child.kill() };
}

function writeDevices(home, devices) {
  fs.mkdirSync(home.configDir, { recursive: true });
  fs.writeFileSync(path.join(home.configDir, "devices.json"), devices);
}

// The connect view of a server nothing answers, then Tab to the devices link.
async function openDevicesView(run) {
  await run.window();
  await sleep(1500);  // the probe of the unreachable server ends
  for (let i = 0; i < 3; i++) keys("Tab");
  keys("Return");
  await sleep(1500);
}

test("each device with its own word, and a test receipt that reaches the printer", async () => {
  const home = fixtures.makeHome("tevara-devices-");
  const printer = await startPrinter(path.join(home.dir, "receipts"), ["--status", "paper=near_end"]);
  fixtures.writeConfig(home, { server_url: "http://127.0.0.1:" + (await freePort()), opened_once: false });
  writeDevices(home, JSON.stringify({ devices: [
    { name: "مطبخ", kind: "receipt", link: "tcp://127.0.0.1:" + printer.port },
    { name: "Labels", kind: "label", link: "tcp://127.0.0.1:" + (await freePort()) },
  ] }));
  const run = startShell(home);
  try {
    await openDevicesView(run);
    screenshot("devices-view");
    // The devices view has the focus on its refresh button; the test print
    // of the only receipt printer is just before it.
    keys("shift+Tab");
    keys("Return");
    const job = await waitFor("the test receipt at the printer", () => printer.lines.find((l) => /^job \d+: .*image 384x150/.test(l)));
    assert.match(job, /, ok;/);
    await sleep(800);
    screenshot("devices-test-printed");
    // The log says the devices file and what the printers said.
    const log = fs.readFileSync(path.join(home.dir, "state", "app.tevara.desktop", "tevara.log"), "utf8");
    assert.match(log, /devices\.json: 2 devices/);
  } finally {
    await stopShell(run);
    printer.stop();
  }
});

test("a devices file with a fault is said at the start, naming the file and the fault", async () => {
  const home = fixtures.makeHome("tevara-devices-");
  fixtures.writeConfig(home, { server_url: "http://127.0.0.1:" + (await freePort()), opened_once: false });
  writeDevices(home, '{"devices":[{"name":"Kitchen","kind":"printer","link":"tcp://10.0.0.5"}]}');
  const run = startShell(home);
  try {
    // The start stops on it, with its sentence, until the cashier goes on.
    await run.window();
    await sleep(1500);
    screenshot("devices-fault-at-start");
    keys("Return");  // "without the shop's devices": the connect view goes on
    await sleep(1500);
    screenshot("devices-fault-went-on");
    await openDevicesView(run);
    screenshot("devices-file-fault");
    const log = fs.readFileSync(path.join(home.dir, "state", "app.tevara.desktop", "tevara.log"), "utf8");
    assert.match(log, /device 1: no such kind "printer"/);
  } finally {
    await stopShell(run);
  }
});
