// A release made by scripts/release.sh (as v9.9.9, from this build's
// libraries; the release_build test makes it before these run): its files,
// its programs, its Debian package as Debian wants it, and self-update from
// this build to it, served by tovrel-devserver --releases.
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
#include "release_support.h"
#include "support/scratch.h"
#include "update/download.h"
#include "update/extract.h"
#include "update/sha256.h"

namespace tovrel::testing {
namespace {

namespace fs = std::filesystem;

const std::string kTarball = tarballName("amd64");

std::vector<std::string> assetNames() {
  std::vector<std::string> names;
  for (const std::string& arch : releaseArches()) names.push_back(tarballName(arch));
  names.push_back(kDeb);
  if (releaseHasWindows()) {
    names.push_back(kWindowsZip);
    names.push_back(kWindowsMsi);
  }
  return names;
}

std::string versionOf(const fs::path& program, const std::string& arch = "amd64") {
  return output(commandFor(arch, program, {"--version"}));
}

// The program as a user gets it: at the release's version, stripped, and
// one static PIE (no dynamic loader, no shared library) with full RELRO.
void expectReleasedProgram(const fs::path& program, const std::string& arch = "amd64") {
  EXPECT_EQ(versionOf(program, arch), "tovrel version " + kVersion + "\n");
  std::string header = output({"readelf", "-h", "-l", "-d", "-S", "-W", program.string()});
  EXPECT_NE(header.find(arch == "amd64" ? "Advanced Micro Devices X86-64" : "AArch64"), std::string::npos) << arch;
  EXPECT_NE(header.find("Type:                              DYN (Position-Independent Executable file)"),
            std::string::npos);
  EXPECT_EQ(header.find("INTERP"), std::string::npos) << "has a dynamic loader";
  EXPECT_EQ(header.find("(NEEDED)"), std::string::npos) << "links a shared library";
  EXPECT_NE(header.find("GNU_RELRO"), std::string::npos);
  EXPECT_TRUE(std::regex_search(header, std::regex(R"(\(FLAGS_1\) +Flags: NOW PIE)"))) << "no immediate binding";
  EXPECT_EQ(header.find(".symtab"), std::string::npos) << "not stripped";
}

std::set<std::string> tarEntries(const fs::path& tarball) {
  std::set<std::string> entries;
  for (const std::string& line : core::split(output({"tar", "-tzf", tarball.string()}), '\n')) {
    if (!line.empty() && !line.ends_with('/')) entries.insert(line);
  }
  return entries;
}

TEST(Release, WritesTheAssetsTheirChecksumsAndTheMirrorTree) {
  for (const std::string& name : [] {
         auto names = assetNames();
         names.push_back("checksums.txt");
         return names;
       }()) {
    ASSERT_TRUE(fs::is_regular_file(releaseDir() / name)) << name;
    EXPECT_EQ(readFile(releaseDir() / "cli" / kVersion / name), readFile(releaseDir() / name)) << name;
  }
  EXPECT_EQ(readFile(releaseDir() / "cli/latest.txt"), kVersion + "\n");

  // checksums.txt as the self-update reads it: one line per asset.
  std::string checksums = readFile(releaseDir() / "checksums.txt");
  EXPECT_EQ(core::split(core::trim(checksums), '\n').size(), assetNames().size()) << checksums;
  for (const std::string& name : assetNames()) {
    auto listed = update::checksumFor(checksums, name);
    ASSERT_TRUE(listed) << listed.error().text();
    auto actual = update::sha256File((releaseDir() / name).string());
    ASSERT_TRUE(actual);
    EXPECT_EQ(*listed, *actual) << name;
    EXPECT_NE(checksums.find(*actual + "  " + name + "\n"), std::string::npos) << name;
  }
}

TEST(Release, EachTarballHoldsItsProgramThePagesAndCompletion) {
  const std::set<std::string> pages = tarEntries(releaseDir() / kTarball);
  for (const std::string& arch : releaseArches()) {
    SCOPED_TRACE(arch);
    std::set<std::string> entries = tarEntries(releaseDir() / tarballName(arch));
    EXPECT_TRUE(entries.contains("./tovrel"));
    EXPECT_TRUE(entries.contains("./man/man1/tovrel.1"));
    EXPECT_TRUE(entries.contains("./man/man1/tovrel-push.1"));
    EXPECT_TRUE(entries.contains("./man/man1/tovrel-workspace-use.1"));
    EXPECT_TRUE(entries.contains("./completions/tovrel.bash"));
    EXPECT_TRUE(entries.contains("./completions/_tovrel"));
    EXPECT_TRUE(entries.contains("./completions/tovrel.fish"));
    EXPECT_EQ(entries, pages);  // the same files for every processor
    for (const std::string& entry : entries) {
      // Only the program itself may be found by the name the update looks for.
      if (entry != "./tovrel") {
        EXPECT_FALSE(entry.ends_with("/tovrel")) << entry;
      }
    }
    // The update's own reader finds the program in it.
    ScratchDir dir;
    expectReleasedProgram(unpackProgram(arch, dir.path()), arch);
  }
}

std::string debField(const std::string& name) {
  return core::trim(output({"dpkg-deb", "-f", (releaseDir() / kDeb).string(), name}));
}

TEST(Release, TheDebianPackageHoldsTheStaticProgramAndDependsOnNothing) {
  ScratchDir dir;
  RunResult unpacked = runProgram({"dpkg-deb", "-x", (releaseDir() / kDeb).string(), (dir / "root").string()});
  ASSERT_EQ(unpacked.exitCode, 0) << unpacked.err;
  expectReleasedProgram(dir / "root/usr/bin/tovrel");
  EXPECT_EQ(readFile(dir / "root/usr/bin/tovrel"), readFile(unpackProgram("amd64", dir.path())));
  for (const char* file : {"usr/share/bash-completion/completions/tovrel", "usr/share/zsh/vendor-completions/_tovrel",
                           "usr/share/fish/vendor_completions.d/tovrel.fish"}) {
    EXPECT_TRUE(fs::is_regular_file(dir / "root" / file)) << file;
  }

  EXPECT_EQ(debField("Package"), "tovrel");
  EXPECT_EQ(debField("Version"), "9.9.9");
  EXPECT_EQ(debField("Architecture"), "amd64");
  EXPECT_NE(debField("Description"), "");
  // The program links no library, so it needs no package; git and the
  // certificates are what it works with.
  EXPECT_EQ(debField("Depends"), "");
  EXPECT_EQ(debField("Pre-Depends"), "");
  EXPECT_EQ(debField("Recommends"), "git, ca-certificates");
  EXPECT_EQ(debField("Suggests"), "bash-completion");
}

// What Debian's policy asks of a package's files: compressed man pages (the
// tarball's pages, compressed without a name or time), and a changelog and
// a copyright file in /usr/share/doc/<package>.
TEST(Release, TheDebianPackageHasDebiansDocumentation) {
  ScratchDir dir;
  ASSERT_EQ(runProgram({"dpkg-deb", "-x", (releaseDir() / kDeb).string(), (dir / "root").string()}).exitCode, 0);
  ASSERT_EQ(runProgram({"tar", "-xzf", (releaseDir() / kTarball).string(), "-C", dir.path().string()}).exitCode, 0);
  std::set<std::string> pages;
  for (const auto& entry : fs::directory_iterator(dir / "man/man1")) pages.insert(entry.path().filename().string());
  std::set<std::string> packaged;
  for (const auto& entry : fs::directory_iterator(dir / "root/usr/share/man/man1")) {
    std::string name = entry.path().filename().string();
    packaged.insert(name);
    ASSERT_TRUE(name.ends_with(".1.gz")) << name;
    EXPECT_EQ(output({"gzip", "-dc", entry.path().string()}),
              readFile(dir / "man/man1" / name.substr(0, name.size() - 3)))
        << name;
    // No name and no time stamp in the gzip header (gzip -n): the same page
    // gives the same bytes.
    std::string bytes = readFile(entry.path());
    ASSERT_GE(bytes.size(), 10u);
    EXPECT_EQ(bytes.substr(3, 5), std::string("\0\0\0\0\0", 5)) << name;
  }
  std::set<std::string> compressed;
  for (const std::string& page : pages) compressed.insert(page + ".gz");
  EXPECT_EQ(packaged, compressed);

  fs::path doc = dir / "root/usr/share/doc/tovrel";
  std::string changelog = output({"gzip", "-dc", (doc / "changelog.gz").string()});
  EXPECT_TRUE(std::regex_search(
      changelog,
      std::regex(
          R"(^tovrel \(9\.9\.9\) stable; urgency=medium\n\n  \* Release v9\.9\.9 of tovrel\.\n\n -- Tovrel <support@tovrel\.com>  [A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9:]{8} \+0000\n$)")))
      << changelog;
  std::string copyright = readFile(doc / "copyright");
  for (const char* part : {"tovrel\n", "curl (libcurl)", "libarchive", "OpenSSL", "zlib", "libdeflate", "utf8proc",
                           "c-ares", "nlohmann/json", "The GNU C Library", "/usr/share/common-licenses/LGPL-2.1"}) {
    EXPECT_NE(copyright.find(part), std::string::npos) << part;
  }
}

// lintian, Debian's package checker, finds no error and no warning (the
// overrides of a static program included: see cmake/debian).
TEST(Release, LintianFindsNoErrorOrWarning) {
  RunResult lintian = runProgram({"lintian", "--fail-on", "error,warning", (releaseDir() / kDeb).string()});
  EXPECT_EQ(lintian.exitCode, 0) << lintian.out << lintian.err;
  for (const std::string& line : core::split(lintian.out, '\n')) {
    EXPECT_FALSE(line.starts_with("E: ") || line.starts_with("W: ")) << line;
  }
}

// The Windows program: a PE32+ x86-64 console program that needs no DLL but
// Windows' own (the C++ runtime, threads and every library linked in).
void expectWindowsProgram(const fs::path& program) {
  std::string bytes = readFile(program);
  ASSERT_GT(bytes.size(), 0x40u);
  EXPECT_EQ(bytes.substr(0, 2), "MZ");
  auto at = [&](std::size_t offset, std::size_t size) {
    std::uint32_t value = 0;
    for (std::size_t i = size; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes.at(offset + i));
    return value;
  };
  std::uint32_t pe = at(0x3c, 4);
  ASSERT_LT(pe + 26, bytes.size());
  EXPECT_EQ(bytes.substr(pe, 4), std::string("PE\0\0", 4));
  EXPECT_EQ(at(pe + 4, 2), 0x8664u) << "not x86-64";
  EXPECT_EQ(at(pe + 24, 2), 0x20bu) << "not PE32+";
  EXPECT_EQ(at(pe + 24 + 68, 2), 3u) << "not a console program";

  std::string headers = output({"x86_64-w64-mingw32-objdump", "-p", "-h", program.string()});
  EXPECT_NE(headers.find(".rsrc"), std::string::npos) << "no resources (manifest, version)";
  EXPECT_EQ(headers.find(".debug_"), std::string::npos) << "not stripped";
  std::regex dll(R"(DLL Name: (\S+))");
  int dlls = 0;
  for (std::sregex_iterator it(headers.begin(), headers.end(), dll), end; it != end; ++it, ++dlls) {
    std::string name = core::toLower((*it)[1].str());
    EXPECT_FALSE(name.starts_with("lib") || name.starts_with("zlib")) << "needs " << name;
  }
  EXPECT_GT(dlls, 0);
}

std::set<std::string> zipEntries(const fs::path& zip) {
  std::set<std::string> entries;
  for (const std::string& line : core::split(output({"bsdtar", "-tf", zip.string()}), '\n')) {
    if (!line.empty()) entries.insert(line);
  }
  return entries;
}

TEST(Release, TheWindowsZipHoldsTovrelExeAlone) {
  if (!releaseHasWindows()) GTEST_SKIP() << "made without Windows";
  EXPECT_EQ(zipEntries(releaseDir() / kWindowsZip), std::set<std::string>{"tovrel.exe"});
  // The update's own reader finds it as it would on Windows.
  ScratchDir dir;
  auto unpacked =
      update::extractBinary((releaseDir() / kWindowsZip).string(), "windows", (dir / "tovrel.exe").string());
  ASSERT_TRUE(unpacked) << unpacked.error().text();
  expectWindowsProgram(dir / "tovrel.exe");
}

// One table of the package as msiinfo exports it: the rows, tab-separated,
// without the three header lines.
std::vector<std::vector<std::string>> msiTable(const std::string& table) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> lines =
      core::split(output({"msiinfo", "export", (releaseDir() / kWindowsMsi).string(), table}), '\n');
  for (std::size_t i = 3; i < lines.size(); ++i) {
    std::string line = lines[i];
    if (line.ends_with('\r')) line.pop_back();
    if (!line.empty()) rows.push_back(core::split(line, '\t'));
  }
  return rows;
}

std::map<std::string, std::string> msiProperties() {
  std::map<std::string, std::string> properties;
  for (const auto& row : msiTable("Property")) {
    if (row.size() == 2) properties[row[0]] = row[1];
  }
  return properties;
}

// The .msi installs tovrel.exe per machine into Program Files\Tovrel as one
// product whose fixed upgrade code lets a later version replace it in place
// (and refuses an older one), and it carries the zip's program byte for byte.
TEST(Release, TheWindowsInstallerInstallsPerMachineUnderProgramFiles) {
  if (!releaseHasWindows()) GTEST_SKIP() << "made without Windows";
  if (!fs::exists("/usr/bin/msiinfo")) GTEST_SKIP() << "msiinfo (msitools) is not installed";
  std::map<std::string, std::string> properties = msiProperties();
  EXPECT_EQ(properties["ProductName"], "Tovrel CLI");
  EXPECT_EQ(properties["ProductVersion"], kNpmVersion);
  EXPECT_EQ(properties["ALLUSERS"], "1") << "not per machine";
  const std::string upgradeCode = "{6F1C2B7E-3A4D-4C5B-9E8F-0A1B2C3D4E5F}";
  EXPECT_EQ(properties["UpgradeCode"], upgradeCode);
  EXPECT_FALSE(properties.contains("ARPSYSTEMCOMPONENT")) << "hidden from the installed programs";

  std::map<std::string, std::vector<std::string>> directories;
  for (const auto& row : msiTable("Directory")) directories[row.at(0)] = row;
  ASSERT_TRUE(directories.contains("INSTALLDIR"));
  EXPECT_EQ(directories["INSTALLDIR"].at(1), "ProgramFiles64Folder");
  EXPECT_EQ(directories["INSTALLDIR"].at(2), "Tovrel");

  auto files = msiTable("File");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].at(2), "tovrel.exe");
  auto components = msiTable("Component");
  ASSERT_EQ(components.size(), 1u);
  EXPECT_EQ(components[0].at(2), "INSTALLDIR");
  EXPECT_NE(std::stoi(components[0].at(3)) & 256, 0) << "not a 64-bit component";

  // The upgrade rows: every earlier version of the product is removed on
  // install; a newer one installed stops this one.
  std::set<std::string> upgrades;
  for (const auto& row : msiTable("Upgrade")) {
    EXPECT_EQ(row.at(0), upgradeCode);
    upgrades.insert(row.at(row.size() - 1));
  }
  EXPECT_EQ(upgrades, (std::set<std::string>{"WIX_UPGRADE_DETECTED", "WIX_DOWNGRADE_DETECTED"}));

  ScratchDir dir;
  fs::path cab = dir / "tovrel.cab";
  RunResult extracted = runProgram({"sh", "-c", "msiinfo extract \"$1\" tovrel.cab >\"$2\"", "sh",
                                    (releaseDir() / kWindowsMsi).string(), cab.string()});
  ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
  ASSERT_EQ(runProgram({"bsdtar", "-xf", cab.string(), "-C", dir.path().string()}).exitCode, 0);
  ASSERT_TRUE(update::extractBinary((releaseDir() / kWindowsZip).string(), "windows", (dir / "zip.exe").string()));
  EXPECT_EQ(readFile(dir / files[0].at(0)), readFile(dir / "zip.exe")) << "not the zip's program";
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

