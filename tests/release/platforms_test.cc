// The release where users install it, run by scripts/test-release-platforms.sh
// (skipped elsewhere): the .deb installed with dpkg on Debian 11, 12 and 13,
// tovrel installed from an npm registry the three ways npm users do, and
// the arm64 program deploying under qemu-user. Every case ends with the
// program talking to the local service.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/text.h"
#include "release_support.h"
#include "support/git_repo.h"
#include "support/scratch.h"
#include "support/service/service.h"

namespace tovrel::testing {
namespace {

namespace fs = std::filesystem;

const std::string kDeployed = "✓ Deployment completed successfully!";

bool platformTests() { return environmentOr("TOVREL_PLATFORM_TESTS", "") == "1"; }

// `argv` on a terminal of its own (util-linux's script), standard output and
// standard error both on it, as someone at a terminal runs a program; `out`
// is what the terminal showed.
RunResult onTerminal(const std::vector<std::string>& argv, RunOptions options) {
  std::string command;
  for (const std::string& word : argv) {
    if (!command.empty()) command += ' ';
    command += '\'';
    for (char c : word) command += c == '\'' ? std::string("'\\''") : std::string(1, c);
    command += '\'';
  }
  options.env["SHELL"] = "/bin/sh";
  options.env["TERM"] = "xterm";
  return runProgram({"script", "--quiet", "--return", "--command", command, "/dev/null"}, options);
}

// The red line that self-update prints for a program that a package manager
// keeps current, as a terminal shows it.
std::string managedLine(const std::string& how, const std::string& command) {
  return "\x1b[31mtovrel was installed " + how + "; update it with: " + command + "\x1b[0m\r\n";
}

// A project on branch main linked to the seed's shop site, committed, with
// the service signed in.
class Project : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platformTests()) GTEST_SKIP() << "run by scripts/test-release-platforms.sh";
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    service.signIn();
    writeFile(service.projectFile(".gitignore"), ".tovrel.json\nnode_modules/\npackage-lock.json\n");
    writeFile(service.projectFile("index.html"), "<h1>Shop</h1>\n");
    service.writeLink(kShopLink);
  }

  void commit() { GitRepo(service.project()).init().commitAll("First"); }

  RunOptions options(std::map<std::string, std::optional<std::string>> env = {}) const {
    RunOptions o;
    o.cwd = service.project();
    o.env = std::move(env);
    o.env["TMPDIR"] = tmp.path().string();
    return tovrelRunOptions(service.home(), o);
  }

  // Where the program looks for releases: the local service, whose request
  // log then shows any check or download. Nothing in the environment skips
  // the update or turns colour off.
  std::map<std::string, std::optional<std::string>> releasesHere() const {
    std::string url = service.baseURL();
    return {{"TOVREL_RELEASE_BASE_URL", url + "/cli"},
            {"TOVREL_GITHUB_API_URL", url},
            {"TOVREL_GITHUB_URL", url},
            {"TOVREL_SKIP_UPDATE", std::nullopt},
            {"NO_COLOR", std::nullopt}};
  }

  std::vector<std::string> loggedRequests() {
    std::vector<std::string> out;
    for (const auto& request : service.server().requests()) out.push_back(request.method + " " + request.path);
    return out;
  }

  void expectDeployed(const RunResult& run) const {
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find(kDeployed), std::string::npos) << run.out;
  }

  ServiceFixture service;
  ScratchDir tmp;
};

// -- Debian ---------------------------------------------------------------

struct DebianSystem {
  std::string suite;
  fs::path tarball;
};

std::vector<DebianSystem> debianSystems() {
  std::vector<DebianSystem> out;
  for (const std::string& entry : core::split(environmentOr("TOVREL_PLATFORM_DEBIAN", ""), ' ')) {
    auto equals = entry.find('=');
    if (equals != std::string::npos) out.push_back({entry.substr(0, equals), entry.substr(equals + 1)});
  }
  return out;
}

using DebianPackage = Project;

