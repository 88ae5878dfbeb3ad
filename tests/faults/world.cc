/*
 * Builds a throwaway project, home and temporary directory around a local service, runs the built
 * program there and compares what is on disk before and after. A case constructs FaultWorld, adds
 * fault rules or damages files, calls remember(), runs the program and ends with
 * expectNothingLostOrLeftBehind(). The comparison works on maps from relative path to a
 * description of the entry, so a lost, altered or extra entry shows up as a difference between
 * strings. To hold a push midway, holdAfterListing() puts a script in front of git, and script and
 * test signal each other through two marker files.
 */
#include "faults/world.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace tovrel::testing {

namespace fs = std::filesystem;

namespace {

// lstat describes a link itself, not its target, so a link that leads to itself is no obstacle.
// Content is read for regular files alone: opening a FIFO here would wait for a writer.
std::string describeEntry(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "gone";
  char bits[8];
  // The mask drops the file type bits: mode 0100644 gives "0644". Four octal digits and the
  // terminator fit the buffer.
  std::snprintf(bits, sizeof bits, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  if (S_ISLNK(st.st_mode)) return "link -> " + fs::read_symlink(path).string();
  if (S_ISDIR(st.st_mode)) return std::string("folder ") + bits;
  if (S_ISFIFO(st.st_mode)) return std::string("fifo ") + bits;
  if (!S_ISREG(st.st_mode)) return std::string("special ") + bits;
  // A file of mode 0644 holding "hi" and a line feed ends up as "file 0644 3 bytes: hi" plus that
  // line feed.
  std::string file = std::string("file ") + bits + " " + std::to_string(st.st_size) + " bytes";
  // A large file (a sparse one may be gigabytes) is known by its change time.
  if (st.st_size > (4 << 20))
    return file + " changed " + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  return file + ": " + readFile(path);
}

// What changed between two snapshots, one line per path.
std::vector<std::string> differences(const Tree& before, const Tree& after, const std::set<std::string>& mayChange) {
  std::vector<std::string> lines;
  // Shortens the message only; the comparison below uses the whole descriptions.
  auto shorten = [](const std::string& text) { return text.size() > 120 ? text.substr(0, 120) + "…" : text; };
  for (const auto& [path, was] : before) {
    if (mayChange.contains(path)) continue;
    auto now = after.find(path);
    if (now == after.end()) {
      lines.push_back(path + ": lost (was " + shorten(was) + ")");
    } else if (now->second != was) {
      lines.push_back(path + ": changed from " + shorten(was) + " to " + shorten(now->second));
    }
  }
  // The first pass walks the old paths and cannot see new ones, so additions need a pass of their
  // own.
  for (const auto& [path, now] : after) {
    if (!before.contains(path) && !mayChange.contains(path))
      lines.push_back(path + ": left behind (" + shorten(now) + ")");
  }
  return lines;
}

}  // namespace

// Keys are relative to the root, such as "css/site.css", which is also the form skippedFolders and
// mayChange must use. Iteration errors go to ec and end the walk instead of throwing.
Tree snapshot(const fs::path& root, const std::set<std::string>& skippedFolders) {
  Tree tree;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::string relative = it->path().lexically_relative(root).string();
    if (skippedFolders.contains(relative)) {
      // Skipping the entry alone would still let the iterator descend into the folder on its next
      // step.
      it.disable_recursion_pending();
      continue;
    }
    tree[relative] = describeEntry(it->path());
  }
  return tree;
}

FaultWorld::FaultWorld() {
  service.signIn();
  git({"init", "-q", "-b", "main"});
  // Committed before writeLink() runs, so the link file is ignored by git and does not make the
  // work tree dirty.
  writeFile(project() / ".gitignore", ".tovrel.json\n");
  writeFile(project() / "index.html", "<h1>Shop</h1>\n");
  writeFile(project() / "css/site.css", "body { margin: 0 }\n");
  writeFile(project() / "assets/payload.bin", noise(kPayloadBytes));
  git({"add", "-A"});
  git({"commit", "-q", "-m", "First"});
  service.writeLink(kShopLink);
}

void FaultWorld::fault(const devserver::FaultRule& rule) {
  auto added = server().addFault(rule);
  ASSERT_TRUE(added) << added.error();
}

