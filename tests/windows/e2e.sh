#!/usr/bin/env bash
# End to end on Windows: tovrel.exe under Wine against the local service
# running natively on 127.0.0.1, with the cross-built git.exe on Wine's path.
#
#   e2e.sh TOVREL_EXE LAUNCH_EXE RECORD_EXE
#
# TOVREL_DEVSERVER_PATH names the native tovrel-devserver; TOVREL_WINDOWS_DEPS
# the Windows libraries' prefix (for scripts/wine-env.sh). Every check says
# what it expected; the first failure ends the pass with status 1.
#
# Wine is not Windows here in three ways, each handled by a stand-in of our
# own: Wine forces USERPROFILE/TEMP for the first Windows program it starts,
# so every run goes through LAUNCH_EXE, which sets them for its child;
# "started from the file manager" is a parent named explorer.exe, which is
# LAUNCH_EXE copied under that name; a console Ctrl-C cannot be sent to a
# program Wine runs without a console, so the interrupt is not tested here
# (the handler's action is the POSIX one's, tested in the Linux pass).
set -euo pipefail
tovrel_exe=$(realpath "$1")
launch_exe=$(realpath "$2")
record_exe=$(realpath "$3")
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
wine_env=$repo/scripts/wine-env.sh
devserver=${TOVREL_DEVSERVER_PATH:?TOVREL_DEVSERVER_PATH names the native tovrel-devserver}

