// The archive route as POSIX systems take it (replaceProgram: the new
// program renamed over the old one, then run), the running program's path
// through /proc/self/exe, and the whole update end to end with the test
// program itself as the program being updated and shell scripts as the new
// releases. Windows takes its own route (the unpacked program handed to a
// batch script once the process has ended, tested in tests/windows), has no
// /proc and cannot run the scripts, so CMake leaves this file out there.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "release_server.h"
#include "support/scratch.h"
#include "update/check.h"
#include "update/install.h"

namespace tovrel::update {
namespace {

using std::chrono::steady_clock;
using tovrel::testing::ArchiveEntry;
using tovrel::testing::ReleaseSources;
using tovrel::testing::ScratchDir;
namespace fs = std::filesystem;

// Stands in for a release in most tests here. It prints the version line whatever arguments it
// gets, which satisfies the trial run, and echoes those arguments so that the end-to-end tests can
// see how it was started.
constexpr const char* kNewProgram =
    "#!/bin/sh\n"
    "echo \"tovrel version v9.9.9\"\n"
    "echo \"args: $*\"\n";

// The name depends on the system and processor of this build, so the served path, the checksum
// line and the expected requests agree on whatever machine the tests run.
std::string thisAsset() { return archiveFilename("v9.9.9", buildSystemName(), buildProcessorName()); }

// Publishes release v9.9.9 on the server: latest.txt, the archive for this
// system holding `program` as "tovrel", and checksums.txt.
void publishRelease(tovrel::testing::ReleaseServer& server, const fs::path& work, const std::string& program) {
  // The same work file is written again on each call, so a test may publish several releases one
  // after another.
  fs::path archive = work / "release.tar.gz";
  tovrel::testing::writeTarGz(archive, {{"tovrel_v9.9.9/", "", ArchiveEntry::Kind::Directory, 0755},
                                        {"tovrel_v9.9.9/README.md", "read me"},
                                        {"tovrel_v9.9.9/tovrel", program, ArchiveEntry::Kind::File, 0755}});
  // The digest below is taken from these very bytes, the ones the server hands out, so the
  // checksum matches unless a test serves another checksums.txt afterwards.
  std::string bytes = tovrel::testing::readFile(archive);
  server.serve("/cli/latest.txt", 200, "v9.9.9\n");
  server.serve("/cli/v9.9.9/" + thisAsset(), 200, bytes);
  // The first line belongs to a different file and carries a digest that does not fit, so the
  // right line has to be found by its file name and not by its position.
  server.serve("/cli/v9.9.9/checksums.txt", 200,
               tovrel::testing::sha256Hex("other") + "  tovrel_windows_amd64.zip\n" +
                   tovrel::testing::sha256Hex(bytes) + "  " + thisAsset() + "\n");
}

// Returns the names rather than a yes or no, so that a failed comparison with the empty list shows
// what was left behind. Only names with the update's own prefix count; the program itself is
// ignored.
std::vector<std::string> leftovers(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(".tovrel-update-")) out.push_back(name);
  }
  return out;
}

// The result is a fixed point in time, not a duration, so it is asked for anew at each call; a
// shared value would let earlier work use up the minute of later calls.
Deadline inAMinute() { return steady_clock::now() + std::chrono::minutes(1); }

// ---- The archive route on a program file of the test's own ----

class ReplaceProgram : public ::testing::Test {
 protected:
  // The order of these members matters: they are initialised from top to bottom, and the server,
  // bin and program all take their paths from dir. In reverse order on destruction, the scratch
  // directory goes last.
  ScratchDir dir;
  ReleaseSources sources{dir / "home"};
  fs::path bin = dir / "bin";
  fs::path program = bin / "tovrel";
  void SetUp() override {
    fs::create_directories(bin);
    tovrel::testing::writeFile(program, "old program");
    fs::permissions(program, fs::perms(0755));
  }
};

