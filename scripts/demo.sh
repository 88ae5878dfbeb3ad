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

# Commands that ask questions run on a terminal of their own, with a small
# driver typing each answer when its prompt appears, so the output reads as
# the dialogue a user has with them. The answers come on the driver's
# standard input, one per line, so the password never appears on a command
# line or in tovrel's environment.
on_terminal="$work/on-terminal.py"
cat >"$on_terminal" <<'PY'
"""usage: on-terminal.py PROGRAM ARG... -- PROMPT...   (answers on stdin)

Each PROMPT is a regular expression that must match the end of what the
program printed since the last answer; then the next answer is typed. A
prompt that starts with (?#hidden) is for a secret: its answer is typed
only once the program has switched the terminal's echo off."""
import os, pty, re, sys, termios, time

split = sys.argv.index("--")
command, prompts = sys.argv[1:split], sys.argv[split + 1:]
answers = sys.stdin.read().split("\n")
plain = not sys.stdout.isatty()

pid, fd = pty.fork()
if pid == 0:
    if plain:
        os.environ["NO_COLOR"] = "1"  # the log gets no colour codes
    os.execv(command[0], command)

held = b""
def show(chunk, last=False):
    # A terminal ends lines with CR LF; a log wants LF alone.
    global held
    if plain:
        chunk = (held + chunk).replace(b"\r\n", b"\n")
        held = b"\r" if chunk.endswith(b"\r") and not last else b""
        chunk = chunk[:-1] if held else chunk
    sys.stdout.buffer.write(chunk)
    sys.stdout.flush()

def wait_for_echo_off():
    deadline = time.monotonic() + 60
    while termios.tcgetattr(fd)[3] & termios.ECHO:
        if time.monotonic() > deadline:
            sys.exit("the program did not switch echo off for a secret")
        time.sleep(0.01)

def read():
    try:
        return os.read(fd, 1024)
    except OSError:  # the program closed the terminal
        return b""

for prompt, answer in zip(prompts, answers):
    seen = b""
    while not re.search(b"(?:" + prompt.encode() + b")\\Z", seen):
        chunk = read()
        if not chunk:
            sys.exit("the program ended before asking: " + prompt)
        seen += chunk
        show(chunk)
    if prompt.startswith("(?#hidden)"):
        wait_for_echo_off()
    os.write(fd, answer.encode() + b"\n")
while chunk := read():
    show(chunk)
show(b"", last=True)
_, status = os.waitpid(pid, 0)
sys.exit(os.waitstatus_to_exitcode(status))
PY

step "Signing in (tovrel login, typed on a terminal)"
python3 - "$seed" <<'PY' | python3 "$on_terminal" "$tovrel" login -- "Email: " "(?#hidden)Password: "
import json, re, sys
text = open(sys.argv[1], encoding="utf-8").read()
account = json.loads(re.sub(r"/\*.*?\*/", "", text, flags=re.S))["accounts"][0]
print(account["email"])
print(account["password"])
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

step "Linking the project to a site (tovrel init, answered on a terminal)"
note "answers: site 1, then Enter to keep the suggested git branch"
printf '1\n\n' | python3 "$on_terminal" "$tovrel" init -- \
  "Enter number \\(comma-separated for multiple\\): " "Git branch for .*: "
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
