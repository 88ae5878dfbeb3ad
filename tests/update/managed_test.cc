#include "update/managed.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/file.h"
#include "core/platform.h"
#include "support/scratch.h"

namespace tovrel::update {
namespace {

namespace fs = std::filesystem;
using tovrel::testing::ScratchDir;
using tovrel::testing::writeFile;

// The system's own packages, as dpkg knows them.
TEST(PackageManagerOf, AProgramThatDpkgKnows) {
  if (core::kIsWindows) GTEST_SKIP() << "dpkg keeps the programs of Debian systems alone";
  if (!fs::exists("/usr/bin/dpkg-query") || !fs::exists("/usr/bin/git")) GTEST_SKIP() << "needs dpkg and git";
  struct Case {
    std::string path;
    std::string package;
  };
  const std::vector<Case> cases = {
      {"/usr/bin/git", "git"},
      // Listed as /bin/bash; on a merged /usr the program's own path is /usr/bin/bash.
      {"/bin/bash", "bash"},
      // A multi-arch package: dpkg names it "libc6:<arch>".
      {"/lib/x86_64-linux-gnu/libc.so.6", "libc6"},
      {"/lib/aarch64-linux-gnu/libc.so.6", "libc6"},
  };
  for (const Case& c : cases) {
    if (!fs::exists(c.path)) continue;
    SCOPED_TRACE(c.path);
    auto managed = packageManagerOf(core::resolvedPath(c.path));
    ASSERT_TRUE(managed);
    EXPECT_EQ(managed->how, "as the Debian package " + c.package);
    EXPECT_EQ(managed->updateCommand, "sudo apt install --only-upgrade " + c.package);
  }
}

TEST(PackageManagerOf, NpmOrNothing) {
  ScratchDir dir;
  writeFile(dir / "usr/bin/tovrel", "program");
  auto npm = packageManagerOf("/home/me/.npm-global/lib/node_modules/@tovrel/cli-linux-x64/bin/tovrel");
  ASSERT_TRUE(npm);
  EXPECT_EQ(npm->how, "with npm");
  EXPECT_EQ(npm->updateCommand, "npm install -g tovrel@latest");
  // On Windows the program's path is written with backslashes; elsewhere a
  // backslash is part of a name.
  const std::string windowsNpm =
      "C:\\Users\\me\\AppData\\Roaming\\npm\\node_modules\\@tovrel\\cli-win32-x64\\bin\\tovrel.exe";
  EXPECT_EQ(packageManagerOf(windowsNpm).has_value(), core::kIsWindows);
  // A file of no package, and one whose name would be a pattern to dpkg.
  EXPECT_FALSE(packageManagerOf((dir / "usr/bin/tovrel").string()));
  EXPECT_FALSE(packageManagerOf("/usr/bin/*"));
}

}  // namespace
}  // namespace tovrel::update
