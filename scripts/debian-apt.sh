# Sourced by the release scripts: a private APT set-up under a cache
# directory of ours, for the Debian mirror this machine is configured with.
#
#   . scripts/debian-apt.sh
#   debian_apt_init DIR     # writes DIR/apt.conf, exports APT_CONFIG, updates
#   apt-get source --download-only curl
#   apt-get download libssl-dev:arm64
#
# It carries the system's own Debian entries (from /etc/apt/sources.list and
# /etc/apt/sources.list.d) with deb-src added, for the amd64 and arm64
# architectures, with its own lists, archives and an empty package status,
# so nothing of the system's APT or dpkg state is read or written but its
# keyrings and apt.conf.d settings (a proxy, say). Only entries of the
# system's own release (bookworm, bookworm-updates, bookworm-security) are
# taken; other vendors' repositories stay out.

debian_codename() {
  . /etc/os-release
  echo "${VERSION_CODENAME:?/etc/os-release names no release}"
}

# The Debian entries of the system's sources as deb822 stanzas with deb-src
# added, on standard output. $1: the release's code name.
debian_apt_sources() {
  python3 - "$1" /etc/apt/sources.list /etc/apt/sources.list.d <<'PY'
import glob, os, re, sys

codename, listfile, partsdir = sys.argv[1], sys.argv[2], sys.argv[3]
ours = re.compile(r"^%s(-updates|-security)?$" % re.escape(codename))
entries = []  # (uris, suites, components, signed_by)

def add(uris, suites, components, signed_by):
    suites = [s for s in suites if ours.match(s)]
    if uris and suites and components:
        entries.append((uris, suites, components, signed_by))

def one_line(path):
    for line in open(path, encoding="utf-8"):
        line = line.split("#", 1)[0].strip()
        if not line.startswith("deb "):
            continue
        words = line.split()[1:]
        options = {}
        if words and words[0].startswith("["):
            text = []
            while words:
                word = words.pop(0)
                text.append(word)
                if word.endswith("]"):
                    break
            for option in " ".join(text).strip("[]").split():
                key, _, value = option.partition("=")
                options[key] = value
        if len(words) >= 3:
            add([words[0]], [words[1]], words[2:], options.get("signed-by", ""))

def deb822(path):
    for stanza in re.split(r"\n\s*\n", open(path, encoding="utf-8").read()):
        fields, key = {}, None
        for line in stanza.splitlines():
            if line.startswith("#") or not line.strip():
                continue
            if line[0] in " \t" and key:
                fields[key] += "\n" + line.strip()
                continue
            key, _, value = line.partition(":")
            key = key.strip().lower()
            fields[key] = value.strip()
        if "deb" not in fields.get("types", "").split():
            continue
        if fields.get("enabled", "yes").lower() == "no":
            continue
        add(fields.get("uris", "").split(), fields.get("suites", "").split(),
            fields.get("components", "").split(), fields.get("signed-by", ""))

if os.path.exists(listfile):
    one_line(listfile)
for path in sorted(glob.glob(os.path.join(partsdir, "*.list"))):
    one_line(path)
for path in sorted(glob.glob(os.path.join(partsdir, "*.sources"))):
    deb822(path)
if not entries:
    sys.exit("no Debian %s entries in the system's APT sources" % codename)
for uris, suites, components, signed_by in entries:
    print("Types: deb deb-src")
    print("URIs: " + " ".join(uris))
    print("Suites: " + " ".join(suites))
    print("Components: " + " ".join(components))
    if signed_by and "\n" not in signed_by:
        print("Signed-By: " + signed_by)
    print()
PY
}

# The mirror that serves the release itself (the first URI of the entry
# whose suite is the plain code name), for debootstrap.
debian_mirror() {
  awk -v want="$(debian_codename)" '
    /^URIs:/ { uri = $2 }
    /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == want && !found) { print uri; found = 1 } }
  ' "$DEBIAN_APT_DIR/sources.list.d/debian.sources"
}

# Sets up (or reuses) the private APT tree in $1 and refreshes its lists
# once per hour at most (the mirror changes far less often). Runs that
# share the tree take turns here; afterwards they only read it.
debian_apt_init() {
  DEBIAN_APT_DIR=$1
  mkdir -p "$DEBIAN_APT_DIR"/{sources.list.d,preferences.d,lists/partial,archives/partial,state}
  (
    flock 8
    : >"$DEBIAN_APT_DIR/state/status"
    local sources=$DEBIAN_APT_DIR/sources.list.d/debian.sources
    debian_apt_sources "$(debian_codename)" >"$sources.new"
    if cmp -s "$sources.new" "$sources"; then
      rm -f "$sources.new"
    else
      mv "$sources.new" "$sources"
      rm -f "$DEBIAN_APT_DIR/updated"
    fi
    cat >"$DEBIAN_APT_DIR/apt.conf" <<EOF
Dir::Etc::sourcelist "/dev/null";
Dir::Etc::sourceparts "$DEBIAN_APT_DIR/sources.list.d";
Dir::Etc::preferencesparts "$DEBIAN_APT_DIR/preferences.d";
Dir::Etc::preferences "/dev/null";
Dir::State "$DEBIAN_APT_DIR/state";
Dir::State::lists "$DEBIAN_APT_DIR/lists";
Dir::State::status "$DEBIAN_APT_DIR/state/status";
Dir::Cache "$DEBIAN_APT_DIR/cache";
Dir::Cache::archives "$DEBIAN_APT_DIR/archives";
APT::Architecture "$(dpkg --print-architecture)";
APT::Architectures { "amd64"; "arm64"; };
APT::Sandbox::User "root";
Acquire::Languages "none";
EOF
    if [ -z "$(find "$DEBIAN_APT_DIR/updated" -mmin -60 2>/dev/null)" ]; then
      APT_CONFIG=$DEBIAN_APT_DIR/apt.conf apt-get -qq update
      touch "$DEBIAN_APT_DIR/updated"
    fi
  ) 8>"$DEBIAN_APT_DIR/.lock"
  export APT_CONFIG=$DEBIAN_APT_DIR/apt.conf
}

# The version of a source package, as the mirror has it now.
debian_source_version() {
  apt-cache showsrc --only-source "$1" 2>/dev/null | awk '/^Version:/ { print $2 }' | sort -V | tail -n 1
}

# The version of a binary package ("name:arch") as the mirror has it now.
debian_binary_version() {
  apt-cache show --no-all-versions "$1" 2>/dev/null | awk '/^Version:/ && !v { v = $2 } END { print v }'
}
