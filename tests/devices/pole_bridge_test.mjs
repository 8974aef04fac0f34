// POST /pole from outside, through the real bridge with the shell's own
// services (tevara_bridge_test_server --system-spooler, which reads the
// shop's devices file where the shell does), over the real serial link to
// the simulated pole display (tools/virtual-pole) on a pseudo-terminal; for
// the Windows build the server runs under Wine and each display is a COM
// port of the serial tests' prefix, mapped onto the pseudo-terminal through
// HKLM\Software\Wine\Ports as a shop's machine maps a port.
//
//   node --test tests/devices/pole_bridge_test.mjs
//
// Environment: TEVARA_BRIDGE_SERVER, TEVARA_VIRTUAL_POLE, TEVARA_POLE_CASES
// (tevara_pole_cases_json: the golden cases of pole_cases.h),
// TEVARA_SERIAL_PORTS (the folder of the ports' links); under Wine also
// TEVARA_WINE (tools/windows-wine.sh), TEVARA_WINEPREFIX and TEVARA_POLE_COM
// (the mapped COM ports, one per display, "COM14 COM15 ...").
import test from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { execFileSync, spawn } from "node:child_process";
import { once } from "node:events";

const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set`);
  return value;
};
const SERVER = env("TEVARA_BRIDGE_SERVER");
const POLE = env("TEVARA_VIRTUAL_POLE");
const PORTS = env("TEVARA_SERIAL_PORTS");
const WINE = process.env.TEVARA_WINE || "";
const COM = (process.env.TEVARA_POLE_COM || "").split(/\s+/).filter(Boolean);
const CASES = JSON.parse(execFileSync(env("TEVARA_POLE_CASES"), { encoding: "utf8" }));
const ORIGIN = "http://localhost:8480";
const LIMIT = 30000; // only a broken machine takes this long

const work = fs.mkdtempSync(path.join(os.tmpdir(), "tevara-pole-bridge-"));
fs.mkdirSync(PORTS, { recursive: true });

// The displays: one per kind of display the golden cases need, each the
// simulated display of that kind on a port of its own.
const kindOf = (o) => `${o.command_set}-${o.code_page}${o.through_printer ? "-printer" : ""}`;
const KINDS = [...new Map(CASES.map((c) => [kindOf(c.options), c.options])).entries()];
assert.ok(!WINE || COM.length >= KINDS.length, "a COM port for each display");

// Where a display's port is: its link (the simulated display makes it), and
// the port as the devices file names it.
function portOf(index) {
  if (WINE) return { link: path.join(PORTS, COM[index]), name: COM[index] };
  const link = path.join(PORTS, `pole-${process.pid}-${index}`);
  return { link, name: link };
}

// A simulated display: its screens as it prints them, and screen.txt.
class Pole {
  constructor(options, port) {
    this.options = options;
    this.port = port;
    this.out = path.join(work, path.basename(port.link));
  }
  async start() {
    const o = this.options;
    const args = ["--commands", o.command_set, "--code-page", String(o.code_page),
                  "--link", this.port.link, "--out", this.out];
    if (o.command_set === "cd5220") args.push("--no-code-table");
    if (o.through_printer) args.push("--through-printer");
    this.child = spawn(POLE, args, { stdio: ["ignore", "pipe", "inherit"] });
    this.lines = [];
    this.waiting = null;
    readline.createInterface({ input: this.child.stdout }).on("line", (line) => {
      this.lines.push(line);
      if (this.waiting) this.waiting();
    });
    const first = await this.next();
    assert.match(first, /^listening on /);
  }
  // The next line it prints.
  async next() {
    const end = Date.now() + LIMIT;
    while (this.lines.length === 0) {
      if (Date.now() > end) throw new Error(`no screen from ${this.port.name}`);
      await new Promise((resolve) => {
        this.waiting = resolve;
        setTimeout(resolve, 200);
      });
    }
    return this.lines.shift();
  }
  screen() {
    return fs.readFileSync(path.join(this.out, "screen.txt"), "utf8").split("\n").slice(0, 2);
  }
  async stop() {
    if (this.child.exitCode !== null) return;
    this.child.kill("SIGTERM");
    await once(this.child, "exit");
  }
}

const poles = new Map();  // display name -> Pole
let bridge;

// The shop's devices file where the shell reads it: the user's configuration
// folder (XDG_CONFIG_HOME on Linux, the roaming application data in the
// Wine prefix).
function configFolder() {
  if (!WINE) return path.join(work, "config");
  return path.join(env("TEVARA_WINEPREFIX"), "drive_c/users", os.userInfo().username,
                   "AppData/Roaming");
}

test.before(async () => {
  const devices = [];
  for (const [index, [name, options]] of KINDS.entries()) {
    const pole = new Pole(options, portOf(index));
    await pole.start();
    poles.set(name, pole);
    if (options.through_printer) {
      // On the display port of the shop's receipt printer "Counter" (the
      // simulated display answers no status request for it).
      devices.push({ name: "Counter", kind: "receipt", link: "serial:" + pole.port.name, status: false });
      devices.push({ name, kind: "display", link: "printer:Counter", code_page: options.code_page });
    } else {
      devices.push({ name, kind: "display", link: "serial:" + pole.port.name,
                     command_set: options.command_set, code_page: options.code_page });
    }
  }
  devices.push({ name: "Gone", kind: "display",
                 link: "serial:" + (WINE ? "COM29" : path.join(PORTS, "no-such-port")) });
  devices.push({ name: "Broken", kind: "display", link: "serial:COM1", code_page: 437 });
  const folder = path.join(configFolder(), "app.tevara.desktop");
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(folder, "devices.json"), JSON.stringify({ devices }, null, 2));

  const first = 23000 + (process.pid % 100) * 10;
  const command = [SERVER, ORIGIN, String(first), String(first + 9), "--system-spooler"];
  const serverEnv = { ...process.env };
  if (!WINE) serverEnv.XDG_CONFIG_HOME = configFolder();
  bridge = WINE ? spawn(WINE, command, { env: serverEnv, stdio: ["pipe", "pipe", "inherit"] })
                : spawn(command[0], command.slice(1), { env: serverEnv, stdio: ["pipe", "pipe", "inherit"] });
  const [chunk] = await once(bridge.stdout, "data");
  const [port, token] = String(chunk).trim().split(" ");
  bridge.url = "http://127.0.0.1:" + port;
  bridge.token = token;
  // The build's own bridge: the Windows one under Wine.
  const status = await call("GET", "/status");
  assert.equal(status.body.platform, WINE ? "windows" : "linux");
});

test.after(async () => {
  if (bridge) {
    bridge.stdin.end();
    await once(bridge, "exit");
  }
  for (const pole of poles.values()) await pole.stop();
  fs.rmSync(work, { recursive: true, force: true });
});

async function call(method, where, body) {
  const answer = await fetch(bridge.url + where, {
    method, body, headers: { origin: ORIGIN, "x-tevara-token": bridge.token },
  });
  return { status: answer.status, body: await answer.json() };
}
const pole = (query, lines) => call("POST", "/pole" + query, JSON.stringify({ lines }));
const bytesOf = (hex) => hex.split(" ").length;

// The screen line of a frame of `bytes` bytes, without a problem.
async function expectScreen(display, bytes) {
  const line = await poles.get(display).next();
  assert.match(line, new RegExp(`^screen \\d+ \\(${bytes} bytes\\):`), line);
  assert.doesNotMatch(line, /problem/);
  return line;
}

test("every golden case through the bridge shows the screen the customer is meant to see", async () => {
  for (const c of CASES) {
    const display = kindOf(c.options);
    const answer = await pole("?name=" + encodeURIComponent(display), c.lines);
    assert.deepEqual(answer, { status: 200, body: { ok: true } }, c.name);
    const line = await expectScreen(display, bytesOf(c.bytes));
    if (c.options.through_printer) assert.doesNotMatch(line, /printer bytes/, c.name);
    assert.deepEqual(poles.get(display).screen(), c.screen, c.name);
  }
});

test("without a name the lines go to the devices file's first display", async () => {
  const [first] = CASES;
  assert.deepEqual(await pole("", first.lines), { status: 200, body: { ok: true } });
  await expectScreen(kindOf(first.options), bytesOf(first.bytes));
  assert.deepEqual(poles.get(kindOf(first.options)).screen(), first.screen);
});

test("a percent sign shows as the Arabic one on code page 864", async () => {
  const display = "escpos-864";
  assert.deepEqual(await pole("?name=" + display, ["خصم", "10%"]), { status: 200, body: { ok: true } });
  await expectScreen(display, 56);
  assert.equal(poles.get(display).screen()[1], " ".repeat(17) + "10\u066A");
});

test("bad input: each its own code, nothing sent", async () => {
  const display = "escpos-864";
  const refusals = [
    ["?name=" + display, JSON.stringify({ lines: ["خصم", "10€"] }), 422,
     { error: true, code: "text_not_displayable", line: 2 }],
    ["?name=" + display, JSON.stringify({ lines: ["\u001b@"] }), 422,
     { error: true, code: "text_not_displayable", line: 1 }],
    ["?name=" + display, JSON.stringify({ lines: ["a", "b", "c"] }), 400,
     { error: true, code: "bad_request" }],
    ["?name=" + display, JSON.stringify({ lines: ["a"], colour: "red" }), 400,
     { error: true, code: "bad_request" }],
    ["?name=" + display, JSON.stringify({ lines: [12] }), 400, { error: true, code: "bad_request" }],
    ["?name=" + display, "{lines", 400, { error: true, code: "bad_request" }],
    ["?name=" + display, JSON.stringify({ lines: ["a".repeat(70000)] }), 400,
     { error: true, code: "bad_request" }],
    ["?name=Nobody", JSON.stringify({ lines: ["a"] }), 404, { error: true, code: "no_such_display" }],
  ];
  for (const [query, body, status, answer] of refusals) {
    assert.deepEqual(await call("POST", "/pole" + query, body), { status, body: answer }, body.slice(0, 40));
  }
  const broken = await pole("?name=Broken", ["a"]);
  assert.equal(broken.status, 502);
  assert.equal(broken.body.code, "display_unavailable");
  assert.match(broken.body.reason, /^code_page 437: the display code pages are 864, 1256, 720$/);
  const gone = await pole("?name=Gone", ["a"]);
  assert.deepEqual(gone, { status: 502, body: { error: true, code: "display_unavailable", reason: "no such port" } });
  // Nothing reached the display: its next screen is the next good frame.
  const good = CASES.find((c) => c.name === "escpos_864_total");
  assert.deepEqual(await pole("?name=" + display, good.lines), { status: 200, body: { ok: true } });
  await expectScreen(display, bytesOf(good.bytes));
  assert.deepEqual(poles.get(display).screen(), good.screen);
});

test("requests at the same time never interleave: every screen is one whole frame", async () => {
  const display = "escpos-864";
  const totals = Array.from({ length: 12 }, (_, i) => `${(i + 1) * 3}.250 JOD`);
  const answers = await Promise.all(totals.map((t) => pole("?name=" + display, ["TOTAL", t])));
  for (const answer of answers) assert.deepEqual(answer, { status: 200, body: { ok: true } });
  // The display draws at each pause in its input; back-to-back frames make
  // one screen of their bytes together, always whole frames of 56.
  let bytes = 0;
  while (bytes < 12 * 56) {
    const line = await poles.get(display).next();
    const m = /^screen \d+ \((\d+) bytes\): \|TOTAL {15}\| \|([^|]+)\|$/.exec(line);
    assert.ok(m, line);
    assert.equal(Number(m[1]) % 56, 0, line);
    assert.ok(totals.includes(m[2].trim()), line);
    bytes += Number(m[1]);
  }
  assert.equal(bytes, 12 * 56);
});

test("behind the receipt printer the display's bytes never fall inside a job", async () => {
  const display = "escpos-864-printer";
  const c = CASES.find((k) => k.options.through_printer);
  const [drawer, shown] = await Promise.all([
    call("POST", "/drawer?printer=Counter"), pole("?name=" + encodeURIComponent(display), c.lines)]);
  assert.equal(drawer.status, 200, JSON.stringify(drawer.body));
  assert.deepEqual(shown, { status: 200, body: { ok: true } });
  // The drawer's 7 bytes went to the printer, the frame to the display,
  // together or in two screens, without a problem.
  let bytes = 0;
  let printer = 0;
  while (bytes < bytesOf(c.bytes) + 7) {
    const line = await poles.get(display).next();
    assert.doesNotMatch(line, /problem/);
    bytes += Number(/^screen \d+ \((\d+) bytes\)/.exec(line)[1]);
    printer += Number((/printer bytes (\d+)/.exec(line) || [0, 0])[1]);
  }
  assert.equal(bytes, bytesOf(c.bytes) + 7);
  assert.equal(printer, 7);
  assert.deepEqual(poles.get(display).screen(), c.screen);
});

test("a display unplugged is unavailable, and shows again once it is back", async () => {
  const display = "escpos-720";
  const c = CASES.find((k) => kindOf(k.options) === display);
  await poles.get(display).stop();
  const gone = await pole("?name=" + display, c.lines);
  assert.deepEqual(gone, { status: 502, body: { error: true, code: "display_unavailable", reason: "no such port" } });
  await poles.get(display).start();
  assert.deepEqual(await pole("?name=" + display, c.lines), { status: 200, body: { ok: true } });
  await expectScreen(display, bytesOf(c.bytes));
  assert.deepEqual(poles.get(display).screen(), c.screen);
});
