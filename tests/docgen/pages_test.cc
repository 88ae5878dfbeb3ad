// The generated man pages against the program's command tree and README.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "live_tree.h"
#include "support/scratch.h"

namespace tovrel::testing {
namespace {

namespace fs = std::filesystem;

// How a page writes a text: hyphens as \- (backslashes do not occur here).
std::string roff(const std::string& text) {
  std::string out;
  // Text from the command tree must pass through here before it is looked up in a page:
  // "set-api-url" is found as "set\-api\-url". Both branches build a std::string because the
  // conditional needs one type.
  for (char c : text) out += c == '-' ? std::string("\\-") : std::string(1, c);
  return out;
}

class Pages : public ::testing::Test {
 protected:
  // The self-update help names the mirror, which this variable overrides.
  void SetUp() override { ::unsetenv("TOVREL_RELEASE_BASE_URL"); }
  LiveTree tree;
  fs::path manDir = docsDir() / "man";
};

TEST_F(Pages, OnePagePerVisibleCommandAndNoOther) {
  // Comparing sets fails on a missing page as well as on a page left over from a command that is
  // gone or hidden. The three lookups at the end make sure that the walk itself reached the root,
  // a first-level and a second-level command.
  std::set<std::string> want, got;
  for (const VisibleCommand& c : tree.commands()) want.insert(c.pageName() + ".1");
  for (const auto& entry : fs::directory_iterator(manDir)) got.insert(entry.path().filename().string());
  EXPECT_EQ(got, want);
  EXPECT_TRUE(want.contains("tovrel.1"));
  EXPECT_TRUE(want.contains("tovrel-workspace-use.1"));
  EXPECT_TRUE(want.contains("tovrel-push.1"));
}

TEST_F(Pages, EachPageNamesItsCommandUsageHelpAndOptions) {
  for (const VisibleCommand& c : tree.commands()) {
    SCOPED_TRACE(c.pageName());
    std::string page = readFile(manDir / (c.pageName() + ".1"));
    EXPECT_NE(page.find(".SH NAME\n" + roff(c.pageName()) + " \\- " + roff(c.command->shortHelp()) + "\n"),
              std::string::npos);
    std::string help = c.command->longHelp().empty() ? c.command->shortHelp() : c.command->longHelp();
    // For help of a single line find gives npos, and substr then takes the whole text.
    std::string firstLine = help.substr(0, help.find('\n'));
    EXPECT_NE(page.find(roff(firstLine)), std::string::npos) << firstLine;
    std::string usage = c.command->runnable() ? c.command->useLine() : c.command->commandPath() + " [command]";
    std::string path = c.command->commandPath();
    // Only the command's path is bold; what follows it is plain. For the path "tovrel workspace"
    // and the usage "tovrel workspace [command]" the page must hold "\fBtovrel workspace\fR
    // [command]". The cut relies on the usage line beginning with the path.
    EXPECT_NE(page.find("\\fB" + roff(path) + "\\fR" + roff(usage.substr(path.size())) + "\n"), std::string::npos)
        << usage;
    for (const std::string& option : c.optionWords) {
      EXPECT_NE(page.find("\\fB" + roff(option) + "\\fR"), std::string::npos) << option;
    }
    for (const std::string& alias : c.command->aliases) {
      EXPECT_NE(page.find("Also available as \\fB"), std::string::npos);
      EXPECT_NE(page.find(roff(alias) + "\\fR"), std::string::npos) << alias;
    }
    for (const cli::Command* sub : c.command->listedChildren()) {
      // The summary as a sentence, then where to read more.
      std::string subPage = c.pageName() + "-" + sub->name();
      EXPECT_NE(page.find(".TP\n\\fB" + roff(sub->name()) + "\\fR\n" + roff(sub->shortHelp()) + ". See \\fB" +
                          roff(subPage) + "\\fR(1).\n"),
                std::string::npos)
          << sub->name();
    }
  }
}

TEST_F(Pages, HiddenCommandsAndOptionsStayOut) {
  for (const auto& entry : fs::directory_iterator(manDir)) {
    std::string page = readFile(entry.path());
    // Man pages hold hyphens escaped and completion scripts hold them plain, so the two loops look
    // for different spellings of the same names. A plain "set-api-url" would not be found in a
    // page even if the command were there.
    EXPECT_EQ(page.find("set\\-api\\-url"), std::string::npos) << entry.path();
    EXPECT_EQ(page.find("\\-\\-api\\-url"), std::string::npos) << entry.path();
    EXPECT_EQ(page.find("\\-\\-reset"), std::string::npos) << entry.path();
  }
  for (const char* script : {"tovrel.bash", "_tovrel", "tovrel.fish"}) {
    std::string text = readFile(docsDir() / "completions" / script);
    EXPECT_EQ(text.find("set-api-url"), std::string::npos) << script;
    // There are no leading dashes here, since fish takes long option names without them. These are
    // substring searches, so a summary that uses the word "reset" would fail the next check too.
    EXPECT_EQ(text.find("api-url"), std::string::npos) << script;
    EXPECT_EQ(text.find("reset"), std::string::npos) << script;
  }
}

TEST_F(Pages, CarryTheReadmesEnvironmentFilesAndExitStatus) {
  std::string readme = readFile(fs::path(TOVREL_SOURCE_DIR) / "README.md");
  // Every variable of the README's table, every file and every status.
  std::set<std::string> variables;
  // Matches names in backticks made of capitals and underscores; the group keeps the name without
  // its backticks. A variable with a digit in its name would be passed over.
  std::regex variable(R"(`((?:TOVREL_|SSL_)?[A-Z_]+)`)");
  std::string table = readme.substr(readme.find("## Environment variables"));
  // The text now starts at the heading itself, with no line break before it, so this finds the
  // next heading and not the same one again.
  table = table.substr(0, table.find("\n## "));
  for (std::sregex_iterator it(table.begin(), table.end(), variable), end; it != end; ++it) {
    variables.insert((*it)[1]);
  }
  EXPECT_TRUE(variables.contains("TOVREL_PROFILE"));
  EXPECT_TRUE(variables.contains("TOVREL_SKIP_UPDATE"));
  EXPECT_TRUE(variables.contains("NO_COLOR"));
  for (const VisibleCommand& c : tree.commands()) {
    SCOPED_TRACE(c.pageName());
    std::string page = readFile(manDir / (c.pageName() + ".1"));
    auto environment = page.find(".SH ENVIRONMENT\n");
    auto files = page.find(".SH FILES\n");
    auto exit = page.find(".SH \"EXIT STATUS\"\n");
    ASSERT_NE(environment, std::string::npos);
    ASSERT_NE(files, std::string::npos);
    ASSERT_NE(exit, std::string::npos);
    EXPECT_LT(environment, files);
    EXPECT_LT(files, exit);
    for (const std::string& name : variables) {
      // The search starts at the section's heading, so a variable mentioned only earlier, in the
      // command's own help, does not count.
      EXPECT_NE(page.find("\\fB" + roff(name) + "\\fR", environment), std::string::npos) << name;
    }
    EXPECT_NE(page.find("\\fB~/.tovrel/tovrel.json\\fR", files), std::string::npos);
    for (const char* status : {"0", "1", "130"}) {
      // The closing \fR makes the label exact: without it, the search for 1 would be met by 130.
      EXPECT_NE(page.find(std::string(".TP\n\\fB") + status + "\\fR\n", exit), std::string::npos) << status;
    }
  }
}

// The README's JSON documentation: every command with --json has a section
// with the general rules, its keys and (for push) its status values; no
// other page has one.
TEST_F(Pages, CarryTheReadmesJSONDocumentation) {
  std::string readme = readFile(fs::path(TOVREL_SOURCE_DIR) / "README.md");
  std::string results = readme.substr(readme.find("**JSON results.**"));
  results = results.substr(0, results.find("**Following a deployment.**"));
  // Starting at the note on push leaves out quoted values that the table or earlier notes give for
  // other commands.
  std::string statuses = results.substr(results.find("`push --json` writes its result"));
  std::regex quoted(R"(`("[a-z_]+")`)");
  std::set<std::string> statusValues;
  for (std::sregex_iterator it(statuses.begin(), statuses.end(), quoted), end; it != end; ++it) {
    // The capture keeps the double quotes, because the page prints them inside the bold:
    // \fB"finished"\fR.
    statusValues.insert((*it)[1]);
  }
  EXPECT_TRUE(statusValues.contains("\"finished\""));
  EXPECT_TRUE(statusValues.contains("\"not_started\""));

  // If the tree and the pages both lost --json, each command would take the early exit below and
  // the loop would pass. Counting the commands that have the option prevents that.
  int withJSON = 0;
  for (const VisibleCommand& c : tree.commands()) {
    SCOPED_TRACE(c.pageName());
    std::string page = readFile(manDir / (c.pageName() + ".1"));
    auto section = page.find(".SH \"JSON OUTPUT\"\n");
    auto local = c.command->localFlags();
    bool hasOption =
        std::any_of(local.begin(), local.end(), [](const cli::Flag* flag) { return flag->name == "json"; });
    if (!hasOption) {
      EXPECT_EQ(section, std::string::npos);
      continue;
    }
    ++withJSON;
    ASSERT_NE(section, std::string::npos);
    EXPECT_LT(section, page.find(".SH ENVIRONMENT\n"));
    std::string body = page.substr(section, page.find(".SH ENVIRONMENT\n") - section);
    EXPECT_NE(body.find("With \\fB\\-\\-json\\fR, standard output carries exactly one JSON document"),
              std::string::npos);
    std::string path = c.command->commandPath().substr(std::string("tovrel ").size());
    std::string row = "| `" + path + " --json` | ";
    auto at = results.find(row);
    ASSERT_NE(at, std::string::npos) << "no README row for " << path;
    std::string keys = results.substr(at + row.size(), results.find('\n', at) - at - row.size());
    EXPECT_NE(body.find(".TP\n\\fB" + roff(path) + " \\-\\-json\\fR\n"), std::string::npos);
    std::regex key("`([a-z_]+)`");
    for (std::sregex_iterator it(keys.begin(), keys.end(), key), end; it != end; ++it) {
      EXPECT_NE(body.find("\\fB" + roff((*it)[1]) + "\\fR"), std::string::npos) << (*it)[1];
    }
    for (const std::string& status : statusValues) {
      // Compares two truth values, so it works both ways: the push page must have the status and
      // the other pages must not.
      EXPECT_EQ(body.find("\\fB" + roff(status) + "\\fR") != std::string::npos, path == "push") << status;
    }
    // The definition of a workspace goes where a workspace is part of the answer.
    bool workspaces = std::regex_search(keys, std::regex("(^|[^a-z_`])workspace([^a-z_]|$)"));
    // The pattern above wants the word outside backticks, where it stands for a type:
    // "`workspace`: workspace" matches at its second word, while "`workspace_id`" does not match.
    EXPECT_EQ(body.find("A workspace is {") != std::string::npos, workspaces);
  }
  EXPECT_GE(withJSON, 9);
}

// The pages' date is the one the build gives, never the clock's: the same
// input gives the same pages.
TEST_F(Pages, AreDatedByTheBuildAndReproducible) {
  std::string page = readFile(manDir / "tovrel-push.1");
  EXPECT_TRUE(std::regex_search(
      page,
      std::regex(R"(^\.TH "TOVREL\\-PUSH" "1" "[0-9]{4}\\-[0-9]{2}\\-[0-9]{2}" "tovrel [^"]+" "Tovrel Manual"\n)")))
      << page.substr(0, page.find('\n'));

  ScratchDir dir;
  const std::string docgen = std::string(TOVREL_BUILD_DIR) + "/tovrel-docgen";
  const std::string readme = std::string(TOVREL_SOURCE_DIR) + "/README.md";
  // Both runs get the same arguments apart from the output directory, so a difference between the
  // pages can only come from something the generator took from elsewhere, such as the clock.
  for (const char* out : {"a", "b"}) {
    RunResult run = runProgram({docgen, "--readme", readme, "--out", (dir / out).string(), "--date", "2024-05-01"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
  }
  for (const auto& entry : fs::directory_iterator(dir / "a/man")) {
    std::string name = entry.path().filename().string();
    std::string text = readFile(entry.path());
    EXPECT_EQ(text, readFile(dir / "b/man" / name)) << name;
    EXPECT_NE(text.find("\" \"1\" \"2024\\-05\\-01\" \""), std::string::npos) << name;
  }
  RunResult undated = runProgram({docgen, "--readme", readme, "--out", (dir / "c").string(), "--date", "May 2024"});
  EXPECT_EQ(undated.exitCode, 1);
  EXPECT_EQ(undated.err, "tovrel-docgen: --date May 2024 is not a date such as 2024-05-01\n");
}

TEST_F(Pages, GroffReadsThemWithoutAWarning) {
  for (const auto& entry : fs::directory_iterator(manDir)) {
    // -ww turns on all warnings and -z drops the formatted output. A warning does not change
    // groff's exit status, so standard error has to be checked as well.
    RunResult run = runProgram({"groff", "-man", "-ww", "-z", "-Tutf8", entry.path().string()});
    EXPECT_EQ(run.exitCode, 0) << entry.path();
    EXPECT_EQ(run.err, "") << entry.path();
  }
}

}  // namespace
}  // namespace tovrel::testing
