// The rules every handler shares: which profile and which API base URL a run uses.
#include "cmd/context.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "api/default_url.h"
#include "support/platform.h"
#include "support/scratch.h"

namespace tovrel::cmd {
namespace {

class SharedRules : public ::testing::Test {
 protected:
  testing::ScratchDir home;
  Context ctx;
  void SetUp() override {
    tovrel::test::setHome(home.path().string());
    // A profile exported in the surrounding shell would otherwise take the place of the expected
    // "default".
    tovrel::test::unsetEnv("TOVREL_PROFILE");
  }
};

TEST_F(SharedRules, ProfileOptionThenEnvironmentThenDefault) {
  EXPECT_EQ(resolveProfile(ctx), "default");
  tovrel::test::setEnv("TOVREL_PROFILE", "");
  EXPECT_EQ(resolveProfile(ctx), "default");  // an empty variable counts as absent
  tovrel::test::setEnv("TOVREL_PROFILE", "work");
  EXPECT_EQ(resolveProfile(ctx), "work");
  ctx.global.profile = "other";
  EXPECT_EQ(resolveProfile(ctx), "other");
  // Workspace selectors are trimmed, but a profile name keeps its blanks.
  ctx.global.profile = " spaced ";
  EXPECT_EQ(resolveProfile(ctx), " spaced ");  // taken as given
}

TEST_F(SharedRules, BaseURLOptionThenSettingThenDefault) {
  EXPECT_EQ(resolveBaseURL(ctx).value(), api::defaultAPIURL());

  testing::writeFile(home / ".tovrel/tovrel.json", "{\"api_url\": \"http://setting.example\"}");
  EXPECT_EQ(resolveBaseURL(ctx).value(), "http://setting.example");

  // The variable of a script or CI job comes between option and setting.
  std::string fromEnvironment;
  // The lambda captures fromEnvironment by reference, so each later assignment changes what the
  // resolver sees without a new Environment. It also answers for the home directory, under both
  // names used across platforms, because the settings file written above must still be found.
  ctx.env = core::Environment([&](const std::string& name) -> std::optional<std::string> {
    if (name == "TOVREL_API_URL") return fromEnvironment;
    if (name == "HOME" || name == "USERPROFILE") return home.path().string();
    return std::nullopt;
  });
  fromEnvironment = "  ";
  EXPECT_EQ(resolveBaseURL(ctx).value(), "http://setting.example");  // blank: not set
  fromEnvironment = " https://env.example/api\n";
  EXPECT_EQ(resolveBaseURL(ctx).value(), "https://env.example/api");
  // One value has a scheme that is not accepted, the other has none. Both stop the run even though
  // a usable setting exists: only a blank variable falls through to it.
  for (const std::string& bad : {std::string("file:///etc/passwd"), std::string("env.example")}) {
    fromEnvironment = bad;
    auto refused = resolveBaseURL(ctx);
    ASSERT_FALSE(refused) << *refused;
    EXPECT_TRUE(refused.error().text().starts_with("invalid TOVREL_API_URL: ")) << refused.error().text();
  }

  // The variable still holds the refused "env.example", so this also shows that the option wins
  // before the variable is examined.
  ctx.global.apiURL = " http://option.example/ ";
  EXPECT_EQ(resolveBaseURL(ctx).value(), " http://option.example/ ");  // unchanged, not trimmed
}

// Settings that are there but cannot be used stop the run with the file's
// name: falling back to the default address would send the token there. The
// option still wins without reading them, and no home means no settings.
TEST_F(SharedRules, UnusableSettingsAreReportedNotSkipped) {
  const std::string path = (home / ".tovrel" / "tovrel.json").string();
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::string reason;
  };
  const Case cases[] = {
      {"not JSON", [&] { testing::writeFile(path, "{broken"); },
       "parse error at line 1, column 2: syntax error while parsing object key - invalid literal; last read: "
       "'{b'; expected string literal"},
      {"wrong type", [&] { testing::writeFile(path, R"({"api_url": 8080})"); },
       R"(invalid value for "api_url": expected a string, got a number)"},
      {"a directory", [&] { std::filesystem::create_directories(path); }, "read " + path + ": is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The path may hold a file or a directory from the previous round. remove_all clears either,
    // and a leftover file would keep the last case from creating its directory.
    std::filesystem::remove_all(path);
    c.plant();
    // The previous round left the option set, which would hide the settings error.
    ctx.global.apiURL.clear();
    auto resolved = resolveBaseURL(ctx);
    ASSERT_FALSE(resolved) << *resolved;
    EXPECT_EQ(resolved.error().text(), "cannot read the settings file " + path + ": " + c.reason);
    // The unusable settings are still in place, so success here shows that the option does not
    // depend on them.
    ctx.global.apiURL = "http://option.example";
    EXPECT_EQ(resolveBaseURL(ctx).value(), "http://option.example");
  }
  ctx.global.apiURL.clear();
  // The directory planted by the last case is still there, but without a home nothing leads to it
  // and the default address applies.
  tovrel::test::unsetHome();
  EXPECT_EQ(resolveBaseURL(ctx).value(), api::defaultAPIURL());
  tovrel::test::setHome(home.path().string());
}

TEST(SharedErrors, CompareByIdentityThroughWrapping) {
  core::Error wrapped = core::wrapf("sync: %w", errNoSitesConfigured());
  EXPECT_TRUE(wrapped.is(errNoSitesConfigured()));
  EXPECT_FALSE(wrapped.is(errPushCancelled()));
  // Matching follows the wrapped error itself, kept by %w above; an error newly built from text
  // does not match.
  EXPECT_FALSE(core::Error("no sites configured").is(errNoSitesConfigured()));
  EXPECT_EQ(errBranchMappingsIncomplete().text(), "branch mappings incomplete — run: tovrel link sync");
  EXPECT_EQ(errPushCancelled().text(), "push cancelled");
}

TEST(LogHelpers, VerboseAlwaysAddsALineBreak) {
  std::ostringstream out;
  Context c;
  c.io.out = &out;
  logVerbose(c, "hidden %s", "x");
  EXPECT_EQ(out.str(), "");
  c.global.verbose = true;
  logVerbose(c, "Pruned stale sites: %v", std::vector<std::string>{"b", "c"});
  logVerbose(c, "ends with break\n");
  // The second message brings its own line break and still gets another, hence the empty line at
  // the end.
  EXPECT_EQ(out.str(), "Pruned stale sites: [b c]\nends with break\n\n");

  std::ostringstream notices;
  c.io.out = &notices;
  // Verbose is still on, yet quiet silences the notice. The success message is printed regardless
  // and also gets its line break added.
  c.global.quiet = true;
  logNotice(c, "quiet %s", "x");
  logSuccess(c, "✓ Saved %s", "y");
  EXPECT_EQ(notices.str(), "✓ Saved y\n");
}

}  // namespace
}  // namespace tovrel::cmd
