// The receipt printer of tools/receipt-printer.sh for the tests: a private
// CUPS scheduler with the raw queue "Receipt" in front of the virtual
// printer, whose job lines arrive here.
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
export const ROOT = path.resolve(here, "../..");
export const BUILD = process.env.TEVARA_BUILD || path.join(ROOT, "build/linux");

// For sanitizer builds: what the GUI and printing libraries keep for the
// life of the process is not a leak.
export const SANITIZER_ENV = {
  ...(process.env.ASAN_OPTIONS ? { ASAN_OPTIONS: process.env.ASAN_OPTIONS } : {}),
  ...(process.env.UBSAN_OPTIONS ? { UBSAN_OPTIONS: process.env.UBSAN_OPTIONS } : {}),
  LSAN_OPTIONS: "suppressions=" + path.join(ROOT, "tests/e2e/lsan.supp") + ":print_suppressions=0",
};

// A limit that only keeps a broken machine from hanging the tests.
const LIMIT = 60000;

export async function startReceiptPrinter() {
  const out = fs.mkdtempSync(path.join(os.tmpdir(), "tevara-receipts-"));
  const program = process.env.TEVARA_VIRTUAL_PRINTER ||
    path.join(BUILD, "tools/virtual-printer/tevara-virtual-printer");
  const child = spawn("bash", [path.join(ROOT, "tools/receipt-printer.sh"), program, out], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const lines = [];
  const waiting = [];
  let buffered = "";
  child.stdout.on("data", (chunk) => {
    buffered += chunk;
    let end;
    while ((end = buffered.indexOf("\n")) >= 0) {
      lines.push(buffered.slice(0, end));
      buffered = buffered.slice(end + 1);
      while (waiting.length && lines.length) waiting.shift()(lines.shift());
    }
  });
  const exited = new Promise((resolve) => child.on("exit", resolve));
  function nextLine(what, limit = LIMIT) {
    if (lines.length) return Promise.resolve(lines.shift());
    return new Promise((resolve, reject) => {
      const take = (line) => {
        clearTimeout(timer);
        resolve(line);
      };
      // A wait that times out leaves the line to the next one.
      const timer = setTimeout(() => {
        waiting.splice(waiting.indexOf(take), 1);
        reject(new Error("timed out waiting for " + what));
      }, limit);
      waiting.push(take);
      exited.then(() => reject(new Error("the receipt printer ended")));
    });
  }
  const first = await nextLine("the scheduler");
  if (!first.startsWith("cups-server ")) throw new Error("receipt printer: " + first);
  const socket = first.slice("cups-server ".length);
  return {
    out,
    // The environment a program needs to print here and only here.
    env: { CUPS_SERVER: socket, LPDEST: undefined, PRINTER: undefined },
    // The next job: { line, number, png, bin }, within `limit` ms.
    async nextJob(limit = LIMIT) {
      const line = await nextLine("a print job", limit);
      const number = Number(/^job (\d+):/.exec(line)?.[1]);
      const name = (ext) => path.join(out, `job-${String(number).padStart(4, "0")}.${ext}`);
      return { line, number, png: name("png"), bin: name("bin") };
    },
    async stop() {
      child.kill("SIGTERM");
      await exited;
      fs.rmSync(out, { recursive: true, force: true });
    },
  };
}

// The virtual printer alone, as a network receipt printer of the shop's
// devices file (tcp://127.0.0.1:PORT), on a free port or on `port` (the same
// printer started again), its state from `status` (the printer's script:
// "paper=out"). The shell reads its status on connections of their own
// (before each job, and for a printer list with details); `nextImage` skips
// them and gives the next job that printed a picture.
export async function startNetworkPrinter(out, { port = 0, status } = {}) {
  fs.mkdirSync(out, { recursive: true });
  const program = process.env.TEVARA_VIRTUAL_PRINTER ||
    path.join(BUILD, "tools/virtual-printer/tevara-virtual-printer");
  const args = ["--port", String(port), "--out", out, ...(status ? ["--status", status] : [])];
  const child = spawn(program, args, { stdio: ["ignore", "pipe", "inherit"] });
  const lines = [];
  let buffered = "";
  child.stdout.on("data", (chunk) => {
    buffered += chunk;
    const parts = buffered.split("\n");
    buffered = parts.pop();
    lines.push(...parts);
  });
  const exited = new Promise((resolve) => child.on("exit", resolve));
  let ended = false;
  exited.then(() => (ended = true));
  const next = async (what, match, limit = LIMIT) => {
    for (const end = Date.now() + limit; ;) {
      const at = lines.findIndex(match);
      if (at >= 0) return lines.splice(0, at + 1)[at];
      if (ended) throw new Error("the network printer ended");
      if (Date.now() > end) throw new Error("timed out waiting for " + what);
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  };
  const first = await next("the network printer", (l) => l.startsWith("listening on "));
  return {
    port: Number(first.split(":").pop()),
    lines,
    // The next job with a picture: { line, png }, within `limit` ms.
    async nextImage(limit = LIMIT) {
      const line = await next("a printed picture", (l) => /^job \d+: .*, image /.test(l), limit);
      const number = /^job (\d+):/.exec(line)[1];
      return { line, png: path.join(out, `job-${number.padStart(4, "0")}.png`) };
    },
    // Pictures it has printed (their files), at this moment.
    images: () => fs.readdirSync(out).filter((f) => f.endsWith(".png")),
    async stop() {
      child.kill("SIGTERM");
      await exited;
    },
  };
}