TEST_F(DebianPackage, InstallsWithDpkgAndRunsOnDebian11To13) {
  std::vector<DebianSystem> systems = debianSystems();
  std::set<std::string> suites;
  for (const DebianSystem& system : systems) suites.insert(system.suite);
  EXPECT_EQ(suites, (std::set<std::string>{"bullseye", "bookworm", "trixie"}));
  RunResult want = service.runBinary({"sites"});
  ASSERT_EQ(want.exitCode, 0) << want.err;

  for (const DebianSystem& system : systems) {
    SCOPED_TRACE(system.suite);
    ScratchDir dir;
    fs::path root = dir / "root";
    fs::create_directories(root);
    ASSERT_EQ(runProgram({"tar", "-xf", system.tarball.string(), "-C", root.string()}).exitCode, 0);
    fs::copy_file(releaseDir() / kDeb, root / "tmp" / kDeb);
    auto inRoot = [&](std::vector<std::string> argv, std::map<std::string, std::optional<std::string>> env = {}) {
      argv.insert(argv.begin(), {"/usr/sbin/chroot", root.string()});
      RunOptions o;
      o.clearEnv = true;
      o.env = std::move(env);
      o.env["PATH"] = "/usr/sbin:/usr/bin:/sbin:/bin";
      return runProgram(argv, o);
    };
    RunResult installed = inRoot({"dpkg", "-i", "/tmp/" + kDeb});
    ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;
    EXPECT_EQ(inRoot({"dpkg-query", "-W", "-f", "${Status} ${Version}", "tovrel"}).out, "install ok installed 9.9.9");
    EXPECT_TRUE(fs::is_regular_file(root / "usr/share/man/man1/tovrel-push.1.gz"));
    EXPECT_EQ(inRoot({"tovrel", "--version"}).out, "tovrel version " + kVersion + "\n");

    fs::copy(service.home() / ".tovrel", root / "root/.tovrel", fs::copy_options::recursive);
    RunResult sites = inRoot({"tovrel", "sites"}, {{"HOME", "/root"}, {"TOVREL_SKIP_UPDATE", "1"}, {"NO_COLOR", "1"}});
    EXPECT_EQ(sites.exitCode, 0) << sites.err;
    EXPECT_EQ(sites.out, want.out);

    // The package's program is updated with the package: on a terminal,
    // self-update says so in red and asks no mirror for a release. It finds
    // its own path in /proc, as on a running system.
    service.server().clearRequests();
    std::string program = readFile(root / "usr/bin/tovrel");
    std::map<std::string, std::optional<std::string>> env = releasesHere();
    env["HOME"] = "/root";
    env["PATH"] = "/usr/sbin:/usr/bin:/sbin:/bin";
    RunOptions o;
    o.clearEnv = true;
    o.env = env;
    RunResult update = onTerminal({"unshare", "--pid", "--fork", "--mount-proc=" + (root / "proc").string(),
                                   "/usr/sbin/chroot", root.string(), "tovrel", "self-update"},
                                  o);
    EXPECT_EQ(update.exitCode, 1) << update.out << update.err;
    EXPECT_EQ(update.out, managedLine("as the Debian package tovrel", "sudo apt install --only-upgrade tovrel"));
    EXPECT_EQ(loggedRequests(), std::vector<std::string>{});
    EXPECT_EQ(readFile(root / "usr/bin/tovrel"), program);

    RunResult removed = inRoot({"dpkg", "--purge", "tovrel"});
    EXPECT_EQ(removed.exitCode, 0) << removed.err;
    EXPECT_FALSE(fs::exists(root / "usr/bin/tovrel"));
  }
}

// -- npm ------------------------------------------------------------------

class NpmInstall : public Project {
 protected:
  void SetUp() override {
    Project::SetUp();
    if (IsSkipped()) return;
    registry = environmentOr("TOVREL_PLATFORM_NPM_REGISTRY", "");
    ASSERT_NE(registry, "") << "TOVREL_PLATFORM_NPM_REGISTRY names no registry";
    writeFile(dir / "npmrc", "");
  }

