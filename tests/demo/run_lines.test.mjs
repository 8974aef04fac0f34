// The run commands' words for the receipt printer's jobs (tools/run-lines.mjs):
// a receipt and a drawer pulse sent through the private CUPS queue to the
// virtual printer; only the receipt is said to be a printed picture.
//
//   node --test tests/demo/run_lines.test.mjs
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { startReceiptPrinter } from "./printer.mjs";
import { jobMessages } from "../../tools/run-lines.mjs";

// ESC @, one raster row of 8 black dots (GS v 0), a feed and a cut; and the
// drawer pulse alone (ESC p).
const RECEIPT = Buffer.from([0x1b, 0x40, 0x1d, 0x76, 0x30, 0x00, 0x01, 0x00, 0x01, 0x00, 0xff,
                             0x1b, 0x64, 0x04, 0x1d, 0x56, 0x01]);
const DRAWER = Buffer.from([0x1b, 0x40, 0x1b, 0x70, 0x00, 0x19, 0xfa]);

test("a receipt is said to be printed with its picture, a drawer pulse is not", async () => {
  const printer = await startReceiptPrinter();
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "tevara-run-lines-"));
  try {
    const said = [];
    for (const [name, bytes] of [["receipt", RECEIPT], ["drawer", DRAWER]]) {
      const file = path.join(work, name);
      fs.writeFileSync(file, bytes);
      execFileSync("lp", ["-d", "Receipt", "-o", "raw", file], { env: { ...process.env, ...printer.env }, stdio: "ignore" });
      const job = await printer.nextJob();
      said.push(jobMessages(job.line, printer.out));
    }
    assert.equal(said[0].length, 2, said[0].join("\n"));
    assert.match(said[0][0], /^receipt printed: .*\/job-0001\.png$/);
    assert.ok(fs.existsSync(said[0][0].slice("receipt printed: ".length)));
    assert.match(said[1].join("\n"), /^ {2}job 2: 7 bytes, no image, drawer pulse/);
    assert.equal(said[1].length, 1, "no picture for a drawer pulse: " + said[1].join("\n"));
    assert.deepEqual(jobMessages("listening on 127.0.0.1:9100", printer.out), []);
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
    await printer.stop();
  }
});
