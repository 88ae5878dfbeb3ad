// A release made by scripts/release.sh (as v9.9.9, from this build's
// libraries; the release_build test makes it before these run): its files,
// its Debian package, and self-update from this build to it, served by
// tovrel-devserver --releases.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/text.h"
#include "support/scratch.h"
#include "update/download.h"
#include "update/extract.h"
#include "update/sha256.h"

namespace tovrel::testing {
namespace {

namespace fs = std::filesystem;

const std::string kVersion = "v9.9.9";
const std::string kTarball = "tovrel_linux_amd64.tar.gz";
const std::string kDeb = "tovrel_9.9.9_amd64.deb";

// Wraps TOVREL_RELEASE_DIR in a path, so that callers can append names with `/`.
fs::path releaseDir() { return TOVREL_RELEASE_DIR; }

// A failing program is recorded with EXPECT, which does not stop the test; the caller gets
// whatever reached standard output, possibly nothing, and its own checks go on from there.
std::string output(const std::vector<std::string>& argv) {
  RunResult run = runProgram(argv);
  EXPECT_EQ(run.exitCode, 0) << argv[0] << ": " << run.err;
  return run.out;
}

// The shared libraries a program names (readelf's NEEDED entries).
std::vector<std::string> neededLibraries(const fs::path& program) {
  std::string dynamic = output({"readelf", "-d", program.string()});
  std::vector<std::string> out;
  // A line ending in `(NEEDED) Shared library: [libz.so.1]` gives `libz.so.1`: the capture group
  // takes what stands between the square brackets. Entries of other kinds, such as SONAME, do not
  // match.
  std::regex needed(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])");
  // The iterator refers to `dynamic` and `needed` without copying them, so both have to be named
  // locals that outlive the loop.
  for (std::sregex_iterator it(dynamic.begin(), dynamic.end(), needed), end; it != end; ++it) out.push_back((*it)[1]);
  return out;
}

// Keeps the trailing newline, which the exact comparison in expectReleasedProgram counts on.
std::string versionOf(const fs::path& program) { return output({program.string(), "--version"}); }

// The program as a user gets it: stripped, the C++ runtime linked in, and
// at the release's version.
void expectReleasedProgram(const fs::path& program) {
  EXPECT_EQ(versionOf(program), "tovrel version " + kVersion + "\n");
  // A stripped program that uses shared libraries still has .dynsym, which the dynamic loader
  // needs, so only .symtab is looked for.
  std::string sections = output({"readelf", "-S", "-W", program.string()});
  EXPECT_EQ(sections.find(".symtab"), std::string::npos) << "not stripped";
  for (const std::string& library : neededLibraries(program)) {
    // Compared by prefix because the names carry a version suffix, as in `libstdc++.so.6`.
    EXPECT_FALSE(library.starts_with("libstdc++") || library.starts_with("libgcc_s")) << library;
  }
}

TEST(Release, WritesTheAssetsTheirChecksumsAndTheMirrorTree) {
  for (const std::string& name : {kTarball, kDeb, std::string("checksums.txt")}) {
    ASSERT_TRUE(fs::is_regular_file(releaseDir() / name)) << name;
    // The mirror tree repeats each asset under cli/v9.9.9/, and both copies have to agree byte for
    // byte.
    EXPECT_EQ(readFile(releaseDir() / "cli" / kVersion / name), readFile(releaseDir() / name)) << name;
  }
  EXPECT_EQ(readFile(releaseDir() / "cli/latest.txt"), kVersion + "\n");

  // checksums.txt as the self-update reads it.
  std::string checksums = readFile(releaseDir() / "checksums.txt");
  // Trimmed first so that the final newline cannot count as a line. The two lines are the tarball
  // and the package; checksums.txt does not list itself.
  EXPECT_EQ(core::split(core::trim(checksums), '\n').size(), 2u);
  for (const std::string& name : {kTarball, kDeb}) {
    auto listed = update::checksumFor(checksums, name);
    ASSERT_TRUE(listed) << listed.error().text();
    auto actual = update::sha256File((releaseDir() / name).string());
    ASSERT_TRUE(actual);
    EXPECT_EQ(*listed, *actual) << name;
    // checksumFor returning the right digest does not show how the line is laid out. This pins it
    // to digest, two spaces, name and newline, as sha256sum prints it in text mode.
    EXPECT_NE(checksums.find(*actual + "  " + name + "\n"), std::string::npos) << name;
  }
}

TEST(Release, TheTarballHoldsTheProgramPagesAndCompletion) {
  std::set<std::string> entries;
  for (const std::string& line : core::split(output({"tar", "-tzf", (releaseDir() / kTarball).string()}), '\n')) {
    // tar lists directories with a trailing slash. Those and empty pieces are dropped, so the set
    // holds files only.
    if (!line.empty() && !line.ends_with('/')) entries.insert(line);
  }
  EXPECT_TRUE(entries.contains("./tovrel"));
  EXPECT_TRUE(entries.contains("./man/man1/tovrel.1"));
  EXPECT_TRUE(entries.contains("./man/man1/tovrel-push.1"));
  EXPECT_TRUE(entries.contains("./man/man1/tovrel-workspace-use.1"));
  EXPECT_TRUE(entries.contains("./completions/tovrel.bash"));
  EXPECT_TRUE(entries.contains("./completions/_tovrel"));
  EXPECT_TRUE(entries.contains("./completions/tovrel.fish"));
  for (const std::string& entry : entries) {
    // Only the program itself may be found by the name the update looks for.
    if (entry != "./tovrel") {
      // The slash is part of the suffix: `./completions/_tovrel` passes, while
      // `./completions/tovrel` would fail.
      EXPECT_FALSE(entry.ends_with("/tovrel")) << entry;
    }
  }

  // The update's own reader finds the program in it.
  ScratchDir dir;
  ASSERT_TRUE(update::extractBinary((releaseDir() / kTarball).string(), "linux", (dir / "tovrel").string()));
  // expectReleasedProgram runs the file, so it is made executable here whatever mode the
  // extraction gave it.
  fs::permissions(dir / "tovrel", fs::perms(0755));
  expectReleasedProgram(dir / "tovrel");
}

TEST(Release, TheDebianPackageRunsAndDependsOnItsLibraries) {
  fs::path deb = releaseDir() / kDeb;
  ScratchDir dir;
  // `-x` only unpacks the files: nothing is installed, no maintainer script runs, and no root
  // rights are needed.
  RunResult unpacked = runProgram({"dpkg-deb", "-x", deb.string(), (dir / "root").string()});
  ASSERT_EQ(unpacked.exitCode, 0) << unpacked.err;
  fs::path program = dir / "root/usr/bin/tovrel";
  expectReleasedProgram(program);
  for (const char* file : {"usr/share/man/man1/tovrel.1", "usr/share/man/man1/tovrel-push.1",
                           "usr/share/bash-completion/completions/tovrel", "usr/share/zsh/vendor-completions/_tovrel",
                           "usr/share/fish/vendor_completions.d/tovrel.fish"}) {
    EXPECT_TRUE(fs::is_regular_file(dir / "root" / file)) << file;
  }

  // Trimmed because dpkg-deb ends the value with a newline, which would break the exact
  // comparisons below.
  auto field = [&](const std::string& name) { return core::trim(output({"dpkg-deb", "-f", deb.string(), name})); };
  EXPECT_EQ(field("Package"), "tovrel");
  EXPECT_EQ(field("Version"), "9.9.9");
  EXPECT_NE(field("Description"), "");

  // Each library the program names comes from a package that Depends names;
  // the C++ runtime, linked in, is not among them.
  std::set<std::string> depends;
  for (const std::string& item : core::split(field("Depends"), ',')) {
    std::string name = core::trim(item);
    // Cuts an item down to its package name: `zlib1g (>= 1.2)` and `zlib1g:any` both give
    // `zlib1g`. An item with none of the three characters is kept whole, since find_first_of then
    // returns npos.
    depends.insert(name.substr(0, name.find_first_of(" (:")));
  }
  EXPECT_FALSE(depends.contains("libstdc++6"));
  EXPECT_FALSE(depends.contains("libgcc-s1"));
  for (const std::string& library : neededLibraries(program)) {
    RunResult owners = runProgram({"dpkg-query", "-S", "*/" + library});
    ASSERT_EQ(owners.exitCode, 0) << library << ": " << owners.err;
    bool named = false;
    for (const std::string& line : core::split(owners.out, '\n')) {
      // For `libc6:amd64: /usr/lib/libc.so.6` this keeps `libc6:amd64`, because the first colon
      // has no space after it. The loop below then drops the architecture and looks up `libc6`.
      // Several owners stand before the path separated by commas, and one of them in Depends is
      // enough.
      std::string packages = line.substr(0, line.find(": "));
      for (const std::string& package : core::split(packages, ',')) {
        std::string bare = core::trim(package);
        named = named || depends.contains(bare.substr(0, bare.find(':')));
      }
    }
    EXPECT_TRUE(named) << library << " is owned by none of: " << field("Depends");
  }
}

// tovrel-devserver serving a release tree, stopped when the object goes.
class ReleaseService {
 public:
  // Port 0 lets the system pick a free port, so the address the server prints is the only way to
  // learn it. The constructor therefore returns only after reading that line, and throws if it
  // does not come.
  ReleaseService(const fs::path& releases, const fs::path& work) {
    fs::create_directories(work / "data");
    int out[2];
    // O_CLOEXEC keeps both original pipe ends out of the started program. The copy that dup2 puts
    // on descriptor 1 does not inherit the flag and stays open there.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // Standard error goes to a log file, so that messages cannot mix with the address line on the
    // pipe.
    posix_spawn_file_actions_addopen(&actions, 2, (work / "devserver.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> args = {TOVREL_DEVSERVER_PATH,    "--listen",   "127.0.0.1:0",    "--data",
                                     (work / "data").string(), "--releases", releases.string()};
    std::vector<char*> argv;
    // The pointers lead into the strings of `args`, which must not change or go away before
    // posix_spawn returns. The list has to end with a null pointer.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    // The parent's own write end is closed right after this. While it stayed open, a server that
    // exited without printing would not show up as end of file on the read side.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
      ::close(out[0]);
      throw std::runtime_error("cannot start tovrel-devserver");
    }
    url_ = firstLine(out[0]);
    ::close(out[0]);
  }
  ~ReleaseService() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  ReleaseService(const ReleaseService&) = delete;
  ReleaseService& operator=(const ReleaseService&) = delete;