// The Windows files as a Windows program's self-update fetches them from
// the served release: the zip, then the .msi by its own addresses, each
// checked against the served checksums.txt.
TEST(Release, TheServiceServesTheWindowsFiles) {
  if (!releaseHasWindows()) GTEST_SKIP() << "made without Windows";
  ScratchDir dir;
  ReleaseService service(releaseDir() / "cli", dir / "service");
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const auto& [name, value] : service.environment()) {
    const char* old = std::getenv(name.c_str());
    saved.emplace_back(name, old == nullptr ? std::nullopt : std::optional<std::string>(old));
    ::setenv(name.c_str(), value->c_str(), 1);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  auto zip = update::downloadRelease(deadline, kVersion, "windows", "amd64", (dir / "release-archive").string());
  auto zipChecked = update::verifyReleaseFile(deadline, kVersion, (dir / "release-archive").string(), kWindowsZip,
                                              dir.path().string());
  auto msi = update::downloadFromURLs(deadline, update::msiURLs(kVersion, update::msiFilename("amd64")),
                                      (dir / "installer.msi").string());
  auto msiChecked =
      update::verifyReleaseFile(deadline, kVersion, (dir / "installer.msi").string(), kWindowsMsi, dir.path().string());
  for (const auto& [name, value] : saved) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  ASSERT_TRUE(zip) << zip.error().text();
  EXPECT_TRUE(zipChecked) << zipChecked.error().text();
  EXPECT_EQ(readFile(dir / "release-archive"), readFile(releaseDir() / kWindowsZip));
  ASSERT_TRUE(msi) << msi.error().text();
  EXPECT_TRUE(msiChecked) << msiChecked.error().text();
  EXPECT_EQ(readFile(dir / "installer.msi"), readFile(releaseDir() / kWindowsMsi));
}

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
