// The Windows shell on the demo shop, under Wine, for `tools/run.sh --windows`:
// the Windows 7 release (the fixed-runtime setup, whose runtime is the
// WebView2 runtime double) installed by its setup into a private Windows 7
// prefix (build/windows/wine-run), the double in engine mode in front of a
// headless Chromium, the demo shop, a receipt printer without paper and a
// scale on the prefix's COM3 (the virtual scale's line) and the pole display
// on COM5 (the virtual pole display's pseudo-terminal), both mapped through
// HKLM\Software\Wine\Ports as a shop's machine has its ports, as the Linux
// run has them. With a display the window appears there; without one, on
// the Wine wrapper's virtual display, the apples are weighed and one receipt
// is printed by clicks on the weigh and print buttons, and window.png,
// receipt.png and screen.png (the pole display) are saved in
// build/windows/artifacts/run.
//
// Environment (set by tools/run.sh): as tests/platform/windows/engine-double/
// harness.mjs, TEVARA_FIXED_SETUP, TEVARA_VIRTUAL_PRINTER, TEVARA_VIRTUAL_SCALE
// and TEVARA_VIRTUAL_POLE.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';

const here = path.dirname(new URL(import.meta.url).pathname);
const engine = path.join(here, '../tests/platform/windows/engine-double');
const { prefix, userFolder, roamingFolder, startShell, display, sleep } = await import(path.join(engine, 'harness.mjs'));
const { startChromium } = await import(path.join(engine, 'chromium.mjs'));
const { jobMessages } = await import(path.join(here, 'run-lines.mjs'));

const artifacts = path.resolve(here, '../build/windows/artifacts/run');
const receipts = path.join(artifacts, 'receipts');
const wineRun = process.env.TEVARA_WINE_RUN;
const wine = (...args) => execFileSync('bash', [wineRun, ...args], { stdio: 'ignore' });
const say = (text) => console.log(`run: ${text}`);
const stops = [];
let ending = false;
async function end(code) {
  if (ending) return;
  ending = true;
  for (const stop of stops.reverse()) {
    try { await stop(); } catch { /* already gone */ }
  }
  process.exit(code);
}
process.on('SIGINT', () => end(130));
process.on('SIGTERM', () => end(143));

// A line of a child's output that matches, within 30 s.
function firstLine(child, pattern, what) {
  return new Promise((resolve, reject) => {
    const lines = readline.createInterface({ input: child.stdout });
    const timer = setTimeout(() => reject(new Error(`${what} did not start`)), 30000);
    lines.on('line', (line) => {
      const m = pattern.exec(line);
      if (m) {
        clearTimeout(timer);
        resolve(m);
      } else {
        for (const message of jobMessages(line, receipts)) say(message);
      }
    });
    child.on('exit', () => reject(new Error(`${what} ended`)));
  });
}