work=$(mktemp -d "${TMPDIR:-/tmp}/tovrel-windows-e2e.XXXXXX")
service_pid=
cleanup() {
  if [ -n "$service_pid" ]; then kill "$service_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# A Linux path as Wine's drive Z: shows it.
winpath() { printf 'Z:%s' "${1//\//\\}"; }

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

# A running wineserver, started here outside any captured output: one that
# a Windows program started would inherit the capture's pipe and hold it
# open after the program ended.
bash "$wine_env" start >/dev/null 2>&1 </dev/null

# --- the service ---------------------------------------------------------
# The release the self-update finds: v9.9.9, whose tovrel.exe is the
# recording stand-in answering "--version" with v9.9.9 (a second build of
# tovrel.exe at another version would only cost build time), zipped here,
# with its checksum.
mkdir -p "$work/releases/v9.9.9"
echo v9.9.9 >"$work/releases/latest.txt"
python3 - "$record_exe" "$work/releases/v9.9.9" <<'PY'
import hashlib, os, sys, zipfile
exe, out = sys.argv[1], sys.argv[2]
archive = os.path.join(out, "tovrel_windows_amd64.zip")
with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
    z.write(exe, "tovrel_9.9.9/tovrel.exe")
with open(os.path.join(out, "checksums.txt"), "w") as f:
    for name in ["tovrel_windows_amd64.zip"]:
        digest = hashlib.sha256(open(os.path.join(out, name), "rb").read()).hexdigest()
        f.write(f"{digest}  {name}\n")
PY
"$devserver" --listen 127.0.0.1:0 --data "$work/data" --seed "$repo/tools/devserver/demo-seed.json" \
  --releases "$work/releases" --admin-token e2e-admin --step-delay-ms 20 >"$work/service.out" 2>"$work/service.log" &
service_pid=$!
url=
for _ in $(seq 1 100); do
  url=$(head -n 1 "$work/service.out" 2>/dev/null || true)
  [ -n "$url" ] && break
  sleep 0.1
done
[ -n "$url" ] || { cat "$work/service.log" >&2; echo "the service did not start" >&2; exit 1; }
admin() {
  python3 - "$url$1" "$2" <<'PY'
import json, sys, urllib.request
req = urllib.request.Request(sys.argv[1], data=sys.argv[2].encode(), method="POST",
                             headers={"X-Admin-Token": "e2e-admin", "Content-Type": "application/json"})
print(json.dumps(json.load(urllib.request.urlopen(req)).get("data")))
PY
}
site=01J0DEMOSITE000000000000001

# --- running tovrel.exe --------------------------------------------------
mkdir -p "$work/home" "$work/tmp" "$work/proj"
run_in() {
  local dir=$1
  shift
  (cd "$dir" && bash "$wine_env" run "$launch_exe" "USERPROFILE=$(winpath "$work/home")" \
    "TEMP=$(winpath "$work/tmp")" "TMP=$(winpath "$work/tmp")" TOVREL_SKIP_UPDATE=1 NO_COLOR=1 \
    -- "$(winpath "$tovrel_exe")" "$@")
}
# tovrel ARGS... : runs in the project; output in $out, status in $status
# (answers come as a here-string: a pipe would run it in a subshell).
tovrel() {
  status=0
  out=$(run_in "$work/proj" "$@" 2>&1) || status=$?
}
git_exe() { (cd "$work/proj" && bash "$wine_env" run git.exe "$@"); }
expect_status() { # want what
  if [ "$status" -eq "$1" ]; then pass "$2 (status $1)"; else fail "$2: status $status, wanted $1; output:"$'\n'"$out"; fi
}
expect_output() { # text what
  if grep -qF -- "$1" <<<"$out"; then pass "$2"; else fail "$2: no \"$1\" in:"$'\n'"$out"; fi
}

tovrel --version </dev/null
expect_status 0 "--version"
expect_output "tovrel version v" "--version names the version"
if grep -q $'\r' <<<"$out"; then fail "output holds \\r (text mode)"; else pass "no \\r added to lines"; fi

tovrel whoami </dev/null
expect_status 1 "whoami before logging in"
expect_output "You are not logged in. Run: tovrel login" "whoami says how to log in"

tovrel __set-api-url "$url" </dev/null
expect_status 0 "__set-api-url"

token=$(admin /__admin/tokens '{"email":"demo@tovrel.test"}' | python3 -c 'import json,sys; print(json.load(sys.stdin)["token"])')
tovrel login --with-token <<<"$token"
expect_status 0 "login --with-token"
expect_output "✓ Logged in with a token" "login reports success"
if [ -f "$work/home/.tovrel/profiles/default.json" ]; then
  pass "the profile is under USERPROFILE"
else
  fail "no profile under USERPROFILE: $(find "$work/home" | head)"
fi

tovrel whoami </dev/null
expect_status 0 "whoami after logging in"

tovrel sites </dev/null
expect_status 0 "sites"
expect_output "blog.demo.test" "sites lists the demo site"

# --- a project with names beyond ASCII -----------------------------------
git_exe init -q -b main
git_exe config user.email e2e@tovrel.test
git_exe config user.name E2E
printf '<h1>hello</h1>\n' >"$work/proj/index.html"
mkdir -p "$work/proj/Ordner ü"
printf 'grüße\n' >"$work/proj/Ordner ü/grüße-ünï 日本.txt"
printf '100%% & more\n' >"$work/proj/100% & more.txt"
git_exe add -A
git_exe commit -q -m first

tovrel init <<<$'1\n'
expect_status 0 "init"
expect_output "✓ Project initialized!" "init links the project"
[ -f "$work/proj/.tovrel.json" ] && pass ".tovrel.json written" || fail "no .tovrel.json"
grep -qx ".tovrel.json" "$work/proj/.gitignore" && pass ".gitignore lists the link" || fail ".gitignore"
git_exe add -A
git_exe commit -q -m ignore || true

# git merge is off for the site: the push asks, "d" deploys with a full
# replace.
tovrel push <<<d
expect_status 0 "push"
expect_output "✓ Project packaged" "push packs"
expect_output "✓ Upload complete" "push uploads"
expect_output "Deployment finished." "push follows the deployment's log"
expect_output "✓ Deployment completed successfully!" "push reports the end"
deployed=$(find "$work/data/sites" -mindepth 1 -maxdepth 1 -type d | head -1)
for f in index.html "Ordner ü/grüße-ünï 日本.txt" "100% & more.txt"; do
  if cmp -s "$work/proj/$f" "$deployed/$f"; then pass "deployed byte for byte: $f"; else fail "not deployed as is: $f ($(cd "$deployed" && find . | head -20))"; fi
done

tovrel push --json <<<d
expect_status 0 "push --json"
json=$(run_in "$work/proj" push --json 2>/dev/null <<<d) || true
if python3 -c 'import json,sys; d=json.loads(sys.argv[1]); assert d["status"]=="finished" and d["site_id"]==sys.argv[2]' "$json" "$site"; then
  pass "push --json writes one document with the outcome"
else
  fail "push --json document: $json"
fi

admin "/__admin/sites/$site/fail-next-deployment" '{}' >/dev/null
tovrel push <<<d
expect_status 1 "a failed deployment"
expect_output "✗ Deployment failed." "push says the deployment failed"

tovrel no-such-command </dev/null
expect_status 1 "an unknown command"

# --- started from the file manager ----------------------------------------
mkdir -p "$work/shell"
cp "$launch_exe" "$work/shell/explorer.exe"
started=$(date +%s)
status=0
out=$(cd "$work/proj" && bash "$wine_env" run "$work/shell/explorer.exe" "USERPROFILE=$(winpath "$work/home")" \
  -- "$(winpath "$tovrel_exe")" sites 2>&1 </dev/null) || status=$?
waited=$(($(date +%s) - started))
expect_status 1 "started by explorer.exe"
expect_output "This is a command line tool." "the file-manager message"
expect_output "You need to open cmd.exe and run it from there." "the file-manager hint"
if [ "$waited" -ge 5 ]; then pass "it waits five seconds"; else fail "ended after ${waited}s"; fi

# --- the self-update's archive route ------------------------------------
# A copy of this build (v0.4.4) updates itself from the served release: it
# checks that the new program answers --version, writes the replacement
# script and ends; the script (through cmd, once the process has ended)
# moves the new file over the old and starts it with the same arguments.
mkdir -p "$work/app"
cp "$tovrel_exe" "$work/app/tovrel.exe"
release_env=("TOVREL_RELEASE_BASE_URL=$url/cli" "TOVREL_GITHUB_API_URL=$url" "TOVREL_GITHUB_URL=$url"
  "TOVREL_RECORD=$(winpath "$work/restarted.txt")" "TOVREL_RECORD_VERSION=v9.9.9")
status=0
out=$(cd "$work/proj" && bash "$wine_env" run "$launch_exe" "USERPROFILE=$(winpath "$work/home")" \
  "TEMP=$(winpath "$work/tmp")" "TMP=$(winpath "$work/tmp")" "${release_env[@]}" \
  -- "$(winpath "$work/app/tovrel.exe")" self-update 2>&1 </dev/null) || status=$?
expect_status 0 "self-update through the archive route"
for _ in $(seq 1 100); do
  [ -s "$work/restarted.txt" ] && break
  sleep 0.1
done
if cmp -s "$record_exe" "$work/app/tovrel.exe"; then
  pass "the script put the new program in place of the old"
else
  fail "the program file was not replaced: $(ls -la "$work/app")"
fi
# First the check before the replacement, then the restart, which for
# self-update prints the new version.
if [ "$(cat "$work/restarted.txt" 2>/dev/null)" = $'[tovrel.exe]\n--version\n[tovrel.exe]\n--version' ]; then
  pass "the new program answered --version before replacing the old one, then was started in its place"
else
  fail "what the new program was given: $(cat "$work/restarted.txt" 2>/dev/null)"$'\n'"output: $out"
fi

# --- the installer route ---------------------------------------------------
# This build, packaged with wixl and installed per machine by Wine's msiexec
# (Program Files\Tovrel), takes the installer route: it downloads the served
# .msi, checks it and runs PowerShell to start msiexec elevated. Wine's
# powershell.exe is a stub, so a stand-in first on PATH records its command
# line.
mkdir -p "$work/tools" "$work/msi"
cp "$record_exe" "$work/tools/powershell.exe"
# wixl takes a file's source relative to the package description.
package() { # version program output
  local dir=$work/msi/$1
  mkdir -p "$dir"
  cp "$here/../../cmake/windows/tovrel.wxs" "$dir/tovrel.wxs"
  cp "$2" "$dir/tovrel.exe"
  wixl -a x64 -D "Version=$1" -D Program=tovrel.exe -o "$3" "$dir/tovrel.wxs" 2>"$dir/wixl.log" ||
    { cat "$dir/wixl.log" >&2; fail "wixl could not build the $1 package"; }
}
package 0.4.4 "$tovrel_exe" "$work/msi/tovrel.msi"
package 9.9.9 "$record_exe" "$work/releases/v9.9.9/tovrel_windows_amd64.msi"
(cd "$work/releases/v9.9.9" && sha256sum tovrel_windows_amd64.zip tovrel_windows_amd64.msi >checksums.txt)
bash "$wine_env" run msiexec /i "$(winpath "$work/msi/tovrel.msi")" /qn </dev/null >/dev/null 2>&1 || true
installed="C:\Program Files\Tovrel\tovrel.exe"
prefix=$(bash "$wine_env" env | sed -n "s/^export WINEPREFIX=//p")
if cmp -s "$tovrel_exe" "$prefix/drive_c/Program Files/Tovrel/tovrel.exe"; then
  pass "the .msi installs tovrel.exe under Program Files"
else
  fail "the .msi did not install tovrel.exe under Program Files"
fi
rm -f "$work/restarted.txt"
status=0
out=$(cd "$work/proj" && bash "$wine_env" run "$launch_exe" "USERPROFILE=$(winpath "$work/home")" \
  "TEMP=$(winpath "$work/tmp")" "TMP=$(winpath "$work/tmp")" "${release_env[@]}" \
  "PATH=$(winpath "$work/tools");C:\windows\system32;C:\windows" \
  -- "$installed" self-update 2>&1 </dev/null) || status=$?
recorded=$(cat "$work/restarted.txt" 2>/dev/null || true)
if grep -q "^\[powershell.exe\]" <<<"$recorded" && grep -qF "Start-Process msiexec.exe -Verb RunAs -Wait" <<<"$recorded" &&
  grep -qF "tovrel_windows_amd64.msi'" <<<"$recorded"; then
  pass "the installed program runs the served .msi through PowerShell and msiexec"
else
  fail "the installer route: status $status, recorded: $recorded"$'\n'"output: $out"
fi
# What PowerShell would have run: the new package upgrades the old in place.
msi=$(sed -n "s/.*\$msi='\([^']*\)'.*/\1/p" <<<"$recorded" | sed "s/''/'/g")
if [ -n "$msi" ]; then
  bash "$wine_env" run msiexec /i "$(winpath "$work/releases/v9.9.9/tovrel_windows_amd64.msi")" /qn </dev/null >/dev/null 2>&1 || true
  if cmp -s "$record_exe" "$prefix/drive_c/Program Files/Tovrel/tovrel.exe"; then
    pass "the v9.9.9 package upgrades the installed program in place"
  else
    fail "the v9.9.9 package did not replace the installed program"
  fi
fi
bash "$wine_env" run msiexec /x "$(winpath "$work/releases/v9.9.9/tovrel_windows_amd64.msi")" /qn </dev/null >/dev/null 2>&1 || true

echo "skipped: Ctrl-C while packing or following: Wine runs the program without a console, so no console control event can be sent to it"
if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all Windows end-to-end checks passed"
