// The Windows forms of what install_posix_test.cc checks on POSIX systems:
// the archive route up to the replacement script (the zip asset, unpacked in
// the temporary directory, the new program asked for its version first; the
// script itself and the restart are tested in tests/windows), a program
// file made read-only (the file attribute, not a mode bit) refused before
// anything is downloaded, and the running program's path. CMake builds this
// file for Windows alone.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "release_server.h"
#include "support/scratch.h"
#include "update/install.h"

namespace tovrel::update {
namespace {

namespace fs = std::filesystem;
using tovrel::testing::ArchiveEntry;
using tovrel::testing::ReleaseSources;
using tovrel::testing::ScopedEnv;
using tovrel::testing::ScratchDir;

Deadline inAMinute() { return std::chrono::steady_clock::now() + std::chrono::minutes(1); }

const std::string kAsset = "tovrel_windows_amd64.zip";

// The stand-in program: answers "--version" with TOVREL_RECORD_VERSION and
// exits with TOVREL_RECORD_STATUS.
std::string standInProgram() { return tovrel::testing::readFile(tovrel::test::windowsPath(TOVREL_TEST_RECORD_PATH)); }

// The archive route on a program file of the test's own, with the
// temporary directory the update unpacks into.
class ReplaceWithRelease : public ::testing::Test {
 protected:
  ScratchDir dir;
  ReleaseSources sources{dir / "home"};
  fs::path bin = dir / "bin";
  fs::path program = bin / "tovrel.exe";
  fs::path temp = dir / "tmp";
  core::Environment env = core::Environment::of({{"TMP", temp.string()}});

  void SetUp() override {
    fs::create_directories(bin);
    fs::create_directories(temp);
    tovrel::testing::writeFile(program, "old program");
  }

  // Publishes release v9.9.9: the zip holding `newProgram` as tovrel.exe,
  // and checksums.txt.
  void publish(const std::string& newProgram) {
    const fs::path archive = dir / "release.zip";
    tovrel::testing::writeZip(archive, {{"tovrel_v9.9.9/", "", ArchiveEntry::Kind::Directory, 0755},
                                        {"tovrel_v9.9.9/README.md", "read me"},
                                        {"tovrel_v9.9.9/tovrel.exe", newProgram}});
    const std::string bytes = tovrel::testing::readFile(archive);
    sources.server.serve("/cli/v9.9.9/" + kAsset, 200, bytes);
    sources.server.serve("/cli/v9.9.9/checksums.txt", 200, tovrel::testing::sha256Hex(bytes) + "  " + kAsset + "\n");
  }

  core::Result<std::optional<ProcessEnd>> update() {
    return replaceWithRelease(env, inAMinute(), "v9.9.9", program.string(), {program.string(), "push"});
  }

  // The old program is in place and the unpacked release is gone.
  void expectNothingChanged() {
    EXPECT_EQ(tovrel::testing::readFile(program), "old program");
    EXPECT_TRUE(fs::is_empty(temp)) << "the unpacked release is left behind";
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(bin)) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"tovrel.exe"});
  }
};

TEST_F(ReplaceWithRelease, AProgramThatDoesNotAnswerWithItsVersionNeverReplacesTheOldOne) {
  struct Case {
    std::string name;
    std::string program;
    std::string status;
    std::string version;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"random bytes", tovrel::testing::noise(4096), "", "",
       "the new program does not run: start tovrel.exe: exec format error"},
      {"an empty file", "", "", "", "the new program does not run: start tovrel.exe: exec format error"},
      {"a program that fails", standInProgram(), "3", "", "the new program does not run: exit status 3"},
      {"another version", standInProgram(), "0", "v0.4.4",
       "the new program does not run: it answered \"tovrel version v0.4.4\" instead of v9.9.9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv status("TOVREL_RECORD_STATUS", c.status);
    ScopedEnv version("TOVREL_RECORD_VERSION", c.version);
    publish(c.program);
    auto got = update();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), c.error);
    expectNothingChanged();
  }
}

TEST_F(ReplaceWithRelease, AChecksumMismatchLeavesTheProgramAlone) {
  publish(standInProgram());
  sources.server.serve("/cli/v9.9.9/checksums.txt", 200, tovrel::testing::sha256Hex("x") + "  " + kAsset + "\n");
  auto got = update();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "checksum mismatch for " + kAsset);
  expectNothingChanged();
}

TEST_F(ReplaceWithRelease, AnArchiveWithoutTheProgram) {
  const fs::path archive = dir / "release.zip";
  tovrel::testing::writeZip(archive, {{"README.md", "nothing else"}, {"tovrel", "a POSIX program"}});
  const std::string bytes = tovrel::testing::readFile(archive);
  sources.server.serve("/cli/v9.9.9/" + kAsset, 200, bytes);
  sources.server.serve("/cli/v9.9.9/checksums.txt", 200, tovrel::testing::sha256Hex(bytes) + "  " + kAsset + "\n");
  auto got = update();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "tovrel.exe not found in archive");
  expectNothingChanged();
}

TEST_F(ReplaceWithRelease, ADownloadFailureLeavesNothingBehind) {
  auto got = update();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "download failed: " + sources.server.url() +
                                    "/tovrelsh/tovrel-cli/releases/download/v9.9.9/" + kAsset + " returned 404");
  expectNothingChanged();
}

TEST_F(ReplaceWithRelease, AReadOnlyProgramIsRefusedBeforeDownloading) {
  publish(standInProgram());
  fs::permissions(program, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  auto got = update();
  fs::permissions(program, fs::perms::owner_write, fs::perm_options::add);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "cannot replace " + program.string() + ": permission denied");
  EXPECT_EQ(sources.server.paths(), std::vector<std::string>{}) << "nothing is downloaded in vain";
  expectNothingChanged();
}

TEST_F(ReplaceWithRelease, AProgramInAMissingFolder) {
  const std::string missing = (dir / "gone" / "tovrel.exe").string();
  auto got = replaceWithRelease(env, inAMinute(), "v9.9.9", missing, {missing});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "cannot replace " + missing + ": no such file or directory");
  EXPECT_EQ(sources.server.paths(), std::vector<std::string>{});
}

TEST(ExecutablePath, IsTheRunningTestProgram) {
  auto path = executablePath();
  ASSERT_TRUE(path);
  EXPECT_TRUE(fs::path(*path).is_absolute()) << *path;
  EXPECT_TRUE(path->ends_with("\\tovrel_update_tests.exe")) << *path;
  EXPECT_TRUE(fs::is_regular_file(*path)) << *path;
  EXPECT_EQ(executablePath().value(), *path);
}

}  // namespace
}  // namespace tovrel::update
