// Starts the real engine of the runtime double's engine mode: Debian's
// headless Chromium with a profile of its own and a DevTools port on the
// loopback interface, for {"engine":"chromium","devtools":...,"downloads":...}
// in a script. No popup blocker (WebView2 has none: every window.open reaches
// NewWindowRequested); downloads go to a folder beside the profile, outside
// any Wine prefix, until the double moves or removes them.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
export const chromiumPath = process.env.TEVARA_CHROMIUM || '/usr/bin/chromium';

export async function startChromium({ timeoutMs = 20000 } = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tevara-engine-'));
  const downloads = path.join(profile, 'downloads');
  fs.mkdirSync(downloads);
  const args = [
    '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-popup-blocking', '--disable-component-update', '--disable-sync',
    `--user-data-dir=${profile}`, '--remote-debugging-port=0',
  ];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  // A process group of its own: the launcher script and the browser's
  // processes end together.
  const child = spawn(chromiumPath, [...args, 'about:blank'], {
    stdio: ['ignore', 'ignore', 'pipe'], detached: true,
  });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const portFile = path.join(profile, 'DevToolsActivePort');
  const deadline = Date.now() + timeoutMs;
  let devtools = null;
  while (Date.now() < deadline && child.exitCode === null) {
    if (fs.existsSync(portFile)) {
      const [port, target] = fs.readFileSync(portFile, 'utf8').split('\n');
      if (port && target) {
        devtools = `ws://127.0.0.1:${port.trim()}${target.trim()}`;
        break;
      }
    }
    await sleep(50);
  }
  const signal = (name) => {
    try {
      process.kill(-child.pid, name);
    } catch {
      // the group has ended
    }
  };
  const stop = async () => {
    const ended = new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once('exit', resolve)));
    signal('SIGTERM');
    await Promise.race([ended, sleep(5000)]);
    signal('SIGKILL');
    child.stderr.destroy();
    try {
      fs.rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    } catch (error) {
      console.error(`chromium's profile ${profile} stays: ${error.message}`);
    }
  };
  if (!devtools) {
    await stop();
    throw new Error(`chromium gave no DevTools port within ${timeoutMs} ms\n${stderr}`);
  }
  return { devtools, downloads, stop, line: { engine: 'chromium', devtools, downloads } };
}
