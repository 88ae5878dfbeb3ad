// The built program, run as a user would: help, version, argument rules,
// unknown commands and the API-URL setting, with a temporary home directory.
#include <gtest/gtest.h>

#include "support/scratch.h"

namespace tovrel::testing {
namespace {

// The scratch home is new for each test, so no saved address or profile carries over from one test
// to another.
class Spine : public ::testing::Test {
 protected:
  ScratchDir home;
  // Every call starts a new process. Within a test, one run can affect the next only through files
  // under `home`.
  RunResult run(const std::vector<std::string>& args, RunOptions options = {}) {
    return runTovrel(args, home.path(), std::move(options));
  }
  // The file that __set-api-url writes and that commands talking to the service read.
  std::filesystem::path settingsFile() const { return home / ".tovrel" / "tovrel.json"; }
};

TEST_F(Spine, RootHelpThreeWays) {
  auto bare = run({});
  EXPECT_EQ(bare.exitCode, 0);
  EXPECT_EQ(bare.err, "");
  EXPECT_TRUE(bare.out.starts_with(
      "Tovrel CLI allows you to deploy your projects directly to your servers\n"
      "managed by Tovrel. Authenticate, select your site, and push changes seamlessly.\n\n"
      "Use \"tovrel self-update\" to upgrade the CLI to the latest release.\n\nUsage:\n  tovrel [command]\n"));
  // The list is matched as one piece, which fixes the order and the column spacing as well as the
  // wording. A visible command added between two of these lines has to be added here too.
  EXPECT_NE(bare.out.find("Available Commands:\n"
                          "  login       Authenticate with your Tovrel account\n"
                          "  logout      Log out of your Tovrel account\n"
                          "  whoami      Show the currently authenticated user\n"
                          "  profiles    List all authenticated profiles\n"
                          "  workspace   Manage the active Tovrel workspace context\n"
                          "  init        Initialize this project for deployment to a Tovrel site\n"
                          "  use         Set the default site for deployment\n"
                          "  link        Manage .tovrel.json project link settings\n"
                          "  status      Show deploy plan for the current project without deploying\n"
                          "  push        Deploy the current project to your Tovrel site\n"
                          "  self-update Update the tovrel CLI to the latest release\n"
                          "  deployments List deployments for a site\n"
                          "  logs        Show a deployment's log (the latest when no ID is given)\n"
                          "  sites       List all your Tovrel sites\n"
                          "  git-merge   Manage git merge mode for uploads\n"
                          "  help        Help about any command\n"),
            std::string::npos);
  // The hidden command and the hidden option stay out of help.
  EXPECT_EQ(bare.out.find("__set-api-url"), std::string::npos);
  // The shorter text also covers the --api-url option, which login accepts although help does not
  // list it.
  EXPECT_EQ(bare.out.find("api-url"), std::string::npos);
  // Compared with the whole text of the bare run, so the checks above hold for these two forms as
  // well.
  EXPECT_EQ(run({"--help"}).out, bare.out);
  EXPECT_EQ(run({"help"}).out, bare.out);
}

TEST_F(Spine, EveryCommandHasHelp) {
  struct Case {
    std::vector<std::string> words;
    std::string opening;  // the long help, or the short help
    // The command's own name, even when an alias was typed: `workspace ls` shows "tovrel workspace
    // list" and `link list` shows "tovrel link show".
    std::string usageLine;
  };
  const std::vector<Case> cases = {
      {{"login"}, "Authenticate with your Tovrel account", "tovrel login [flags]"},
      {{"logout"}, "Log out of your Tovrel account", "tovrel logout [flags]"},
      {{"whoami"}, "Show the currently authenticated user", "tovrel whoami [flags]"},
      {{"profiles"}, "List all authenticated profiles", "tovrel profiles [flags]"},
      {{"workspace"},
       "Workspaces scope which sites and servers appear in tovrel sites, init, and push.",
       "tovrel workspace [command]"},
      {{"workspace", "list"}, "List workspaces available to your account", "tovrel workspace list [flags]"},
      {{"workspace", "ls"}, "List workspaces available to your account", "tovrel workspace list [flags]"},
      {{"workspace", "use"}, "Set the active workspace for this profile", "tovrel workspace use [id-or-slug] [flags]"},
      {{"workspace", "current"}, "Show the active workspace context", "tovrel workspace current [flags]"},
      {{"init"},
       "Links the current project directory to one or more Tovrel sites.\n"
       "Creates a .tovrel.json config file in the project root.",
       "tovrel init [flags]"},
      {{"use"},
       "Change which site 'tovrel push' deploys to by default.\n"
       "If no alias is provided, an interactive selection is shown.",
       "tovrel use [alias] [flags]"},
      {{"link"}, "Sync and inspect the link between this project and your Tovrel sites.", "tovrel link [command]"},
      {{"link", "sync"}, "Sync .tovrel.json with Tovrel (sites + branch mappings)", "tovrel link sync [flags]"},
      {{"link", "list"}, "Show configured site and branch mappings", "tovrel link show [flags]"},
      {{"status"},
       "Displays which site would receive a push, branch mapping, git state,\n"
       "and server status — without uploading or changing anything.",
       "tovrel status [flags]"},
      {{"push"}, "Packages the project (respecting .gitignore), uploads it,\n", "tovrel push [flags]"},
      {{"self-update"}, "Checks ", "tovrel self-update [flags]"},
      {{"deployments"}, "Show recent deployments with their status and details.", "tovrel deployments [flags]"},
      {{"logs"},
       "Prints the output of a deployment of a site and where it stands.\n",
       "tovrel logs [deployment-id] [flags]"},
      {{"sites"}, "List all your Tovrel sites", "tovrel sites [flags]"},
      {{"git-merge"},
       "When git merge is enabled, uploaded code is merged with the existing\n"
       "code on the server (like a git push). When disabled, the uploaded code\n"
       "completely replaces the existing code.",
       "tovrel git-merge [flags]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    // A copy, because the words are needed again without "--help" for the second form below.
    auto args = c.words;
    args.push_back("--help");
    auto r = run(args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    // Only the start is compared, so an entry may stop early: "Checks " pins one word of the
    // self-update help and leaves the rest open.
    EXPECT_TRUE(r.out.starts_with(c.opening)) << r.out;
    // The line ends on both sides make this a match of the full usage line. A command that only
    // groups others ends in "[command]", one that runs by itself in "[flags]".
    EXPECT_NE(r.out.find("\nUsage:\n  " + c.usageLine + "\n"), std::string::npos) << r.out;
    auto viaHelp = c.words;
    // "help" goes in front of all the words, so {"workspace", "list"} runs as `help workspace
    // list`, and its output must equal that of `workspace list --help` exactly.
    viaHelp.insert(viaHelp.begin(), "help");
    EXPECT_EQ(run(viaHelp).out, r.out);
  }
}

TEST_F(Spine, CommandOptionsInHelp) {
  auto deployments = run({"deployments", "-h"}).out;
  // Matching the lines together fixes their order and padding, and also shows that no other option
  // is listed between them.
  EXPECT_NE(deployments.find("Flags:\n  -h, --help          help for deployments\n"
                             "      --json          Print the result as JSON\n"
                             "      --limit int     Maximum number of deployments to show (default 16)\n"
                             "      --site string   Target site alias (from .tovrel.json)\n"),
            std::string::npos)
      << deployments;
  // Checked apart from the command's own flags, because the global ones form a separate block with
  // its own column width.
  EXPECT_NE(
      deployments.find("Global Flags:\n      --profile string     Use a specific profile (default: \"default\")\n"),
      std::string::npos);
  auto logs = run({"logs", "-h"}).out;
  EXPECT_NE(
      logs.find("Flags:\n"
                "  -f, --follow             Keep following the deployment until it ends\n"
                "  -h, --help               help for logs\n"
                "      --site string        Target site alias (from .tovrel.json)\n"
                "      --timeout duration   How long to follow the deployment, such as 90s or 15m (default 2h)\n"),
      std::string::npos)
      << logs;
  // Only this one line is pinned, so the other options of push can change without touching this
  // test.
  auto push = run({"push", "-h"}).out;
  EXPECT_NE(push.find("      --no-wait            Start the deployment and exit without following it\n"),
            std::string::npos)
      << push;
  // The search starts in mid-sentence: what the release check names before these words is left out
  // of the comparison.
  auto selfUpdate = run({"self-update", "-h"}).out;
  EXPECT_NE(selfUpdate.find(" for the latest release and updates this binary.\n\nExample:\n  tovrel self-update\n"),
            std::string::npos);
}

TEST_F(Spine, Version) {
  // -v means the version only on the root command; CommandLineFailures shows that `push -v` is
  // refused.
  for (const char* flag : {"-v", "--version"}) {
    auto r = run({flag});
    EXPECT_EQ(r.exitCode, 0);
    // The number is written out, so a new program version fails here until this line is changed
    // with it.
    EXPECT_EQ(r.out, "tovrel version v0.4.4\n");
  }
}

TEST_F(Spine, CommandLineFailures) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Three kinds of mistake: a wrong number of arguments, an option the command does not know, and
  // a value of the wrong type. All are expected to end in the same way.
  const std::vector<Case> cases = {
      {{"workspace", "use"}, "accepts 1 arg(s), received 0"},
      {{"workspace", "use", "a", "b"}, "accepts 1 arg(s), received 2"},
      {{"use", "a", "b"}, "accepts at most 1 arg(s), received 2"},
      {{"__set-api-url", "a", "b"}, "accepts at most 1 arg(s), received 2"},
      {{"push", "-v"}, "unknown shorthand flag: 'v' in -v"},
      {{"sites", "--bogus"}, "unknown flag: --bogus"},
      {{"deployments", "--limit", "many"}, "invalid argument \"many\" for \"--limit\" flag: not an integer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto r = run(c.args);
    EXPECT_EQ(r.exitCode, 1);
    // Failures go to standard error alone, so a script that captures the output gets nothing it
    // could mistake for a result.
    EXPECT_EQ(r.out, "");
    // The message comes twice, with the usage text in between. For `sites --bogus` the error
    // output starts with "Error: unknown flag: --bogus" and its last line is "unknown flag:
    // --bogus" alone.
    EXPECT_TRUE(r.err.starts_with("Error: " + c.message + "\nUsage:\n")) << r.err;
    EXPECT_TRUE(r.err.ends_with("\n\n" + c.message + "\n")) << r.err;
  }
}

TEST_F(Spine, UnknownCommand) {
  auto r = run({"deploy"});
  EXPECT_EQ(r.exitCode, 1);
  // The message itself ends in a newline and another is added each time it is printed, so an empty
  // line follows "deployments" in both places. Unlike the failures above, this one points to
  // --help instead of printing the usage.
  const std::string message = "unknown command \"deploy\" for \"tovrel\"\n\nDid you mean this?\n\tdeployments\n";
  EXPECT_EQ(r.err, "Error: " + message + "\nRun 'tovrel --help' for usage.\n" + message + "\n");
}

TEST_F(Spine, SetAPIURLSavesAndResets) {
  auto saved = run({"__set-api-url", "http://127.0.0.1:9/api"});
  EXPECT_EQ(saved.exitCode, 0);
  EXPECT_EQ(saved.out, "API URL saved.\n");
  // Compared byte for byte: two spaces of indentation and no newline at the end of the file.
  EXPECT_EQ(readFile(settingsFile()), "{\n  \"api_url\": \"http://127.0.0.1:9/api\"\n}");
  // Readable and writable by the owner alone, and the directory closed to everyone else.
  EXPECT_MODE(settingsFile(), 0600u);
  EXPECT_MODE(home / ".tovrel", 0700u);

  // A URL given together with --reset is ignored.
  auto reset = run({"__set-api-url", "--reset", "http://ignored"});
  EXPECT_EQ(reset.exitCode, 0);
  EXPECT_EQ(reset.out, "API URL reset to default.\n");
  // A reset removes the file instead of storing an empty address in it.
  EXPECT_FALSE(std::filesystem::exists(settingsFile()));
  // Resetting again (no file) still succeeds.
  EXPECT_EQ(run({"__set-api-url", "--reset"}).exitCode, 0);

  // The argument count allows for none, since --reset needs no URL, so the command itself has to
  // refuse a call that has neither.
  auto missing = run({"__set-api-url"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_TRUE(missing.err.starts_with("Error: url is required (or use --reset)\nUsage:\n")) << missing.err;
}

// The saved address receives every later command's token, so only web
// addresses are taken; an empty one still means no override.
TEST_F(Spine, SetAPIURLTakesOnlyWebAddresses) {
  struct Case {
    std::string url;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"https://api.example.test/v1", ""},
      {"HTTP://127.0.0.1:9", ""},
      {"", ""},
      {"ftp://files.example.test",
       R"(invalid API URL: unsupported protocol scheme "ftp" in URL "ftp://files.example.test")"},
      {"file:///etc/passwd", R"(invalid API URL: unsupported protocol scheme "file" in URL "file:///etc/passwd")"},
      {"api.example.test", R"(invalid API URL: invalid URL "api.example.test": Bad scheme)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Each case starts without a file. Otherwise the address saved by an accepted case would still
    // be there when a refused one checks that nothing was written.
    std::filesystem::remove(settingsFile());
    auto r = run({"__set-api-url", c.url});
    if (c.error.empty()) {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(r.out, "API URL saved.\n");
      continue;
    }
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("Error: " + c.error + "\nUsage:\n")) << r.err;
    EXPECT_FALSE(std::filesystem::exists(settingsFile()));
  }
}

// A settings file that cannot be read stops every command that would talk to
// the service, naming the file, instead of sending the token to the default
// address. (A proxy on a closed loopback port catches any request that still
// went out.)
TEST_F(Spine, ACorruptSettingsFileIsReportedNotSkipped) {
  // A stored token makes the commands count as signed in, so the settings file is the only thing
  // that can stop them.
  writeFile(home / ".tovrel/profiles/default.json", R"({"token": "tok-secret", "email": "a@b.test", "name": "A"})");
  // The closing brace is missing. The address can still be made out by eye, but the file as a
  // whole is not valid JSON and must not be used in part.
  writeFile(settingsFile(), "{\"api_url\": \"http://127.0.0.1:9/api\"");
  const std::string message = "cannot read the settings file " + settingsFile().string() + ": ";
  RunOptions options;
  options.cwd = home.path();
  // An answer is ready in case login asks for the e-mail, so a prompt that comes too early shows
  // up in the output checked below.
  options.input = "a@b.test\n";
  // Programs differ in whether they read the upper-case or the lower-case names, so both are set.
  for (const char* proxy : {"HTTPS_PROXY", "HTTP_PROXY", "https_proxy", "http_proxy"}) {
    options.env[proxy] = "http://127.0.0.1:9";
  }
  // nullopt removes the variable. A list inherited from the test runner could exempt the service's
  // host from the proxy and let a request out.
  options.env["NO_PROXY"] = std::nullopt;
  options.env["no_proxy"] = std::nullopt;
  const std::vector<std::vector<std::string>> commands = {
      {"login"}, {"sites"}, {"init"}, {"workspace", "list"}, {"workspace", "use", "acme"}, {"workspace", "current"}};
  for (const auto& words : commands) {
    SCOPED_TRACE(words.front() + (words.size() > 1 ? " " + words[1] : ""));
    auto r = run(words, options);
    // Both streams are searched together, because the commands need not agree on where they print
    // the message.
    EXPECT_NE((r.out + r.err).find(message), std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.out.find("Email:"), std::string::npos) << "nothing asked before the failure";
    // This text would mean that a command had gone on to make its request in spite of the
    // unreadable file.
    EXPECT_EQ(r.out.find("Failed to fetch"), std::string::npos) << r.out;
  }
  // The file is left for the user to mend; --api-url does not need it.
  EXPECT_EQ(readFile(settingsFile()), "{\"api_url\": \"http://127.0.0.1:9/api\"");
}

TEST_F(Spine, SetAPIURLWithBrokenSettingsOrHome) {
  // The address given next is acceptable in itself, so the failure can come only from the file
  // already there.
  writeFile(settingsFile(), "{not json");
  auto r = run({"__set-api-url", "http://x"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.starts_with("Error: failed to save API URL: ")) << r.err;
  EXPECT_EQ(readFile(settingsFile()), "{not json");  // left as it was
  // Removing the file does not require understanding it, so a reset works where saving was refused
  // and gives the user a way out.
  EXPECT_EQ(run({"__set-api-url", "--reset"}).exitCode, 0);
  EXPECT_FALSE(std::filesystem::exists(settingsFile()));

  RunOptions noHome;
  // Takes away the home directory that run() would otherwise supply, leaving the program no place
  // for its settings.
  noHome.env["HOME"] = std::nullopt;
  auto homeless = run({"__set-api-url", "http://x"}, noHome);
  EXPECT_EQ(homeless.exitCode, 1);
  const std::string homeVariable = core::kIsWindows ? "%USERPROFILE%" : "$HOME";  // where the home is found
  EXPECT_TRUE(homeless.err.starts_with("Error: failed to save API URL: " + homeVariable + " is not defined\n"))
      << homeless.err;
}

}  // namespace
}  // namespace tovrel::testing
