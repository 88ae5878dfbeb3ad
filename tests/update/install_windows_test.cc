// The Windows forms of what install_posix_test.cc checks on POSIX systems:
// a program file made read-only (the file attribute, not a mode bit) is
// refused before anything is downloaded, and the running program's path is
// the module's file. CMake builds this file for Windows alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/scratch.h"
#include "update/install.h"

namespace tovrel::update {
namespace {

namespace fs = std::filesystem;
using tovrel::testing::ScratchDir;

TEST(CheckReplaceable, AReadOnlyProgramFileIsRefused) {
  ScratchDir dir;
  const fs::path program = dir / "tovrel.exe";
  tovrel::testing::writeFile(program, "old program");
  fs::permissions(program, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  auto got = checkReplaceable(program.string());
  fs::permissions(program, fs::perms::owner_write, fs::perm_options::add);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "cannot replace " + program.string() + ": permission denied");
  EXPECT_TRUE(checkReplaceable(program.string()));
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
