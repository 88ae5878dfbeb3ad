// The release's npm packages: the tovrel launcher and one package per
// program, as npm would lay them out in node_modules, run with Node.js.
// What the launcher passes to the program (arguments, streams, environment)
// and how it ends (status, signal) is watched through a stand-in program
// in the platform package's place; the real program runs through it too.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "release_support.h"
#include "support/scratch.h"
#include "support/service/service.h"

namespace tovrel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

fs::path npmDir() { return releaseDir() / "npm"; }
// npmCPU gives npm's name for a release architecture, the same one the manifest's "cpu" field is
// compared with below.
std::string platformPackage(const std::string& arch) {
  return "tovrel-cli-linux-" + npmCPU(arch) + "-" + kNpmVersion + ".tgz";
}
std::string launcherPackage() { return "tovrel-" + kNpmVersion + ".tgz"; }

// An npm package archive unpacked into `dir` (its files under package/).
void unpack(const fs::path& archive, const fs::path& dir) {
  fs::create_directories(dir);
  // Stripping one path component drops the leading package/, so package/bin/tovrel lands at
  // bin/tovrel under dir. A failed ASSERT here returns from unpack alone; the caller carries on.
  RunResult run = runProgram({"tar", "-xzf", archive.string(), "-C", dir.string(), "--strip-components=1"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
}

TEST(NpmPackages, OnePerProgramAndTheLauncherAtTheReleasesVersion) {
  // Comparing whole sets catches a stray file in the npm folder as well as a missing package.
  std::set<std::string> want = {launcherPackage()};
  for (const std::string& arch : releaseArches()) want.insert(platformPackage(arch));
  const std::string windowsPackage = "tovrel-cli-win32-x64-" + kNpmVersion + ".tgz";
  if (releaseHasWindows()) want.insert(windowsPackage);
  std::set<std::string> got;
  for (const auto& entry : fs::directory_iterator(npmDir())) got.insert(entry.path().filename().string());
  EXPECT_EQ(got, want);

  ScratchDir dir;
  // Collects name and version of each platform package checked below, to be compared with the
  // launcher's optionalDependencies at the end. A package the launcher fails to list, or an entry
  // without a package, breaks that equality.
  json optional = json::object();
  for (const std::string& arch : releaseArches()) {
    SCOPED_TRACE(arch);
    fs::path unpacked = dir / arch;
    unpack(npmDir() / platformPackage(arch), unpacked);
    json manifest = json::parse(readFile(unpacked / "package.json"));
    std::string name = "@tovrel/cli-linux-" + npmCPU(arch);
    EXPECT_EQ(manifest["name"], name);
    EXPECT_EQ(manifest["version"], kNpmVersion);
    EXPECT_EQ(manifest["os"], json::array({"linux"}));
    EXPECT_EQ(manifest["cpu"], json::array({npmCPU(arch)}));
    EXPECT_FALSE(manifest.contains("scripts"));
    EXPECT_FALSE(manifest.contains("bin"));  // the launcher's is the one command
    EXPECT_EQ(readFile(unpacked / "bin/tovrel"), readFile(unpackProgram(arch, dir.path())));
    // All three execute bits must be set, for owner, group and others: 0755 passes, while 0744
    // leaves only 0100 after the mask.
    EXPECT_EQ(permissionBits(unpacked / "bin/tovrel") & 0111u, 0111u);
    optional[name] = kNpmVersion;
  }
  if (releaseHasWindows()) {
    // Windows' package holds the zip's tovrel.exe.
    unpack(npmDir() / windowsPackage, dir / "windows");
    json manifest = json::parse(readFile(dir / "windows/package.json"));
    EXPECT_EQ(manifest["name"], "@tovrel/cli-win32-x64");
    EXPECT_EQ(manifest["os"], json::array({"win32"}));
    EXPECT_EQ(manifest["cpu"], json::array({"x64"}));
    // Takes the program out of the release's zip so that the two copies can be compared byte for
    // byte.
    ASSERT_TRUE(update::extractBinary((releaseDir() / kWindowsZip).string(), "windows", (dir / "tovrel.exe").string()));
    EXPECT_EQ(readFile(dir / "windows/bin/tovrel.exe"), readFile(dir / "tovrel.exe"));
    optional["@tovrel/cli-win32-x64"] = kNpmVersion;
  }

  unpack(npmDir() / launcherPackage(), dir / "launcher");
  json manifest = json::parse(readFile(dir / "launcher/package.json"));
  EXPECT_EQ(manifest["name"], "tovrel");
  EXPECT_EQ(manifest["version"], kNpmVersion);
  EXPECT_EQ(manifest["bin"], json({{"tovrel", "bin/tovrel.js"}}));
  EXPECT_EQ(manifest["optionalDependencies"], optional);
  EXPECT_FALSE(manifest.contains("scripts"));
  EXPECT_FALSE(manifest.contains("dependencies"));
}

// A project's node_modules with the launcher and this machine's package.
class Launcher : public ::testing::Test {
 protected:
  // The two packages lie side by side under node_modules. The platform is fixed to Linux on x64,
  // so the tests of this fixture need such a machine.
  void SetUp() override {
    unpack(npmDir() / launcherPackage(), modules / "tovrel");
    unpack(npmDir() / platformPackage("amd64"), modules / "@tovrel/cli-linux-x64");
  }

  // Puts a shell script in the program's place.
  void standIn(const std::string& script) {
    // Replaces only the program, so the platform package's manifest and the launcher stay as
    // released. Calling it again swaps in another script.
    fs::path program = modules / "@tovrel/cli-linux-x64/bin/tovrel";
    fs::remove(program);
    writeFile(program, "#!/bin/sh\n" + script);
    fs::permissions(program, fs::perms(0755));
  }

  // Only builds the command line; the caller chooses between runProgram, which waits for the end,
  // and RunningProgram, which allows signals meanwhile.
  std::vector<std::string> launch(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"node", (modules / "tovrel/bin/tovrel.js").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

  // Must stay declared before modules, whose initializer uses it: members are initialized in
  // declaration order.
  ScratchDir dir;
  fs::path modules = dir / "node_modules";
};

TEST_F(Launcher, PassesArgumentsStreamsAndEnvironmentAndEndsWithTheProgramsStatus) {
  // Brackets around each argument make word boundaries visible: "a b" prints as one [a b] and an
  // empty word as []. cat then copies standard input to standard output until it ends, so the
  // input follows the arguments in run.out.
  standIn(R"(for a in "$@"; do printf '[%s]\n' "$a"; done
echo "mark: $MARK" >&2
cat
exit "${EXIT:-0}"
)");
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string exit;
    std::string out;
  };
  // The status 130 in the last row is what shells report for death by SIGINT (128 + 2). Here the
  // program exits with it normally, and it has to come back unchanged like 0 and 3.
  const std::vector<Case> cases = {
      {"plain words", {"push", "--site", "shop"}, "0", "[push]\n[--site]\n[shop]\n"},
      {"blanks, quotes, an empty word and UTF-8", {"a b", "", "\"q\"", "--x=ü"}, "3", "[a b]\n[]\n[\"q\"]\n[--x=ü]\n"},
      {"no arguments", {}, "130", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options;
    options.input = "from standard input\n";
    options.env = {{"EXIT", c.exit}, {"MARK", "passed through"}};
    RunResult run = runProgram(launch(c.args), options);
    EXPECT_EQ(run.exitCode, std::stoi(c.exit));
    EXPECT_EQ(run.out, c.out + "from standard input\n");
    EXPECT_EQ(run.err, "mark: passed through\n");
  }
}

TEST_F(Launcher, PassesSignalsOnAndEndsByTheProgramsSignal) {
  // The program reports each signal and ends when told to.
  standIn(R"(trap 'echo got INT; exit 42' INT
trap 'echo got TERM; exit 43' TERM
trap 'echo got HUP; exit 44' HUP
echo ready
n=0
while [ "$n" -lt 600 ]; do sleep 0.05; n=$((n + 1)); done
)");
  // "ready" is printed after the traps are set, so a signal sent once it is seen cannot arrive too
  // early. The shell runs a trap only when the current sleep ends, hence the short sleeps; 600 of
  // them last at least 30 s, longer than the 20 s finish() is given, so the loop running out
  // cannot pass for a handled signal.
  const std::vector<std::pair<int, std::string>> signals = {{SIGINT, "INT"}, {SIGTERM, "TERM"}, {SIGHUP, "HUP"}};
  for (const auto& [number, name] : signals) {
    SCOPED_TRACE(name);
    RunningProgram run(launch({}));
    ASSERT_TRUE(run.waitForOut("ready\n", 20s)) << run.err;
    run.signal(number);  // to the launcher alone
    RunResult done = run.finish(20s);
    EXPECT_EQ(done.out, "ready\ngot " + name + "\n");
    // The statuses match the traps: 42 for INT, 42 + 1 = 43 for TERM and 42 + 2 = 44 for HUP.
    EXPECT_EQ(done.exitCode, 42 + (number == SIGTERM ? 1 : number == SIGHUP ? 2 : 0));
  }

  // A program killed by a signal: the launcher ends by the same signal.
  standIn("kill -TERM $$\n");
  // The script kills its own shell, so no exit status exists to pass on. SIGTERM is 15, which
  // makes the expected code 143, and the launcher must add no message of its own.
  RunResult killed = runProgram(launch({}));
  EXPECT_EQ(killed.exitCode, 128 + SIGTERM) << killed.err;
  EXPECT_EQ(killed.err, "");
}

TEST_F(Launcher, SaysWhichPackageIsMissing) {
  // The launcher's manifest still lists the package, so the message has to blame the installation,
  // not the platform.
  fs::remove_all(modules / "@tovrel");
  RunResult missing = runProgram(launch({"--version"}));
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err,
            "tovrel: the package @tovrel/cli-linux-x64, which holds the tovrel program for linux-x64, is not "
            "installed. npm installs it with tovrel unless optional dependencies are left out (--omit=optional, "
            "--no-optional): install tovrel again without that\n");

  // A release without a program for this machine.
  json manifest = json::parse(readFile(modules / "tovrel/package.json"));
  // The package is still absent; only the manifest changes, and that alone must switch the message
  // to an unsupported platform. The nested braces make a JSON object, since the inner pair starts
  // with a string.
  manifest["optionalDependencies"] = {{"@tovrel/cli-linux-arm64", kNpmVersion}};
  writeFile(modules / "tovrel/package.json", manifest.dump(2));
  RunResult unsupported = runProgram(launch({"--version"}));
  EXPECT_EQ(unsupported.exitCode, 1);
  EXPECT_EQ(unsupported.err,
            "tovrel: npm has no tovrel program for linux-x64 (only for linux-arm64); see https://tovrel.com for "
            "other ways to install it\n");
}

TEST_F(Launcher, RunsTheRealProgram) {
  EXPECT_EQ(output(launch({"--version"})), "tovrel version " + kVersion + "\n");
  ServiceFixture service;
  service.signIn();
  // The directly run program sets the expectation, and the launcher's run gets the same home, so
  // both see the same sign-in.
  RunResult want = service.runBinary({"sites"});
  ASSERT_EQ(want.exitCode, 0) << want.err;
  RunOptions options = tovrelRunOptions(service.home());
  RunResult run = runProgram(launch({"sites"}), options);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, want.out);
  RunResult unknown = runProgram(launch({"no-such-command"}), options);
  EXPECT_EQ(unknown.exitCode, 1);
  // Errors are held to the same standard: the launcher's standard error must equal the program's
  // own, with nothing added.
  EXPECT_EQ(unknown.err, service.runBinary({"no-such-command"}).err);
}

}  // namespace
}  // namespace tovrel::testing
