#!/usr/bin/env bash
# The client's pack and install commands as README.md, docs/your-own-page.md
# and clients/js/README.md give them: `npm pack ./clients/js` from a checkout,
# then `npm install ./tevara-desktop-bridge-<version>.tgz` in a project, whose
# code imports the client by its name.
# The client's version is the project's one version, the default of
# TEVARA_VERSION in CMakeLists.txt, whatever version this build was made at
# (a release build sets its own), and so are the versions in the docs'
# file names.
# usage: pack_test.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

project=$(sed -n 's/^set(TEVARA_VERSION "\([^"]*\)".*/\1/p' "$root/CMakeLists.txt")
[ -n "$project" ] || fail "CMakeLists.txt sets no TEVARA_VERSION"
version=$(node -p 'require(process.argv[1]).version' "$root/clients/js/package.json")
[ "$version" = "$project" ] ||
  fail "clients/js/package.json says version $version, the project (CMakeLists.txt) $project"
for doc in README.md docs/your-own-page.md clients/js/README.md; do
  for named in $(grep -o 'tevara-desktop-bridge-[0-9][0-9A-Za-z.+-]*\.tgz\|tevara-desktop_[0-9][^_]*_amd64\.deb' "$root/$doc" | sort -u); do
    case $named in
      "tevara-desktop-bridge-$project.tgz" | "tevara-desktop_${project}_amd64.deb") ;;
      *) fail "$doc names $named; the project's version is $project" ;;
    esac
  done
done

for doc in README.md docs/your-own-page.md clients/js/README.md; do
  grep -q 'npm pack \./clients/js' "$root/$doc" || fail "$doc does not give 'npm pack ./clients/js'"
  ! grep -q 'npm pack clients/js' "$root/$doc" || fail "$doc still gives 'npm pack clients/js'"
done
grep -q 'npm install \./tevara-desktop-bridge-[0-9.]*\.tgz' "$root/docs/your-own-page.md" ||
  fail "docs/your-own-page.md gives no install command"

# A checkout's client, packed from the checkout's root as the docs say.
mkdir -p "$work/checkout/clients"
cp -r "$root/clients/js" "$work/checkout/clients/js"
(cd "$work/checkout" && npm pack ./clients/js >/dev/null 2>"$work/pack.log") ||
  fail "npm pack ./clients/js: $(cat "$work/pack.log")"
tgz=tevara-desktop-bridge-$version.tgz
[ -f "$work/checkout/$tgz" ] || fail "npm pack made no $tgz: $(ls "$work/checkout")"
listed=$(tar -tzf "$work/checkout/$tgz" | sort | tr '\n' ' ')
[ "$listed" = "package/README.md package/index.d.ts package/index.js package/package.json " ] ||
  fail "the package holds: $listed"

# A project that installs it and imports it by name.
mkdir "$work/project"
cp "$work/checkout/$tgz" "$work/project/"
cd "$work/project"
npm init -y >/dev/null
npm install --offline --no-audit --no-fund "./$tgz" >/dev/null 2>"$work/install.log" ||
  fail "npm install ./$tgz: $(cat "$work/install.log")"
out=$(node --input-type=module -e '
  import * as desktop from "@tevara/desktop-bridge";
  console.log(desktop.isDesktop(), typeof desktop.printCanvas);')
[ "$out" = "false function" ] || fail "the installed client: $out"
echo "ok: npm pack ./clients/js, npm install ./$tgz"
