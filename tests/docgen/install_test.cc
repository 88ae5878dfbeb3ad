// `cmake --install` of this build: the program, its man pages and the
// completion scripts where their shells look, and nothing else; the local
// service only as a component of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "live_tree.h"
#include "support/scratch.h"

namespace tovrel::testing {
namespace {

namespace fs = std::filesystem;

// Runs the build's own install step into a scratch prefix and compares the full set of installed
// paths with an expected one, so an extra file fails just as a missing one does. install()
// assembles the cmake command line and filesUnder() reduces the tree it leaves to relative paths.
// The first test takes the man pages it expects from LiveTree, then checks contents against the
// built binary and the docs directory.
std::set<std::string> filesUnder(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_directory()) out.insert(fs::relative(entry.path(), root).string());
  }
  return out;
}

RunResult install(const fs::path& prefix, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> argv = {"cmake", "--install", TOVREL_BUILD_DIR, "--prefix", prefix.string()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return runProgram(argv);
}

TEST(Install, TheProgramItsPagesAndCompletionOnly) {
  ScratchDir dir;
  RunResult run = install(dir / "usr");
  ASSERT_EQ(run.exitCode, 0) << run.err;

  std::set<std::string> want = {"bin/tovrel", "share/bash-completion/completions/tovrel",
                                "share/zsh/site-functions/_tovrel", "share/fish/vendor_completions.d/tovrel.fish"};
  LiveTree tree;
  // The words {"workspace", "use"} give share/man/man1/tovrel-workspace-use.1, so a command added
  // to the tree is expected here without a change to this test.
  for (const VisibleCommand& c : tree.commands()) want.insert("share/man/man1/" + c.pageName() + ".1");
  EXPECT_EQ(filesUnder(dir / "usr"), want);

  EXPECT_EQ(readFile(dir / "usr/bin/tovrel"), readFile(tovrelBinary()));
  // The mask keeps the three execute bits, for owner, group and others, and leaves the read and
  // write bits out of the comparison.
  EXPECT_EQ(permissionBits(dir / "usr/bin/tovrel") & 0111u, 0111u);
  EXPECT_EQ(readFile(dir / "usr/share/bash-completion/completions/tovrel"),
            readFile(docsDir() / "completions/tovrel.bash"));
  EXPECT_EQ(readFile(dir / "usr/share/man/man1/tovrel-push.1"), readFile(docsDir() / "man/tovrel-push.1"));
}

TEST(Install, TheLocalServiceIsAComponentOfItsOwn) {
  ScratchDir dir;
  RunResult run = install(dir / "usr", {"--component", "devserver"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(filesUnder(dir / "usr"), std::set<std::string>{"bin/tovrel-devserver"});
}

}  // namespace
}  // namespace tovrel::testing
