#include "update/managed.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/file.h"
#include "support/scratch.h"

namespace tovrel::update {
namespace {

namespace fs = std::filesystem;
using tovrel::testing::ScratchDir;
using tovrel::testing::writeFile;

TEST(PackageManagerOf, APathInTheSystemsPackageDatabase) {
  if (!fs::exists(std::string(kDpkgInfoDir) + "/git.list")) GTEST_SKIP() << "needs Debian's git package";
  auto git = packageManagerOf(core::resolvedPath("/usr/bin/git"));
  ASSERT_TRUE(git);
  EXPECT_EQ(git->how, "as the Debian package git");
  EXPECT_EQ(git->updateCommand, "sudo apt install --only-upgrade git");
  // Listed as /bin/bash; on a merged /usr the program's own path is /usr/bin/bash.
  if (fs::exists(std::string(kDpkgInfoDir) + "/bash.list")) {
    auto bash = packageManagerOf(core::resolvedPath("/bin/bash"));
    ASSERT_TRUE(bash);
    EXPECT_EQ(bash->how, "as the Debian package bash");
  }
}

TEST(PackageManagerOf, AListOfItsOwnAMultiArchNameNpmOrNothing) {
  ScratchDir dir;
  const std::string program = (dir / "usr/bin/tovrel").string();
  writeFile(program, "program");
  writeFile(dir / "info/other.list", "/usr/bin/other\n" + program + ".old\n");
  writeFile(dir / "info/tovrel:amd64.list", "/.\n/usr\n" + program + "\n");
  writeFile(dir / "info/tovrel:amd64.md5sums", program + "\n");

  auto packaged = packageManagerOf(program, dir / "info");
  ASSERT_TRUE(packaged);
  EXPECT_EQ(packaged->how, "as the Debian package tovrel");
  EXPECT_EQ(packaged->updateCommand, "sudo apt install --only-upgrade tovrel");

  auto npm = packageManagerOf("/home/me/.npm-global/lib/node_modules/@tovrel/cli-linux-x64/bin/tovrel", dir / "info");
  ASSERT_TRUE(npm);
  EXPECT_EQ(npm->how, "with npm");
  EXPECT_EQ(npm->updateCommand, "npm install -g tovrel@latest");

  EXPECT_FALSE(packageManagerOf((dir / "elsewhere/tovrel").string(), dir / "info"));
  EXPECT_FALSE(packageManagerOf(program, dir / "no-such-dir"));
}

}  // namespace
}  // namespace tovrel::update
