// What the run commands say of each line of a virtual printer (tools/run.sh,
// tools/run-windows.mjs): "receipt printed: <png>" for a job that left a
// picture, then the line itself; a drawer pulse has no picture. Of the
// kitchen's printer, a network printer that the shell also asks for its
// status on connections of their own, only the tickets are said
// ("kitchen ticket printed: <png>" and the line).
import fs from 'node:fs';
import path from 'node:path';

export function jobMessages(line, folder, { what = 'receipt', picturesOnly = false } = {}) {
  const m = /^job (\d+):/.exec(line);
  if (!m) return [];
  const png = path.join(folder, `job-${m[1].padStart(4, '0')}.png`);
  // The printer writes its files before the line.
  if (!fs.existsSync(png)) return picturesOnly ? [] : [`  ${line}`];
  return [`${what} printed: ${png}`, `  ${line}`];
}

export const kitchenMessages = (line, folder) =>
  jobMessages(line, folder, { what: 'kitchen ticket', picturesOnly: true });
