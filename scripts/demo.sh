#!/usr/bin/env bash
# The main job, start to end, on a fresh machine: install what is needed,
# build tovrel and the local Tovrel-compatible service, start the service
# with the demo data, sign in, link a sample git project, push it while the
# deployment's log streams in, list the site's deployments and show the
# files that arrived on the "server". Everything lives in temporary
# directories that are removed at the end, and the service is stopped.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

if [ -t 1 ]; then bold=$'\e[1m'; dim=$'\e[2m'; reset=$'\e[0m'; else bold=''; dim=''; reset=''; fi
step() { printf '\n%s==> %s%s\n' "$bold" "$*" "$reset"; }
note() { printf '%s    %s%s\n' "$dim" "$*" "$reset"; }

step "Installing build dependencies (if any are missing)"
bash scripts/install-deps.sh

step "Building tovrel and tovrel-devserver"
build=build/demo
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOVREL_BUILD_TESTS=OFF -DTOVREL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target tovrel tovrel-devserver -- -j"${DEMO_JOBS:-2}" | tail -n 1
tovrel="$repo/$build/tovrel"
devserver="$repo/$build/tovrel-devserver"
seed="$repo/tools/devserver/demo-seed.json"

work=$(mktemp -d "${TMPDIR:-/tmp}/tovrel-demo-XXXXXX")
service_pid=''
cleanup() {
  if [ -n "$service_pid" ]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

step "Starting the local Tovrel service with the demo data"
data="$work/data"
"$devserver" --listen 127.0.0.1:0 --data "$data" --seed "$seed" >"$work/service.out" 2>"$work/service.log" &
service_pid=$!
url=''
for _ in $(seq 1 300); do
  url=$(head -n 1 "$work/service.out" 2>/dev/null || true)
  [ -n "$url" ] && break
  kill -0 "$service_pid" 2>/dev/null || { cat "$work/service.log" >&2; echo "The service did not start." >&2; exit 1; }
  sleep 0.1
done
[ -n "$url" ] || { echo "The service did not report its address." >&2; exit 1; }
note "serving on $url (data in a temporary directory)"

# A home of its own, so nothing of the user's own settings is used or changed.
export HOME="$work/home"
mkdir -p "$HOME"
export TOVREL_SKIP_UPDATE=1 GIT_CONFIG_NOSYSTEM=1
unset TOVREL_PROFILE TOVREL_WORKSPACE TOVREL_WORKSPACE_ID
"$tovrel" __set-api-url "$url"

step "Signing in (tovrel login, typed on a terminal)"
# The password is typed into the prompt by a small driver that reads it
# from the demo seed; it never appears on a command line or in tovrel's
# environment.
python3 - "$tovrel" "$seed" <<'PY'
import json, os, pty, re, sys

tovrel, seed_path = sys.argv[1], sys.argv[2]
text = open(seed_path, encoding="utf-8").read()
account = json.loads(re.sub(r"/\*.*?\*/", "", text, flags=re.S))["accounts"][0]

pid, fd = pty.fork()
if pid == 0:
    os.execv(tovrel, [tovrel, "login"])

seen = b""
def read_until(marker):
    global seen
    while marker not in seen:
        chunk = os.read(fd, 1024)
        if not chunk:
            raise SystemExit("tovrel login ended before asking for " + marker.decode())
        seen += chunk
        sys.stdout.buffer.write(chunk)
        sys.stdout.flush()
    seen = b""

read_until(b"Email: ")
os.write(fd, account["email"].encode() + b"\n")
read_until(b"Password: ")
os.write(fd, account["password"].encode() + b"\n")
while True:
    try:
        chunk = os.read(fd, 1024)
    except OSError:
        break
    if not chunk:
        break
    sys.stdout.buffer.write(chunk)
sys.stdout.flush()
_, status = os.waitpid(pid, 0)
sys.exit(os.waitstatus_to_exitcode(status))
PY
"$tovrel" whoami

step "Creating a sample project (a git repository with one commit)"
project="$work/sample-site"
mkdir -p "$project/css" "$project/js"
cd "$project"
cat >index.html <<'HTML'
<!doctype html>
<html lang="en">
  <head><meta charset="utf-8"><title>Sample site</title><link rel="stylesheet" href="css/style.css"></head>
  <body><h1>Hello from tovrel</h1><script src="js/app.js"></script></body>
</html>
HTML
printf 'body { font-family: sans-serif; margin: 2rem; }\n' >css/style.css
printf 'console.log("deployed with tovrel");\n' >js/app.js
printf '# Sample site\n\nDeployed by the tovrel demo.\n' >README.md
printf '.tovrel.json\nnode_modules/\n' >.gitignore
git init -q -b main
git config user.name "Demo Developer"
git config user.email "demo@tovrel.test"
git config commit.gpgsign false
git add -A
git commit -q -m "Sample site"
git log --oneline

step "Linking the project to a site (tovrel init, answers piped in)"
note "answers: site 1, then Enter to keep the suggested git branch"
printf '1\n\n' | "$tovrel" init
echo
cat .tovrel.json
echo
site_id=$(python3 -c 'import json; l = json.load(open(".tovrel.json")); print(l["sites"][l["default"]]["site_id"])')

step "Pushing (tovrel push --yes): package, upload, follow the deployment"
"$tovrel" push --yes

step "The site's deployments (tovrel deployments)"
"$tovrel" deployments

step "Files now on the server (from the service's data directory)"
note "$data/sites/$site_id/"
(cd "$data/sites/$site_id" && find . -type f -not -path './.git/*' | sed 's|^\./|    |' | sort)
git_files=$(cd "$data/sites/$site_id" && find ./.git -type f 2>/dev/null | wc -l)
note "plus $git_files files of the project's .git directory"

step "Done: stopping the service and removing the temporary files"
