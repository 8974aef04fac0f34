// What the docs tell a developer and IT, against the project itself: the
// developer build lives in a build folder of its own (every other preset is
// a release build whatever its cache held), the docs' developer loop uses
// that preset, and the README's install commands run as root on a machine
// without sudo as well as with it.
//
//   node --test tests/docs/docs.test.mjs
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), "../..");
const read = (file) => fs.readFileSync(path.join(root, file), "utf8");

// A configure preset's cache variables and folder, its parents' first.
function resolved(presets, name) {
  const preset = presets.find((p) => p.name === name);
  const parents = [].concat(preset.inherits || []).map((parent) => resolved(presets, parent));
  const merged = { cacheVariables: {}, binaryDir: undefined };
  for (const p of [...parents, preset]) {
    Object.assign(merged.cacheVariables, p.cacheVariables || {});
    if (p.binaryDir) merged.binaryDir = p.binaryDir;
  }
  return merged;
}

test("the developer build has its own presets and folders; every other preset is a release build", () => {
  const presets = JSON.parse(read("CMakePresets.json")).configurePresets;
  const folders = new Map();
  for (const { name } of presets) {
    const { cacheVariables, binaryDir } = resolved(presets, name);
    assert.equal(cacheVariables.TEVARA_DEVELOPER_BUILD, name.endsWith("-dev") ? "ON" : "OFF", name);
    assert.ok(!folders.has(binaryDir), `${name} shares ${binaryDir} with ${folders.get(binaryDir)}`);
    folders.set(binaryDir, name);
  }
  assert.deepEqual(presets.filter((p) => p.name.endsWith("-dev")).map((p) => p.name), ["linux-dev", "windows-dev"]);
  const five = read("docs/your-own-page.md").split("## 5. Develop inside the shell")[1];
  assert.match(five, /^ {4}cmake --preset linux-dev$/m);
  assert.match(five, /^ {4}cmake --build --preset linux-dev --target tevara-desktop tevara-virtual-printer$/m);
  assert.match(five, /^ {4}cmake --preset windows-dev /m);
  for (const doc of ["README.md", "docs/your-own-page.md"]) {
    assert.doesNotMatch(read(doc), /--preset (linux|windows) -D TEVARA_DEVELOPER_BUILD=ON/, doc);
  }
  // tools/run.sh runs the shared folder's shell: configured by its preset.
  assert.match(read("tools/run.sh"), /^cmake --preset linux >\/dev\/null$/m);
});

test("the README's install commands need no sudo, and say where it goes", () => {
  const readme = read("README.md");
  const section = readme.split("## Installing on Linux")[1].split("\n## ")[0];
  const block = /\n\n((?: {4}.*\n)+)/.exec(section)[1].split("\n").map((l) => l.trim()).filter(Boolean);
  assert.ok(block.length >= 5, block.join("\n"));
  for (const line of block) assert.doesNotMatch(line, /^sudo /, "a line that a machine without sudo cannot run");
  assert.ok(block.some((l) => l.startsWith("bash tools/setup.sh")), block.join("\n"));
  assert.ok(block.some((l) => /^apt-get install \.\/build\/linux\/package\//.test(l)), block.join("\n"));
  // tools/setup.sh calls sudo itself only when it is not root.
  assert.match(read("tools/setup.sh"), /if \[ "\$\(id -u\)" = 0 \]; then sudo=; else sudo=sudo; fi/);
  assert.match(section, /`sudo apt-get install\s+\.\.\.`/);
  assert.doesNotMatch(readme, /`sudo apt-get remove/);
});