TEST_F(ReplaceProgram, PutsTheCheckedReleaseInPlace) {
  publishRelease(sources.server, dir.path(), kNewProgram);
  ASSERT_TRUE(replaceProgram(inAMinute(), "v9.9.9", program));
  EXPECT_EQ(tovrel::testing::readFile(program), kNewProgram);
  EXPECT_EQ(tovrel::testing::permissionBits(program), 0755u);
  EXPECT_EQ(leftovers(bin), std::vector<std::string>{});
  // The version is passed in, so latest.txt is not requested. The list also fixes the order: the
  // archive first, then the checksums, one request for each.
  EXPECT_EQ(sources.server.paths(),
            (std::vector<std::string>{"/cli/v9.9.9/" + thisAsset(), "/cli/v9.9.9/checksums.txt"}));
}

TEST_F(ReplaceProgram, AProgramThatDoesNotAnswerWithItsVersionNeverReplacesTheOldOne) {
  // Checksummed like any release, but broken.
  struct Case {
    // An empty error marks a case in which the replacement is expected to succeed.
    std::string name;
    std::string program;
    std::string error;
  };
  // The empty file must fail to start: a launcher that falls back to the shell on an exec format
  // error, as execvp does, would run it as an empty script instead. The last case exits with 9
  // unless TOVREL_SKIP_UPDATE is 1, so it passes only if the trial run hands that variable to the
  // new program.
  const std::vector<Case> cases = {
      {"random bytes", tovrel::testing::noise(4096), "the new program does not run: start tovrel: exec format error"},
      {"an empty file", "", "the new program does not run: start tovrel: exec format error"},
      {"a program that fails", "#!/bin/sh\necho broken >&2\nexit 3\n", "the new program does not run: exit status 3"},
      {"another version", "#!/bin/sh\necho 'tovrel version v0.4.4'\n",
       "the new program does not run: it answered \"tovrel version v0.4.4\" instead of v9.9.9"},
      {"a program that runs the update check",
       "#!/bin/sh\n[ \"$TOVREL_SKIP_UPDATE\" = 1 ] || exit 9\necho \"tovrel version v9.9.9\"\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round starts again from the old text and a release of its own, so the outcome of one
    // case cannot be mistaken for that of the next.
    tovrel::testing::writeFile(program, "old program");
    publishRelease(sources.server, dir.path(), c.program);
    auto got = replaceProgram(inAMinute(), "v9.9.9", program);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(tovrel::testing::readFile(program), c.program);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(), c.error);
      EXPECT_EQ(tovrel::testing::readFile(program), "old program");
    }
    EXPECT_EQ(leftovers(bin), std::vector<std::string>{});
  }
}

TEST_F(ReplaceProgram, AChecksumMismatchLeavesTheProgramAlone) {
  publishRelease(sources.server, dir.path(), kNewProgram);
  // Replaces the answer publishRelease set up. The file name is right and only the digest is
  // wrong, which tells this case apart from a missing line.
  sources.server.serve("/cli/v9.9.9/checksums.txt", 200, tovrel::testing::sha256Hex("x") + "  " + thisAsset() + "\n");
  auto got = replaceProgram(inAMinute(), "v9.9.9", program);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "checksum mismatch for " + thisAsset());
  EXPECT_EQ(tovrel::testing::readFile(program), "old program");
  EXPECT_EQ(leftovers(bin), std::vector<std::string>{});
}

TEST_F(ReplaceProgram, AMissingChecksumLineLeavesTheProgramAlone) {
  publishRelease(sources.server, dir.path(), kNewProgram);
  // A list without a line for the archive is an error of its own; the check is not skipped when
  // there is nothing to compare with.
  sources.server.serve("/cli/v9.9.9/checksums.txt", 200, tovrel::testing::sha256Hex("x") + "  other.tar.gz\n");
  auto got = replaceProgram(inAMinute(), "v9.9.9", program);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "no checksum for " + thisAsset() + " in checksums.txt");
  EXPECT_EQ(tovrel::testing::readFile(program), "old program");
  EXPECT_EQ(leftovers(bin), std::vector<std::string>{});
}

