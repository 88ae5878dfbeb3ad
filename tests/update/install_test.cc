/*
 * Covers the parts of installing that can be tested on any system: the check that a program may be
 * replaced, and the MSI route up to the point where the package would be started. Both MSI tests
 * stop earlier, at the download or at the checksum, so no installer runs. They direct temporary
 * files into a directory of their own and expect it to be empty afterwards.
 */
#include "update/install.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/platform.h"
#include "release_server.h"
#include "support/scratch.h"

namespace tovrel::update {
namespace {

using std::chrono::steady_clock;
using tovrel::testing::ReleaseSources;
using tovrel::testing::ScratchDir;
namespace fs = std::filesystem;

Deadline inAMinute() { return steady_clock::now() + std::chrono::minutes(1); }

// The environment of a run whose temporary directory is `temp`.
core::Environment withTemporaryDirectory(const fs::path& temp) {
  // The variable goes into an environment object passed to the call, so the settings of the test
  // process stay untouched.
  return core::Environment::of({{core::kIsWindows ? "TMP" : "TMPDIR", temp.string()}});
}

TEST(CheckReplaceable, AWritableProgramPasses) {
  ScratchDir dir;
  tovrel::testing::writeFile(dir / "tovrel", "x");
  EXPECT_TRUE(checkReplaceable((dir / "tovrel").string()));
}

TEST(ApplyMSIUpdate, ADownloadFailureIsWrappedAndCleanedUp) {
  ScratchDir dir;
  ReleaseSources sources(dir / "home");
  fs::path temp = dir / "tmp";
  fs::create_directories(temp);
  const core::Environment env = withTemporaryDirectory(temp);
  std::ostringstream out, err;
  core::IO io;
  io.out = &out;
  io.err = &err;
  auto got =
      applyMSIUpdate(io, env, inAMinute(), "v9.9.9", "arm64", "C:\\Program Files\\Tovrel\\tovrel.exe", {"tovrel"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "failed to download MSI: download failed: " + sources.server.url() +
                                    "/tovrelsh/tovrel-cli/releases/download/v9.9.9/tovrel_windows_arm64.msi returned "
                                    "404");
  // The order is fixed: the address with the version, the one without it, then GitHub. The error
  // above names the last one.
  EXPECT_EQ(sources.server.paths(),
            (std::vector<std::string>{"/cli/v9.9.9/tovrel_windows_arm64.msi", "/cli/tovrel_windows_arm64.msi",
                                      "/tovrelsh/tovrel-cli/releases/download/v9.9.9/tovrel_windows_arm64.msi"}));
  EXPECT_TRUE(fs::is_empty(temp));
}

TEST(ApplyMSIUpdate, APackageFailingItsChecksumIsNeverRun) {
  ScratchDir dir;
  ReleaseSources sources(dir / "home");
  fs::path temp = dir / "tmp";
  fs::create_directories(temp);
  const core::Environment env = withTemporaryDirectory(temp);
  // Served without the version in its path, so the first address fails and the second delivers.
  // The digest is that of other content, so the package must be rejected and deleted.
  sources.server.serve("/cli/tovrel_windows_amd64.msi", 200, "package");
  sources.server.serve("/cli/v9.9.9/checksums.txt", 200,
                       tovrel::testing::sha256Hex("tampered") + "  tovrel_windows_amd64.msi\n");
  std::ostringstream out, err;
  core::IO io;
  io.out = &out;
  io.err = &err;
  auto got =
      applyMSIUpdate(io, env, inAMinute(), "v9.9.9", "amd64", "C:\\Program Files\\Tovrel\\tovrel.exe", {"tovrel"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "checksum mismatch for tovrel_windows_amd64.msi");
  EXPECT_TRUE(fs::is_empty(temp));
}

}  // namespace
}  // namespace tovrel::update