  // npm with the local registry, a cache and settings of its own (nothing
  // of this machine's npm set-up), in `cwd`.
  RunResult npm(const std::vector<std::string>& args, const fs::path& cwd) const {
    std::vector<std::string> argv = {"npm"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions o = options(npmEnvironment());
    o.cwd = cwd;
    return runProgram(argv, o);
  }

  std::map<std::string, std::optional<std::string>> npmEnvironment() const {
    return {{"NPM_CONFIG_REGISTRY", registry},
            {"NPM_CONFIG_USERCONFIG", (dir / "npmrc").string()},
            {"NPM_CONFIG_CACHE", (dir / "npm-cache").string()},
            {"NPM_CONFIG_UPDATE_NOTIFIER", "false"},
            {"NPM_CONFIG_FUND", "false"},
            {"NPM_CONFIG_AUDIT", "false"}};
  }

  std::string registry;
  ScratchDir dir;
};

TEST_F(NpmInstall, GloballyThenVersionAndPush) {
  commit();
  RunResult installed = npm({"install", "-g", "--prefix", (dir / "prefix").string(), "tovrel"}, dir.path());
  ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;
  fs::path program = dir / "prefix/bin/tovrel";
  RunOptions o = options(npmEnvironment());
  EXPECT_EQ(runProgram({program.string(), "--version"}, o).out, "tovrel version " + kVersion + "\n");
  expectDeployed(runProgram({program.string(), "push", "--yes"}, o));

  // npm updates what it installed: self-update, through the launcher onto
  // the user's terminal, names npm's command and asks no mirror for a
  // release.
  service.server().clearRequests();
  std::map<std::string, std::optional<std::string>> env = npmEnvironment();
  env.merge(releasesHere());
  fs::path platformProgram;
  for (const auto& entry : fs::recursive_directory_iterator(dir / "prefix")) {
    if (entry.path().string().ends_with("/node_modules/@tovrel/cli-linux-x64/bin/tovrel")) {
      platformProgram = entry.path();
    }
  }
  ASSERT_FALSE(platformProgram.empty()) << "npm installed no @tovrel/cli-linux-x64";
  std::string before = readFile(platformProgram);
  RunResult update = onTerminal({program.string(), "self-update"}, options(env));
  EXPECT_EQ(update.exitCode, 1) << update.out << update.err;
  EXPECT_EQ(update.out, managedLine("with npm", "npm install -g tovrel@latest"));
  EXPECT_EQ(loggedRequests(), std::vector<std::string>{});
  EXPECT_EQ(readFile(platformProgram), before);
}

TEST_F(NpmInstall, WithNpxWithoutInstalling) {
  commit();
  expectDeployed(npm({"exec", "--yes", "--", "tovrel", "push", "--yes"}, service.project()));
  RunResult npx = runProgram({"npx", "--yes", "tovrel", "--version"}, options(npmEnvironment()));
  EXPECT_EQ(npx.exitCode, 0) << npx.err;
  EXPECT_EQ(npx.out, "tovrel version " + kVersion + "\n");
}

TEST_F(NpmInstall, AsAProjectsDevDependency) {
  writeFile(service.projectFile("package.json"),
            "{\n  \"name\": \"shop\",\n  \"private\": true,\n  \"scripts\": {\"deploy\": \"tovrel push --yes\"},\n"
            "  \"devDependencies\": {\"tovrel\": \"" +
                kNpmVersion + "\"}\n}\n");
  commit();
  RunResult installed = npm({"install"}, service.project());
  ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;
  EXPECT_TRUE(fs::is_regular_file(service.projectFile("node_modules/@tovrel/cli-linux-x64/bin/tovrel")));
  expectDeployed(npm({"run", "--silent", "deploy"}, service.project()));
}

TEST_F(NpmInstall, WithoutOptionalDependenciesTheLauncherSaysWhatIsMissing) {
  fs::create_directories(dir / "project");
  RunResult installed = npm({"install", "--omit=optional", "tovrel"}, dir / "project");
  ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;
  EXPECT_FALSE(fs::exists(dir / "project/node_modules/@tovrel"));
  RunResult run = runProgram({(dir / "project/node_modules/.bin/tovrel").string(), "--version"}, options());
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err,
            "tovrel: the package @tovrel/cli-linux-x64, which holds the tovrel program for linux-x64, is not "
            "installed. npm installs it with tovrel unless optional dependencies are left out (--omit=optional, "
            "--no-optional): install tovrel again without that\n");
}

// -- arm64 ------------------------------------------------------------------

using Arm64Program = Project;

TEST_F(Arm64Program, PushesUnderQemuUser) {
  std::vector<std::string> arches = releaseArches();
  ASSERT_NE(std::find(arches.begin(), arches.end(), "arm64"), arches.end()) << "the release has no arm64 program";
  commit();
  fs::path program = unpackProgram("arm64", tmp.path());
  RunResult run = runProgram(commandFor("arm64", program, {"push", "--yes"}), options());
  expectDeployed(run);
  RunResult deployments = runProgram(commandFor("arm64", program, {"deployments"}), options());
  EXPECT_EQ(deployments.exitCode, 0) << deployments.err;
  EXPECT_EQ(deployments.out, service.runBinary({"deployments"}).out);
}

}  // namespace
}  // namespace tovrel::testing