TEST_F(ReplaceProgram, AnArchiveWithoutTheProgram) {
  fs::path archive = dir / "release.tar.gz";
  tovrel::testing::writeTarGz(archive, {{"README.md", "nothing else"}});
  std::string bytes = tovrel::testing::readFile(archive);
  // Served under the GitHub path only, so the download also has to move on from the /cli address.
  // The checksum matches, which means the failure comes from the unpacking that follows it.
  sources.server.serve("/tovrelsh/tovrel-cli/releases/download/v9.9.9/" + thisAsset(), 200, bytes);
  sources.server.serve("/tovrelsh/tovrel-cli/releases/download/v9.9.9/checksums.txt", 200,
                       tovrel::testing::sha256Hex(bytes) + "  " + thisAsset() + "\n");
  auto got = replaceProgram(inAMinute(), "v9.9.9", program);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "tovrel binary not found in archive");
  EXPECT_EQ(tovrel::testing::readFile(program), "old program");
  EXPECT_EQ(leftovers(bin), std::vector<std::string>{});
}

TEST_F(ReplaceProgram, ADownloadFailureLeavesNothingBehind) {
  // Nothing was published, so the server knows none of the addresses. The error reports the GitHub
  // one.
  auto got = replaceProgram(inAMinute(), "v9.9.9", program);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "download failed: " + sources.server.url() +
                                    "/tovrelsh/tovrel-cli/releases/download/v9.9.9/" + thisAsset() + " returned 404");
  EXPECT_EQ(tovrel::testing::readFile(program), "old program");
  EXPECT_EQ(leftovers(bin), std::vector<std::string>{});
}

TEST_F(ReplaceProgram, AProgramInAMissingDirectory) {
  std::string missing = (dir / "gone" / "tovrel").string();
  // Nothing creates the "gone" directory, and the update does not make it either; the target is
  // examined before the first request goes out.
  auto got = replaceProgram(inAMinute(), "v9.9.9", missing);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "cannot replace " + missing + ": no such file or directory");
  EXPECT_EQ(sources.server.paths(), std::vector<std::string>{}) << "nothing is downloaded in vain";
}

TEST_F(ReplaceProgram, AnUnwritableDirectoryIsRefusedBeforeDownloading) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "root may write anywhere; the end-to-end test UnwritableProgram runs this case as nobody";
  }
  publishRelease(sources.server, dir.path(), kNewProgram);
  fs::permissions(bin, fs::perms(0555));
  auto got = replaceProgram(inAMinute(), "v9.9.9", program);
  // Put back before the first ASSERT, which returns from the test on failure. Otherwise the
  // directory could stay read-only, and the files in it could not be deleted.
  fs::permissions(bin, fs::perms(0755));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "cannot replace " + program.string() + ": permission denied");
  EXPECT_EQ(sources.server.paths(), std::vector<std::string>{});
  EXPECT_EQ(tovrel::testing::readFile(program), "old program");
}

TEST_F(ReplaceProgram, AReadOnlyProgramFileIsRefused) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "root may write anywhere; the end-to-end test UnwritableProgram runs this case as nobody";
  }
  // The directory stays writable here, and a rename would need no more than that. The refusal
  // therefore has to come from looking at the permissions of the file itself.
  fs::permissions(program, fs::perms(0555));
  auto got = checkReplaceable(program);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "cannot replace " + program.string() + ": permission denied");
}

TEST(ExecutablePath, IsTheResolvedRunningProgram) {
  auto path = executablePath();
  ASSERT_TRUE(path);
  // The path is compared after links are resolved, because the update replaces the file at that
  // path; an unresolved one would put the new program in place of a link.
  EXPECT_EQ(*path, fs::canonical("/proc/self/exe").string());
  EXPECT_EQ(executablePath().value(), *path);
}

// ---- The whole update in a process of its own ----
//
// The test program doubles as the program being updated: a copy of it runs
// the helper below, which updates itself from the test's server and restarts
// into the new release (a shell script printing its version and arguments).

