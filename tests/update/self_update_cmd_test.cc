// The command shell's side of the self-update: the handler and the pre-run
// hook.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "build_info.h"
#include "cmd/self_update.h"
#include "core/environment.h"
#include "release_server.h"
#include "support/scratch.h"
#include "update/update.h"

namespace tovrel::cmd {
namespace {

using tovrel::testing::ReleaseSources;
using tovrel::testing::ScratchDir;

// Runs the code under test against string streams in place of a terminal. ctx.io keeps pointers to
// in, out and err of this same object, so a TestContext must stay where it was built: moved
// elsewhere, its ctx would still point at the old streams.
struct TestContext {
  explicit TestContext(std::vector<std::string> argv, std::string input = {}) : in(std::move(input)) {
    ctx.io.in = &in;
    ctx.io.out = &out;
    ctx.io.err = &err;
    ctx.io.stdinIsTerminal = true;  // answers typed at a terminal
    ctx.argv = std::move(argv);
    // The process's environment, less CI: a CI runner sets it, and the
    // offer under test is made only where a person can answer.
    ctx.env = core::Environment([](const std::string& name) -> std::optional<std::string> {
      // Hides CI alone. Each other name goes to an Environment built for that one lookup, which is
      // how the variables set by ReleaseSources reach the code.
      if (name == "CI") return std::nullopt;
      return core::Environment().find(name);
    });
  }
  // Declared before ctx, so they are destroyed after it and its pointers never outlast them.
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  Context ctx;
};

// Either the command's name or a word of argv is enough to skip the check. Words must match
// exactly, so "-vv" and "-H" do not count, and the scan starts at the second entry and must cope
// with an empty argv.
TEST(ShouldSkipUpdateCheck, CommandsAndRawWords) {
  struct Case {
    std::string command;
    std::vector<std::string> argv;
    bool want;
  };
  const Case cases[] = {
      {"__set-api-url", {"tovrel", "__set-api-url", "x"}, true},
      {"self-update", {"tovrel", "self-update"}, true},
      {"sites", {"tovrel", "sites"}, false},
      {"deployments", {"tovrel", "deployments", "--site", "-v"}, true},  // an option's value counts too
      {"push", {"tovrel", "push", "--", "--help"}, true},                // and a word after "--"
      {"sites", {"tovrel", "sites", "-h"}, true},
      {"sites", {"tovrel", "--version", "sites"}, true},
      {"sites", {"-v", "sites"}, false},  // the program path is not scanned
      {"sites", {"tovrel", "sites", "-vv"}, false},
      {"sites", {"tovrel", "sites", "--verbose"}, false},
      {"sites", {"tovrel", "sites", "-H"}, false},
      {"help", {"tovrel", "help"}, false},
      {"sites", {}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shouldSkipUpdateCheck(c.command, c.argv), c.want) << ::testing::PrintToString(c.argv);
  }
}

TEST(PreRunUpdateCheck, StaysQuietForAHelpWord) {
  ScratchDir dir;
  ReleaseSources sources(dir / "home");
  // A newer release is ready to be offered, so the silence does not come from having nothing to
  // offer.
  sources.server.serve("/cli/latest.txt", 200, "v99.0.0");
  TestContext t({"tovrel", "deployments", "--site", "-v"});
  preRunUpdateCheck(t.ctx, "deployments", ResultOutput::Text);
  EXPECT_EQ(t.out.str(), "");
  // No request at all: the words are looked at before the server is asked.
  EXPECT_EQ(sources.server.paths(), std::vector<std::string>{});
}

// The fresh home directory holds no cached check, so the version must come from the server. The
// typed "n" declines, which ends the run after the prompt.
TEST(PreRunUpdateCheck, OffersANewerRelease) {
  ScratchDir dir;
  ReleaseSources sources(dir / "home");
  sources.server.serve("/cli/latest.txt", 200, "v99.0.0");
  TestContext t({"tovrel", "sites"}, "n\n");
  preRunUpdateCheck(t.ctx, "sites", ResultOutput::Text);
  // A development build makes no offer, so the expected result depends on the version compiled in.
  if (update::shouldSkipVersionCheck(build::kVersion)) {
    EXPECT_EQ(t.out.str(), "");
    return;
  }
  // The typed answer is read from in and never echoed to out, so the newline after the prompt is
  // written by the code itself.
  EXPECT_EQ(t.out.str(), "\n⚠ A new version of tovrel is available: v99.0.0 (you have " +
                             update::normalizeVersion(build::kVersion) + ")\nWould you like to update now? [y/N]: \n");
}

// Standard output has to stay empty here, because a reader of the JSON would stumble over the
// prompt.
TEST(PreRunUpdateCheck, UnderJSONTheOfferGoesToStandardError) {
  ScratchDir dir;
  ReleaseSources sources(dir / "home");
  sources.server.serve("/cli/latest.txt", 200, "v99.0.0");
  TestContext t({"tovrel", "sites", "--json"}, "n\n");
  // Colour is on, yet the expected offer below holds no escape codes.
  t.ctx.io.colour = true;
  preRunUpdateCheck(t.ctx, "sites", ResultOutput::JSON);
  EXPECT_EQ(t.out.str(), "");
  if (update::shouldSkipVersionCheck(build::kVersion)) return;
  EXPECT_EQ(t.err.str(), "\n⚠ A new version of tovrel is available: v99.0.0 (you have " +
                             update::normalizeVersion(build::kVersion) + ")\nWould you like to update now? [y/N]: \n");
}

TEST(RunSelfUpdate, PrintsTheFailureInRedAndReturnsIt) {
  if (update::shouldSkipVersionCheck(build::kVersion)) GTEST_SKIP() << "a development build cannot update";
  ScratchDir dir;
  ReleaseSources sources(dir / "home");
  // Nothing is served at /cli/latest.txt, so the mirror answers 404 and the error reported is that
  // of the GitHub API.
  sources.server.serve("/repos/tovrelsh/tovrel-cli/releases/latest", 500, "");
  TestContext t({"tovrel", "self-update"});
  t.ctx.io.colour = true;
  auto got = runSelfUpdate(t.ctx);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "could not check for updates: github API returned 500");
  EXPECT_EQ(t.out.str(), "\x1b[31mcould not check for updates: github API returned 500\x1b[0m\n");
  // The returned error wraps another with the same text; the pointer is checked first because the
  // next line follows it.
  ASSERT_NE(got.error().cause(), nullptr);
  EXPECT_EQ(got.error().cause()->text(), got.error().text());
}

TEST(RunSelfUpdate, UpToDateSucceeds) {
  if (update::shouldSkipVersionCheck(build::kVersion)) GTEST_SKIP() << "a development build cannot update";
  ScratchDir dir;
  ReleaseSources sources(dir / "home");
  // The mirror names the running version itself, so both sides are equal whatever version the
  // build carries.
  sources.server.serve("/cli/latest.txt", 200, build::kVersion);
  TestContext t({"tovrel", "self-update"});
  ASSERT_TRUE(runSelfUpdate(t.ctx));
  std::string current = update::normalizeVersion(build::kVersion);
  EXPECT_EQ(t.out.str(),
            "Current version: " + current + "\nLatest version:  " + current + "\n✓ tovrel is already up to date.\n");
}

}  // namespace
}  // namespace tovrel::cmd