  // Where the program looks for releases: the mirror and both GitHub hosts.
  std::map<std::string, std::optional<std::string>> environment() const {
    // Only the mirror address ends in /cli; the other two are the root of the same server.
    return {{"TOVREL_RELEASE_BASE_URL", url_ + "/cli"}, {"TOVREL_GITHUB_API_URL", url_}, {"TOVREL_GITHUB_URL", url_}};
  }

 private:
  static std::string firstLine(int fd) {
    std::string line;
    char c = 0;
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 20000) > 0 && ::read(fd, &c, 1) == 1 && c != '\n') line += c;
    if (!line.starts_with("http://")) throw std::runtime_error("tovrel-devserver printed no address: " + line);
    return line;
  }

  // The destructor runs only if the constructor finished, so it signals and reaps a process that
  // was really started, not -1.
  pid_t pid_ = -1;
  std::string url_;
};

// This build's program, copied where it may replace itself.
class SelfUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    currentVersion = versionOf(tovrelBinary());
    if (currentVersion.find(" v") == std::string::npos) GTEST_SKIP() << "a development build cannot update";
    // `bin` gets the copied program and nothing else, which is the state leftovers() is compared
    // with after a run.
    fs::create_directories(dir / "bin");
    fs::copy_file(tovrelBinary(), program);
    fs::permissions(program, fs::perms(0755));
  }

  // environment() replaces the whole map, so HOME and NO_COLOR are added after it. HOME points
  // into the scratch directory to keep the user's own files out of the test, and NO_COLOR asks for
  // plain text that the checks can match.
  RunResult selfUpdate(const ReleaseService& service) {
    RunOptions options;
    options.env = service.environment();
    options.env["HOME"] = (dir / "home").string();
    options.env["NO_COLOR"] = "1";
    return runProgram({program.string(), "self-update"}, options);
  }

  // Names everything beside the program, so a temporary or backup file left behind by an update
  // shows up as a second entry.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir / "bin")) out.push_back(entry.path().filename().string());
    return out;
  }

  ScratchDir dir;
  // Initialised from `dir`, which therefore has to be declared before it.
  fs::path program = dir / "bin/tovrel";
  std::string currentVersion;
};

