#!/usr/bin/env bash
# Makes the npm packages of a release (scripts/release.sh runs it):
#
#   scripts/npm-packages.sh VERSION OUTDIR OS:CPU:NAME:PROGRAM...
#
# VERSION is npm's (semver, no "v"). For each OS:CPU:NAME:PROGRAM (linux:x64:
# tovrel:build/.../tovrel, win32:x64:tovrel.exe:...) it packs
# @tovrel/cli-OS-CPU, holding PROGRAM as bin/NAME with "os" and "cpu" set so
# that npm installs it only there; then tovrel, the launcher of npm/tovrel,
# with those packages as optional dependencies at the same version. The
# archives (npm pack) go to OUTDIR. No package runs a script when installed.
set -euo pipefail

if [ $# -lt 3 ]; then
  echo "usage: scripts/npm-packages.sh VERSION OUTDIR OS:CPU:NAME:PROGRAM..." >&2
  exit 2
fi
version=$1
outdir=$(cd "$2" && pwd)
shift 2
cd "$(dirname "$0")/.."
repo=$(pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/tovrel-npm-XXXXXX")
trap 'rm -rf "$work"' EXIT

pack() {
  (cd "$1" && npm pack --silent --pack-destination "$outdir" >/dev/null)
}

names=()
for platform in "$@"; do
  IFS=: read -r os cpu name program <<<"$platform"
  package="@tovrel/cli-$os-$cpu"
  dir="$work/cli-$os-$cpu"
  mkdir -p "$dir/bin"
  install -m 755 "$program" "$dir/bin/$name"
  sed "s/PLATFORM/$os-$cpu/g" npm/platform/README.md >"$dir/README.md"
  node - "$repo/npm/tovrel/package.json" "$dir/package.json" "$package" "$version" "$os" "$cpu" "$name" <<'JS'
const fs = require('node:fs');
const [template, out, name, version, os, cpu, program] = process.argv.slice(2);
const launcher = JSON.parse(fs.readFileSync(template, 'utf8'));
const manifest = {
  name,
  version,
  description: `The tovrel program for ${os}-${cpu} (install the tovrel package)`,
  homepage: launcher.homepage,
  os: [os],
  cpu: [cpu],
  files: [`bin/${program}`],
  publishConfig: { access: 'public' },
};
fs.writeFileSync(out, JSON.stringify(manifest, null, 2) + '\n');
JS
  pack "$dir"
  names+=("$package")
done

dir="$work/tovrel"
mkdir -p "$dir/bin"
install -m 755 npm/tovrel/bin/tovrel.js "$dir/bin/tovrel.js"
cp npm/tovrel/README.md "$dir/README.md"
node - "$repo/npm/tovrel/package.json" "$dir/package.json" "$version" "${names[@]}" <<'JS'
const fs = require('node:fs');
const [template, out, version, ...platforms] = process.argv.slice(2);
const manifest = JSON.parse(fs.readFileSync(template, 'utf8'));
manifest.version = version;
manifest.optionalDependencies = Object.fromEntries(platforms.map((name) => [name, version]));
fs.writeFileSync(out, JSON.stringify(manifest, null, 2) + '\n');
JS
pack "$dir"