// Name, address and signing are set on the command line, so a commit works without any git
// configuration. A failed ASSERT returns from this function alone; the caller goes on.
void FaultWorld::git(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {
      "git", "-c", "user.name=Dev", "-c", "user.email=dev@example.com", "-c", "commit.gpgsign=false"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = runProgram(argv, options());
  ASSERT_EQ(r.exitCode, 0) << r.err;
}

std::vector<std::string> FaultWorld::argv(const std::vector<std::string>& words) const {
  std::vector<std::string> argv = {tovrelBinary()};
  argv.insert(argv.end(), words.begin(), words.end());
  return argv;
}

namespace {

// git for the fault tests: runs the real one and, once it has listed the
// project's files for packing, says so and waits for the test to go on, for
// the program that started it to end, or a minute.
constexpr const char* kGitStandIn = R"(#!/bin/sh
"$FAULT_REAL_GIT" "$@"
status=$?
case " $* " in
*" ls-files "*)
  : >"$FAULT_GIT_MARKS/listed"
  waited=0
  while [ ! -e "$FAULT_GIT_MARKS/go" ] && kill -0 "$PPID" 2>/dev/null && [ "$waited" -lt 1200 ]; do
    sleep 0.05
    waited=$((waited + 1))
  done
  ;;
esac
exit $status
)";

std::string searchPath() {
  const char* path = std::getenv("PATH");
  return path != nullptr ? path : "/usr/bin:/bin";
}

std::string realGit() {
  std::string path = searchPath();
  // For "/a:/b" this tries /a/git, then /b/git with start at 3, and stops at start 6, past the
  // length of 5.
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    fs::path candidate = fs::path(path.substr(start, end - start)) / "git";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return "/usr/bin/git";
}

}  // namespace

// options() reads holding_ when it builds the environment, so call this before start() or run().
// The script waits at most 1200 rounds of 0.05 s, which makes the minute.
void FaultWorld::holdAfterListing() {
  writeFile(bin_.path() / "git", kGitStandIn);
  fs::permissions(bin_.path() / "git", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                           fs::perms::others_read | fs::perms::others_exec);
  // The script creates its "listed" mark by redirection, which needs the folder to exist.
  fs::create_directories(bin_.path() / "marks");
  holding_ = true;
}

bool FaultWorld::listed() const { return fs::exists(bin_.path() / "marks/listed"); }

void FaultWorld::continueAfterListing() const {
  // The "go" mark stays in place, so later runs in the same world pass the listing without
  // waiting.
  if (holding_) writeFile(bin_.path() / "marks/go", "");
}

std::vector<std::string> FaultWorld::temporaryFiles() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(tmp.path())) names.push_back(entry.path().filename().string());
  return names;
}

RunOptions FaultWorld::options(const std::string& input) const {
  RunOptions options;
  // The three variables belong together: PATH finds the script first, and the script needs the
  // other two to reach the real git and its marks.
  if (holding_) {
    options.env["PATH"] = bin_.path().string() + ":" + searchPath();
    options.env["FAULT_REAL_GIT"] = realGit();
    options.env["FAULT_GIT_MARKS"] = (bin_.path() / "marks").string();
  }
  options.cwd = project();
  options.input = input;
  options.env["TMPDIR"] = tmp.path().string();
  // git must not find a work tree around the scratch directories, nor the
  // machine's own settings.
  options.env["GIT_CEILING_DIRECTORIES"] = fs::temp_directory_path().string();
  options.env["GIT_CONFIG_NOSYSTEM"] = "1";
  return tovrelRunOptions(home(), std::move(options));
}

RunResult FaultWorld::run(const std::vector<std::string>& words, const std::string& input,
                          std::chrono::milliseconds timeout) {
  RunningProgram program(argv(words), options(input));
  RunResult r = program.finish(timeout);
  EXPECT_NE(r.exitCode, -1) << "still running after " << timeout.count() << " ms: " << r.out << r.err;
  return r;
}

std::unique_ptr<RunningProgram> FaultWorld::start(const std::vector<std::string>& words, const std::string& input) {
  return std::make_unique<RunningProgram>(argv(words), options(input));
}

// Call it after the case has done its damage, or that damage is reported as the program's doing.
void FaultWorld::remember() {
  home_ = snapshot(home());
  project_ = snapshot(project(), {".git"});
}

void FaultWorld::expectNothingLostOrLeftBehind(const std::set<std::string>& mayChange) const {
  // Compared with an empty tree, every entry in the temporary directory counts as left behind.
  for (const std::string& line : differences({}, snapshot(tmp.path()), {})) {
    ADD_FAILURE() << "in the temporary directory: " << line;
  }
  for (const std::string& line : differences(home_, snapshot(home()), mayChange)) {
    ADD_FAILURE() << "in the home directory: " << line;
  }
  for (const std::string& line : differences(project_, snapshot(project(), {".git"}), mayChange)) {
    ADD_FAILURE() << "in the project: " << line;
  }
  // The project snapshots leave out .git, so the locks are looked for by name.
  for (const char* lock : {".git/index.lock", ".git/HEAD.lock"}) {
    EXPECT_FALSE(fs::exists(project() / lock)) << lock;
  }
}

}  // namespace tovrel::testing
