// The virtual scale (tools/virtual-scale) for the JavaScript tests: a scale
// of one protocol on a pseudo-terminal, steered through its control
// connection, and the shop's devices file that names it, written where the
// shell reads it (devices.json beside config.json).
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";

import { BUILD } from "./printer.mjs";

// A limit that only keeps a broken machine from hanging the tests.
const LIMIT = 20000;

export async function startScale(protocol = "mt-sics") {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "tevara-scale-"));
  const link = path.join(folder, "scale");
  const program = process.env.TEVARA_VIRTUAL_SCALE ||
    path.join(BUILD, "tools/virtual-scale/tevara-virtual-scale");
  const child = spawn(program, ["--link", link, "--protocol", protocol, "--control"], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  const exited = new Promise((resolve) => child.on("exit", resolve));
  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("the virtual scale did not start")), LIMIT);
    readline.createInterface({ input: child.stdout }).once("line", (line) => {
      clearTimeout(timer);
      resolve(Number(line));
    });
    exited.then(() => reject(new Error("the virtual scale ended")));
  });
  const control = net.connect(port, "127.0.0.1");
  await new Promise((resolve, reject) => control.once("connect", resolve).once("error", reject));
  const answers = readline.createInterface({ input: control });
  const waiting = [];
  answers.on("line", (line) => waiting.shift()(line));
  // One command, its one-line answer.
  const ask = (line) => new Promise((resolve) => {
    waiting.push(resolve);
    control.write(line + "\n");
  });
  return {
    link,
    ask,
    // The answer must be "ok ...".
    async do(line) {
      const answer = await ask(line);
      if (!answer.startsWith("ok")) throw new Error(`virtual scale: ${line}: ${answer}`);
      return answer;
    },
    async stop() {
      control.end();
      child.stdin.end();
      await exited;
      fs.rmSync(folder, { recursive: true, force: true });
    },
  };
}

// The shop's devices file in the shell's configuration folder `configDir`
// (…/app.tevara.desktop), as a shop's IT writes it.
export function writeDevices(configDir, devices) {
  fs.mkdirSync(configDir, { recursive: true });
  fs.writeFileSync(path.join(configDir, "devices.json"), JSON.stringify({ devices }, null, 2) + "\n");
}
