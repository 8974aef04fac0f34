// Runs the real tevara-desktop.exe under Wine with the scripted runtime
// double, and reads back what the double recorded.
//
// The executable is a fixed-runtime build: it points the loader at the
// webview2-fixed folder beside it itself, as the Windows 7 release does, and
// nothing here sets a WEBVIEW2_* variable.
//
// Environment (set by CMake): TEVARA_SHELL_EXE, TEVARA_LOADER_DLL,
// TEVARA_ENGINE_DOUBLE (the fixed runtime folder), TEVARA_WINE_RUN
// (tools/windows-wine.sh), TEVARA_SCREENSHOTS.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../../..');
const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set`);
  return value;
};
export const shellExe = env('TEVARA_SHELL_EXE');
export const loaderDll = env('TEVARA_LOADER_DLL');
export const doubleFolder = env('TEVARA_ENGINE_DOUBLE');
export const wineRun = env('TEVARA_WINE_RUN');
export const screenshots = process.env.TEVARA_SCREENSHOTS || path.join(root, 'build/windows/screenshots');
export const prefix = process.env.TEVARA_WINEPREFIX || path.join(root, 'build/windows/wineprefix');
export const windowsUser = os.userInfo().username;
export const userFolder = path.join(prefix, 'drive_c/users', windowsUser);
export const roamingFolder = path.join(userFolder, 'AppData/Roaming/app.tevara.desktop');
export const localFolder = path.join(userFolder, 'AppData/Local/app.tevara.desktop');

// The Windows name of a Linux path (Wine's drive Z: is the Linux root).
export const winPath = (p) => 'Z:' + p.replace(/\//g, '\\');

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The notice that a trusted document of `origin` gives the shell before it
// starts a navigation to `address` (lib/page_rules.h, the notice script), as
// a script line of the double: a resource request with the Origin the engine
// sets. WebView2 names no initiator: a navigation without one is a stranger's.
export const notice = (address, origin) => ({
  request: { method: 'POST', url: 'http://tevara.localhost/__tevara__/navigating',
             headers: { Origin: origin }, body: address },
});

// The display Wine draws on: the wrapper's Xvfb unless DISPLAY is set.
export function display() {
  execFileSync('bash', [wineRun, '--init'], { stdio: 'ignore' });
  if (process.env.DISPLAY) return process.env.DISPLAY;
  const state = fs.readFileSync(`${prefix}.state/xvfb`, 'utf8').trim().split(/\s+/);
  return `:${state[0]}`;
}

export function screenshot(name) {
  fs.mkdirSync(screenshots, { recursive: true });
  const file = path.join(screenshots, `${name}.png`);
  execFileSync('import', ['-display', display(), '-window', 'root', file], { stdio: 'ignore' });
  return file;
}

// A fresh application folder: the executable, the loader beside it and a
// copy of the double as its fixed runtime folder.
export function makeApp(name, { fixed = true } = {}) {
  const base = path.join(root, 'build/windows/engine-double-runs');
  fs.mkdirSync(base, { recursive: true });
  const dir = fs.mkdtempSync(path.join(base, `${name}-`));
  fs.copyFileSync(shellExe, path.join(dir, 'tevara-desktop.exe'));
  fs.copyFileSync(loaderDll, path.join(dir, 'WebView2Loader.dll'));
  if (fixed) fs.cpSync(doubleFolder, path.join(dir, 'webview2-fixed'), { recursive: true });
  return dir;
}

export function resetSettings() {
  fs.rmSync(roamingFolder, { recursive: true, force: true });
}

export function readLog(file) {
  if (!fs.existsSync(file)) return [];
  return fs
    .readFileSync(file, 'utf8')
    .split('\n')
    .filter((line) => line.trim())
    .map((line) => JSON.parse(line));
}

// Starts the shell with a script of engine events. `onMark(name, run)` is
// called (and awaited) for each {"mark":...} the double reaches; `run.go(n)`
// writes the cue file that {"wait_file": run.cue(n)} waits for.
export function startShell(app, events, { extraEnv = {}, timeoutMs = 60000, onMark } = {}) {
  // The double's script and log beside the test's application folders, never
  // in the program's folder (an installed program's too).
  const runs = path.join(root, 'build/windows/engine-double-runs');
  fs.mkdirSync(runs, { recursive: true });
  const runDir = fs.mkdtempSync(path.join(runs, 'run-'));
  const scriptFile = path.join(runDir, 'script.jsonl');
  const logFile = path.join(runDir, 'engine.jsonl');
  const run = {
    dir: runDir,
    logFile,
    cue: (n) => winPath(path.join(runDir, `cue-${n}`)),
    go: (n) => fs.writeFileSync(path.join(runDir, `cue-${n}`), ''),
    log: () => readLog(logFile),
  };
  fs.writeFileSync(scriptFile, events(run).map((e) => JSON.stringify(e)).join('\n') + '\n');
  display();  // the prefix and its display are ready before the clock starts
  const inherited = Object.fromEntries(
    Object.entries(process.env).filter(([name]) => !name.startsWith('WEBVIEW2_')));
  const child = spawn('bash', [wineRun, path.join(app, 'tevara-desktop.exe')], {
    cwd: app,
    env: {
      ...inherited,
      TEVARA_ENGINE_SCRIPT: winPath(scriptFile),
      TEVARA_ENGINE_LOG: winPath(logFile),
      ...extraEnv,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (d) => (stdout += d));
  child.stderr.on('data', (d) => (stderr += d));
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  run.done = (async () => {
    const seen = new Set();
    let status = null;
    let finished = false;
    exited.then((code) => {
      status = code;
      finished = true;
    });
    const deadline = Date.now() + timeoutMs;
    while (!finished && Date.now() < deadline) {
      for (const entry of run.log()) {
        if (entry.event === 'mark' && !seen.has(entry.name)) {
          seen.add(entry.name);
          if (onMark) await onMark(entry.name, run);
        }
      }
      await sleep(100);
    }
    if (!finished) {
      const file = screenshot(`timeout-${path.basename(app)}`);
      child.kill('SIGKILL');
      endCrashDebuggers();
      throw new Error(`the shell did not end within ${timeoutMs} ms (screen: ${file})\n${stderr}`);
    }
    // Give the log a moment to settle after the process ended.
    return { status, stdout, stderr, log: run.log() };
  })();
  return run;
}

// A crash starts Wine's debugger, which waits: end those of this prefix, by
// process id.
function endCrashDebuggers() {
  for (const pid of fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const cmdline = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      const environ = fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
      if (cmdline.startsWith('winedbg') && environ.includes(`WINEPREFIX=${prefix}`)) {
        process.kill(Number(pid), 'SIGKILL');
      }
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
}

export async function runShell(app, events, options) {
  return startShell(app, events, options).done;
}

// The shell on a real engine (`engine`, the script line of chromium.mjs)
// until `steps(run)` are done; Alt+F4 then ends it, which must end it with
// status 0, and its result is returned. A failure on the way ends it too.
export async function engineSession(app, engine, steps, { extraEnv = {}, timeoutMs = 240000 } = {}) {
  const run = startShell(app, () => [engine], { extraEnv, timeoutMs });
  let ended = false;
  run.done.finally(() => (ended = true)).catch(() => {});
  try {
    await steps(run);
    keys('alt+F4');
    const result = await run.done;
    if (result.status !== 0) throw new Error(`the shell ended with ${result.status}: ${result.stderr.slice(-2000)}`);
    return result;
  } finally {
    if (!ended) {
      try { keys('alt+F4'); } catch { /* the display is gone */ }
      await run.done.catch(() => {});
    }
  }
}

export const calls = (log, name) => log.filter((e) => e.call === name);
export const events = (log, name) => log.filter((e) => e.event === name);

// A command call of the page interface, as the page posts it.
let nextId = 1;
export function commandMessage(command, args = {}, headers = {}) {
  return { tevara: 1, id: nextId++, command, args: JSON.stringify(args), headers };
}

// The replies the shell posted, by call id.
export function replies(log) {
  const out = new Map();
  for (const e of calls(log, 'PostWebMessageAsJson')) {
    const m = JSON.parse(e.json);
    if (m.tevara === 1) out.set(m.id, m);
  }
  return out;
}

// Runs the dialog reader (TEVARA_DIALOG_READER) beside the shell: the text of
// the first dialog with `caption` ("تيفارا" unless given); a screenshot is
// taken while it shows, then the reader presses `button` (after typing
// `fileName` into a Save dialog's name field). Null when none appeared.
export function readDialog(seconds, shot, { button = 'ok', caption, fileName } = {}) {
  const reader = env('TEVARA_DIALOG_READER');
  const args = [wineRun, reader, String(seconds), '2000', button];
  if (caption || fileName) args.push(caption || 'تيفارا');
  if (fileName) args.push(fileName);
  return new Promise((resolve) => {
    const child = spawn('bash', args, { stdio: ['ignore', 'pipe', 'ignore'] });
    let out = '';
    child.stdout.on('data', (d) => {
      if (!out && shot) setTimeout(() => screenshot(shot), 500);
      out += d;
    });
    child.on('exit', (code) => resolve(code === 0 ? out.replace(/\r/g, '') : null));
  });
}

// ---- The shell's window on the display, for the tests that use it as a user.

// This test file's name, which the screenshots taken for it begin with.
const testName = path.basename(process.argv[1] || 'test', '.mjs');

// Runs an X client (xdotool, convert, identify) on Wine's display.
export const x = (args) => execFileSync(args[0], args.slice(1), {
  env: { ...process.env, DISPLAY: display() }, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'],
});

// The first truthy value of `predicate`, looked at every 250 ms; a timeout
// (which only keeps a broken machine from hanging the test) names `what` and
// leaves a screenshot.
export async function waitFor(what, predicate, timeoutMs = 90000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await predicate();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (screen: ${screenshot(`${testName}-timeout`)})`);
    await sleep(250);
  }
}