std::vector<std::string> processArguments() {
  // The kernel ends each argument with a zero byte, so "a\0b c\0" becomes {"a", "b c"} and an
  // empty argument stays an empty string. Reading it here also recovers the --gtest_filter
  // argument, which the framework removes from the argv it is given but which a restart must pass
  // on.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::string current;
  for (char c : all) {
    if (c == '\0') {
      args.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  return args;
}

// Does nothing in an ordinary run, where the variable is unset. With "self-update" it runs
// SelfUpdate, and any other role takes the prompt. It leaves through std::exit so that the
// framework prints no result lines after the output the tests compare.
TEST(UpdateHelper, Run) {
  const char* role = std::getenv("TOVREL_UPDATE_HELPER");
  if (role == nullptr) GTEST_SKIP() << "runs only as the updated program of the end-to-end tests";
  core::IO io = core::IO::system();
  std::vector<std::string> argv = processArguments();
  if (std::string_view(role) == "self-update") {
    auto updated = SelfUpdate(io, core::Clock(), core::Environment(), "v0.4.4", argv.at(0));
    // Three outcomes share one exit code: 3 for an error, the status carried by the result if
    // there is one, and otherwise 0. The end-to-end tests rely on 3 meaning a refused or failed
    // update.
    if (!updated) {
      io.print(core::Colour::Red, "%s", updated.error().text());
      std::exit(3);
    }
    std::exit(*updated ? (*updated)->exitStatus : 0);
  }
  io.stdinIsTerminal = true;  // the piped answers stand for a person at a terminal
  // A result means the process is to end with that status. Without one, the command the user typed
  // carries on, shown here by the line printed below.
  if (auto ended = MaybePromptAndUpdate(io, core::Clock(), core::Environment(), "v0.4.4", argv)) {
    std::exit(ended->exitStatus);
  }
  io.write("the command goes on\n");
  std::exit(0);
}

class EndToEnd : public ::testing::Test {
 protected:
  ScratchDir dir;
  ReleaseSources sources{dir / "home"};
  fs::path bin = dir / "bin";
  fs::path program = bin / "tovrel";

  void SetUp() override {
    fs::create_directories(bin);
    fs::create_directories(dir / "home");
    // The update works on a copy, so the test program that is running stays as it is, and every
    // test starts with a fresh, runnable old program.
    fs::copy_file(fs::canonical("/proc/self/exe"), program);
    fs::permissions(program, fs::perms(0755));
    publishRelease(sources.server, dir.path(), kNewProgram);
  }

  tovrel::testing::RunResult run(std::vector<std::string> argv, const std::string& role, const std::string& input) {
    tovrel::testing::RunOptions options;
    options.input = input;
    // The three addresses all lead to the test's own server, so the child contacts no public
    // service. The entries with nullopt are variables the child must not inherit, since the first
    // would turn the update check off. NO_COLOR keeps colour codes out of the compared text.
    options.env = {
        {"TOVREL_UPDATE_HELPER", role},
        {"HOME", (dir / "home").string()},
        {"TOVREL_RELEASE_BASE_URL", sources.server.url() + "/cli"},
        {"TOVREL_GITHUB_API_URL", sources.server.url()},
        {"TOVREL_GITHUB_URL", sources.server.url()},
        {"TOVREL_SKIP_UPDATE", std::nullopt},
        {"CI", std::nullopt},  // set by CI runners; the prompt is offered only without it
        {"NO_COLOR", "1"},
    };
    return tovrel::testing::runProgram(argv, options);
  }

  // What the program printed once the test framework had started the helper.
  // The framework's own lines are left out: a failure message showing them
  // would read to ctest as a skipped test.
  static std::string helperOutput(const std::string& out) {
    const std::string marker = "[ RUN      ] UpdateHelper.Run\n";
    auto at = out.find(marker);
    // The returned text matches no expected output, so a child that never reached the helper fails
    // the comparison with a readable reason.
    if (at == std::string::npos) return "(helper never ran)\n";
    std::string rest = out.substr(at + marker.size());
    // Result lines of the framework such as "[  FAILED  ]" begin this way. For "done\n[  FAILED
    // ]" the match is at 4, and the 5 characters kept include the line break, after which the note
    // is added.
    auto framework = rest.find("\n[  ");
    return framework == std::string::npos ? rest : rest.substr(0, framework + 1) + "(the helper ended as a test)\n";
  }
};

TEST_F(EndToEnd, SelfUpdateReplacesTheProgramAndShowsTheNewVersion) {
  auto result = run({program.string(), "--gtest_filter=UpdateHelper.Run"}, "self-update", "");
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // The last two lines are printed by the new release, not by the helper: the update starts it
  // from its final place with --version. The trial run before the replacement leaves no trace
  // here.
  EXPECT_EQ(helperOutput(result.out),
            "Current version: v0.4.4\n"
            "Latest version:  v9.9.9\n"
            "\n"
            "⟳ Updating tovrel to v9.9.9...\n"
            "✓ Updated to v9.9.9\n"
            "⟳ Verifying new version...\n"
            "\n"
            "tovrel version v9.9.9\n"
            "args: --version\n");
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both sides, and on failure the file
  // may still be the whole test binary.
  EXPECT_TRUE(tovrel::testing::readFile(program) == kNewProgram) << "the program was not replaced";
  EXPECT_EQ(tovrel::testing::permissionBits(program), 0755u);
  EXPECT_EQ(leftovers(bin), std::vector<std::string>{});
}

TEST_F(EndToEnd, AnAcceptedPromptRestartsWithTheSameCommandLineThroughALink) {
  fs::path link = dir / "link";
  fs::create_directories(link);
  fs::create_symlink(program, link / "tovrel");
  // Started through the link, the program must find the real file to replace. After a yes the new
  // release gets the arguments of this command line, not --version as in a plain self-update.
  auto result = run({(link / "tovrel").string(), "--gtest_filter=UpdateHelper.Run", "my site"}, "prompt", "y\n");
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(helperOutput(result.out),
            "\n"
            "⚠ A new version of tovrel is available: v9.9.9 (you have v0.4.4)\n"
            "Would you like to update now? [y/N]: \n"
            "⟳ Updating tovrel to v9.9.9...\n"
            "✓ Updated to v9.9.9\n"
            "⟳ Verifying new version...\n"
            "\n"
            "tovrel version v9.9.9\n"
            "args: --gtest_filter=UpdateHelper.Run my site\n");
  EXPECT_TRUE(tovrel::testing::readFile(program) == kNewProgram) << "the program was not replaced";
  EXPECT_TRUE(fs::is_symlink(link / "tovrel")) << "the link stays a link; its target is what was replaced";
}

TEST_F(EndToEnd, ADeclinedPromptLetsTheCommandGoOn) {
  // A digest stands for the file in these comparisons, so a failure prints two short strings
  // instead of a binary.
  std::string before = tovrel::testing::sha256Hex(tovrel::testing::readFile(program));
  auto result = run({program.string(), "--gtest_filter=UpdateHelper.Run"}, "prompt", "n\n");
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(helperOutput(result.out),
            "\n"
            "⚠ A new version of tovrel is available: v9.9.9 (you have v0.4.4)\n"
            "Would you like to update now? [y/N]: \n"
            "the command goes on\n");
  EXPECT_EQ(tovrel::testing::sha256Hex(tovrel::testing::readFile(program)), before);
}

TEST_F(EndToEnd, AProgramAPackageManagerInstalledIsLeftToIt) {
  // Where npm puts the program of its platform package.
  const fs::path managed = dir / "lib/node_modules/@tovrel/cli-linux-x64/bin/tovrel";
  // The release on the server is newer and the directory is writable, so only the place where the
  // program lies can be the reason for leaving it alone.
  fs::create_directories(managed.parent_path());
  fs::copy_file(program, managed);
  std::string before = tovrel::testing::sha256Hex(tovrel::testing::readFile(managed));

  auto updated = run({managed.string(), "--gtest_filter=UpdateHelper.Run"}, "self-update", "");
  EXPECT_EQ(updated.exitCode, 3);
  // The message is all the output: the refusal comes before the current and latest versions are
  // shown.
  EXPECT_EQ(helperOutput(updated.out), "tovrel was installed with npm; update it with: npm install -g tovrel@latest\n");
  // Before a command: no offer at all.
  auto prompted = run({managed.string(), "--gtest_filter=UpdateHelper.Run"}, "prompt", "y\n");
  EXPECT_EQ(prompted.exitCode, 0);
  EXPECT_EQ(helperOutput(prompted.out), "the command goes on\n");
  EXPECT_EQ(tovrel::testing::sha256Hex(tovrel::testing::readFile(managed)), before);
}

TEST_F(EndToEnd, AReleaseWhoseProgramCannotRunIsNotInstalled) {
  // Checksummed, but not a program: it never replaces the working one.
  publishRelease(sources.server, dir.path(),
                 "\x7f"
                 "ELF but not really");
  std::string before = tovrel::testing::sha256Hex(tovrel::testing::readFile(program));
  auto result = run({program.string(), "--gtest_filter=UpdateHelper.Run"}, "self-update", "");
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_TRUE(helperOutput(result.out)
                  .ends_with("⟳ Updating tovrel to v9.9.9...\n"
                             "update failed: the new program does not run: start tovrel: exec format error\n"))
      << result.out;
  EXPECT_EQ(tovrel::testing::sha256Hex(tovrel::testing::readFile(program)), before);
  EXPECT_EQ(leftovers(bin), std::vector<std::string>{});
}

// A new program that answers where it was unpacked but not from its place
// is taken back out, and the old one is put back.
TEST_F(EndToEnd, ANewProgramThatFailsInItsPlaceIsTakenBack) {
  // For a script, $0 is the path it was started by. In the trial run that path contains
  // .tovrel-update- and the script gives its version; once moved to bin/tovrel it exits with 4.
  // The first check passes and the second fails, which forces the way back.
  publishRelease(sources.server, dir.path(),
                 "#!/bin/sh\n"
                 "case \"$0\" in */.tovrel-update-*) echo \"tovrel version v9.9.9\" ;; *) exit 4 ;; esac\n");
  const std::string before = tovrel::testing::sha256Hex(tovrel::testing::readFile(program));
  auto result = run({program.string(), "--gtest_filter=UpdateHelper.Run"}, "self-update", "");
  EXPECT_EQ(result.exitCode, 3) << result.err;
  EXPECT_TRUE(helperOutput(result.out).ends_with("update failed: the new program does not run: exit status 4\n"))
      << result.out;
  // Content, permission bits and the absence of leftovers together show that the old program was
  // fully restored.
  EXPECT_EQ(tovrel::testing::sha256Hex(tovrel::testing::readFile(program)), before);
  EXPECT_EQ(tovrel::testing::permissionBits(program), 0755u);
  EXPECT_EQ(leftovers(bin), std::vector<std::string>{});
}

TEST_F(EndToEnd, UnwritableProgram) {
  std::string before = tovrel::testing::sha256Hex(tovrel::testing::readFile(program));
  std::vector<std::string> argv = {program.string(), "--gtest_filter=UpdateHelper.Run"};
  if (::geteuid() == 0) {
    // Root ignores permission bits, so the program runs as nobody in a
    // directory owned by root.
    if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs setpriv to run the program as nobody";
    // The scratch directory must be open to others or nobody could not reach the program at all.
    // In bin, owned by root, 0755 lets nobody read and run but not write.
    fs::permissions(dir.path(), fs::perms(0755));
    fs::permissions(bin, fs::perms(0755));
    // setpriv drops the identity and groups and then executes the rest of the line in its own
    // place, so the helper still finds the program's path as its first argument.
    argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  } else {
    fs::permissions(bin, fs::perms(0555));
  }
  auto result = run(argv, "self-update", "");
  // Makes the directory writable again for the later clean-up.
  fs::permissions(bin, fs::perms(0755));
  EXPECT_EQ(result.exitCode, 3) << result.err;
  EXPECT_EQ(helperOutput(result.out),
            "Current version: v0.4.4\n"
            "Latest version:  v9.9.9\n"
            "\n"
            "⟳ Updating tovrel to v9.9.9...\n"
            "update failed: cannot replace " +
                program.string() + ": permission denied\n");
  // Looking up the latest version is still allowed; the permission check comes after it and before
  // the archive.
  EXPECT_EQ(sources.server.paths(), std::vector<std::string>{"/cli/latest.txt"}) << "nothing downloaded in vain";
  EXPECT_EQ(tovrel::testing::sha256Hex(tovrel::testing::readFile(program)), before);
  EXPECT_EQ(leftovers(bin), std::vector<std::string>{});
}

}  // namespace
}  // namespace tovrel::update