try {
  fs.rmSync(receipts, { recursive: true, force: true });
  fs.mkdirSync(receipts, { recursive: true });

  say(`installing the Windows 7 release into ${prefix}`);
  wine('--stop');
  fs.rmSync(prefix, { recursive: true, force: true });
  fs.rmSync(`${prefix}.state`, { recursive: true, force: true });
  fs.mkdirSync(path.join(process.env.HOME, 'Desktop'), { recursive: true });
  wine('--init');
  stops.push(() => wine('--stop'));
  execFileSync('bash', [wineRun, process.env.TEVARA_FIXED_SETUP, '/S'], { stdio: 'ignore', timeout: 180000 });
  const program = path.join(userFolder, 'AppData/Local/Programs/Tevara');

  // The pole display on COM5 of the prefix: its pseudo-terminal's link in
  // the ports folder, mapped before the shell starts (tests/platform/links).
  const ports = `${prefix}.ports`;
  fs.mkdirSync(ports, { recursive: true });
  fs.rmSync(path.join(artifacts, 'pole'), { recursive: true, force: true });
  fs.rmSync(path.join(artifacts, 'screen.png'), { force: true });
  const pole = spawn(process.env.TEVARA_VIRTUAL_POLE,
                     ['--link', path.join(ports, 'COM5'), '--out', path.join(artifacts, 'pole')],
                     { stdio: ['ignore', 'pipe', 'inherit'] });
  stops.push(() => pole.kill());
  await firstLine(pole, /^listening on (.*)$/, 'the pole display');
  readline.createInterface({ input: pole.stdout }).on('line', (line) => say(`pole display: ${line}`));
  say(`the pole display on COM5 shows its screen in ${path.join(artifacts, 'pole/screen.png')}`);

  const shop = spawn(process.execPath, [path.join(here, '../demo/server.mjs'), '--port', '0'],
                     { stdio: ['ignore', 'pipe', 'inherit'] });
  stops.push(() => shop.kill());
  const [shopUrl] = await firstLine(shop, /http:\/\/localhost:\d+/, 'the demo shop');
  say(`the demo shop: ${shopUrl}`);

  const printer = spawn('bash', [path.join(here, 'receipt-printer.sh'), process.env.TEVARA_VIRTUAL_PRINTER, receipts],
                        { stdio: ['ignore', 'pipe', 'inherit'] });
  stops.push(() => printer.kill('SIGTERM'));
  const [, cups] = await firstLine(printer, /^cups-server (.*)$/, 'the receipt printer');
  say(`receipts are written to ${receipts}`);
  wine('reg', 'add', 'HKCU\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows',
       '/v', 'Device', '/t', 'REG_SZ', '/d', 'Receipt,winspool,Ne00:', '/f');

  // The scale: the virtual scale's line as the prefix's COM3, a continuous
  // scale that settles on 1.234 kg. Both ports are mapped before the shell
  // starts.
  const scale = spawn(process.env.TEVARA_VIRTUAL_SCALE,
                      ['--link', path.join(ports, 'COM3'), '--protocol', 'continuous',
                       '--script', path.join(here, 'virtual-scale/run.script')],
                      { stdio: ['ignore', 'pipe', 'inherit'] });
  stops.push(() => scale.kill('SIGTERM'));
  await firstLine(scale, /^scale on /, 'the scale');
  execFileSync('bash', [path.join(here, '../tests/platform/links/wine_ports.sh'), 'setup', prefix, ports,
                        'COM3', 'COM5'], { stdio: 'ignore', timeout: 120000 });
  say('the scale: COM3 (continuous, settles on 1.234 kg)');

  const chromium = await startChromium();
  stops.push(() => chromium.stop());

  // The shell's settings in the prefix: the demo shop is the chosen server,
  // and the till's devices file, as the shop's IT writes it: the scale on
  // COM3, the pole display on COM5.
  fs.mkdirSync(roamingFolder, { recursive: true });
  fs.writeFileSync(path.join(roamingFolder, 'config.json'),
                   JSON.stringify({ server_url: shopUrl, opened_once: false }, null, 2) + '\n');
  fs.writeFileSync(path.join(roamingFolder, 'devices.json'), JSON.stringify({
    devices: [
      { name: 'Scale', kind: 'scale', link: 'serial:COM3', protocol: 'continuous' },
      { name: 'Pole', kind: 'display', link: 'serial:COM5' },
    ],
  }, null, 2) + '\n');
  const run = startShell(program, () => [chromium.line], {
    extraEnv: { CUPS_SERVER: cups }, timeoutMs: 24 * 3600 * 1000,
  });
  const x = (args) => execFileSync(args[0], args.slice(1), {
    env: { ...process.env, DISPLAY: display() }, encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'],
  });
  if (process.env.DISPLAY) {
    say('the Windows shell shows the demo shop; close its window or press Ctrl+C to end');
  } else {
    say(`no display here; the shell runs on Wine's virtual display ${display()}`);
    const shot = path.join(artifacts, 'window.png');
    x(['xdotool', 'mousemove', '0', '0']);
    // The shop's buttons: the only areas filled with their colours, the
    // print button with the accent colour, the apples' weigh button with the
    // scale's.
    const findButton = async (colour = '#7f40fe') => {
      for (let i = 0; i < 600; i++) {
        x(['import', '-window', 'root', shot]);
        const box = x(['convert', shot, '-alpha', 'off', '-fuzz', '3%', '-fill', 'black', '+opaque', colour,
                       '-fill', 'white', '-opaque', colour, '-format', '%@ %[fx:int(mean*w*h+0.5)]', 'info:']);
        const m = /^(\d+)x(\d+)\+(\d+)\+(\d+) (\d+)$/.exec(box.trim());
        if (m && +m[2] >= 30 && +m[5] * 10 >= +m[1] * +m[2] * 6) return [+m[3] + m[1] / 2, +m[4] + m[2] / 2];
        await sleep(200);
      }
      throw new Error(`the demo shop did not appear; see ${shot}`);
    };
    const press = async (button) => {
      x(['xdotool', 'mousemove', String(Math.round(button[0])), String(Math.round(button[1]))]);
      await sleep(200);
      x(['xdotool', 'click', '1', 'mousemove', '0', '0']);
    };
    await findButton();
    // The shop's first answers from the bridge move it: where it is now.
    await sleep(1500);
    await findButton();
    // The apples weighed once the scale has settled; their line moves the
    // print button down.
    await sleep(2000);
    await press(await findButton('#0e6f8a'));
    await sleep(1500);
    await press(await findButton());
    const first = path.join(receipts, 'job-0001.png');
    for (let i = 0; i < 300 && !fs.existsSync(first); i++) await sleep(200);
    await sleep(1000);
    const [id] = x(['xdotool', 'search', '--onlyvisible', '--name', '^تيفارا$']).split('\n');
    x(['import', '-window', id || 'root', shot]);
    say(`screenshot of the window: ${shot}`);
    if (fs.existsSync(first)) {
      fs.copyFileSync(first, path.join(artifacts, 'receipt.png'));
      say(`the receipt as printed: ${path.join(artifacts, 'receipt.png')}`);
    } else {
      console.error('run: no receipt arrived at the printer');
    }
    const poleScreen = path.join(artifacts, 'pole/screen.png');
    if (fs.existsSync(poleScreen)) {
      fs.copyFileSync(poleScreen, path.join(artifacts, 'screen.png'));
      say(`the pole display with the sale's total: ${path.join(artifacts, 'screen.png')}`);
    } else {
      console.error('run: nothing reached the pole display');
    }
    say('the shell keeps running; press Ctrl+C to end it');
  }
  const result = await run.done;
  await end(result.status ?? 0);
} catch (error) {
  console.error(`run: ${error.message}`);
  await end(1);
}