TEST_F(SelfUpdate, InstallsTheRelease) {
  // Being local to the test, the service stops before the fixture's `dir`, which holds its data
  // and log, is destroyed.
  ReleaseService service(releaseDir() / "cli", dir / "service");
  RunResult run = selfUpdate(service);
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("Latest version:  " + kVersion + "\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("✓ Updated to " + kVersion), std::string::npos) << run.out;
  // The restarted program shows its version, and so does every later run.
  EXPECT_TRUE(run.out.ends_with("tovrel version " + kVersion + "\n")) << run.out;
  expectReleasedProgram(program);
  EXPECT_EQ(leftovers(), std::vector<std::string>{"tovrel"});
}

TEST_F(SelfUpdate, RefusesATamperedArchive) {
  // The mirror's archive swapped for another program, checksums.txt kept.
  fs::copy(releaseDir() / "cli", dir / "mirror", fs::copy_options::recursive);
  fs::create_directories(dir / "evil");
  // The script prints the very version line a real update would show, so checking the version
  // alone could not tell it from the release.
  writeFile(dir / "evil/tovrel", "#!/bin/sh\necho tovrel version v9.9.9\n");
  fs::permissions(dir / "evil/tovrel", fs::perms(0755));
  // Lies in the scratch copy of the mirror, so overwriting it leaves the release directory intact
  // for the other tests.
  fs::path archive = dir / "mirror" / kVersion / kTarball;
  RunResult packed = runProgram({"tar", "-C", (dir / "evil").string(), "-czf", archive.string(), "tovrel"});
  ASSERT_EQ(packed.exitCode, 0) << packed.err;
  std::string before = readFile(program);

  ReleaseService service(dir / "mirror", dir / "service");
  RunResult run = selfUpdate(service);
  EXPECT_EQ(run.exitCode, 1);
  // The mismatch is expected twice: on standard output after `update failed: `, and on standard
  // error.
  EXPECT_NE(run.out.find("update failed: checksum mismatch for " + kTarball), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("checksum mismatch for " + kTarball), std::string::npos) << run.err;
  // Comparing the bytes shows that the program was not replaced; the version check after it shows
  // that it still runs.
  EXPECT_EQ(readFile(program), before);
  EXPECT_EQ(versionOf(program), currentVersion);
  EXPECT_EQ(leftovers(), std::vector<std::string>{"tovrel"});
}

}  // namespace
}  // namespace tovrel::testing
