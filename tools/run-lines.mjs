// What the run commands say of each line of the virtual printer (tools/run.sh,
// tools/run-windows.mjs): "receipt printed: <png>" for a job that left a
// picture, then the line itself; a drawer pulse has no picture.
import fs from 'node:fs';
import path from 'node:path';

export function jobMessages(line, receipts) {
  const m = /^job (\d+):/.exec(line);
  if (!m) return [];
  const png = path.join(receipts, `job-${m[1].padStart(4, '0')}.png`);
  // The printer writes its files before the line.
  return [...(fs.existsSync(png) ? [`receipt printed: ${png}`] : []), `  ${line}`];
}