// The bounding box and count of the screen's pixels close to `color`.
export function areaOf(color) {
  const file = screenshot(`${testName}-probe`);
  const box = x(['convert', file, '-alpha', 'off', '-fuzz', '3%', '-fill', 'black', '+opaque', color,
                 '-fill', 'white', '-opaque', color, '-format', '%@ %[fx:int(mean*w*h+0.5)]', 'info:']);
  const m = /^(\d+)x(\d+)\+(\d+)\+(\d+) (\d+)$/.exec(box.trim());
  return m ? { w: +m[1], h: +m[2], x: +m[3], y: +m[4], count: +m[5] } : { count: 0 };
}

// The keyboard goes to the shell's window (the pointer may be elsewhere).
export function keys(...sequence) {
  const [id] = x(['xdotool', 'search', '--onlyvisible', '--name', '^تيفارا$']).split('\n');
  x(['xdotool', 'windowfocus', '--sync', id]);
  for (const key of sequence) x(['xdotool', 'key', '--clearmodifiers', key]);
}

// A click at a point of the screen; the pointer then leaves the window.
export async function click(cx, cy) {
  x(['xdotool', 'mousemove', String(Math.round(cx)), String(Math.round(cy))]);
  await sleep(200);
  x(['xdotool', 'click', '1']);
  x(['xdotool', 'mousemove', '0', '0']);
}

// ---- The default browser.

// The end of the opener's chain (Wine's winebrowser) records the addresses in
// the returned file (in `folder`, emptied) instead of starting a browser.
export function recordBrowser(folder) {
  const opened = path.join(folder, 'opened.txt');
  const recorder = path.join(folder, 'browser.sh');
  fs.rmSync(opened, { force: true });
  fs.writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$@" >> '${opened}'\n`, { mode: 0o755 });
  execFileSync('bash', [wineRun, 'reg', 'add', 'HKCU\\Software\\Wine\\WineBrowser', '/v', 'Browsers', '/t',
                        'REG_SZ', '/d', recorder, '/f'], { stdio: 'ignore' });
  return opened;
}

// The opener's runs, from Wine's process trace: the command lines of the
// rundll32 processes the shell started.
export function openerRuns(stderr) {
  return stderr.split('\n').flatMap((line) => {
    const m = /CreateProcessInternalW app L"([^"]*rundll32\.exe)" cmdline L"(.*)"$/.exec(line);
    return m ? [JSON.parse(`"${m[2]}"`)] : [];
  });
}
