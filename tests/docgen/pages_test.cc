// The generated man pages against the program's command tree and README.
#include <gtest/gtest.h>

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
  // Each hyphen becomes two characters, so "--json" turns into "\-\-json"; every other character
  // passes through unchanged. Expected texts need this before they are looked for in a page.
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
  std::set<std::string> want, got;
  for (const VisibleCommand& c : tree.commands()) want.insert(c.pageName() + ".1");
  for (const auto& entry : fs::directory_iterator(manDir)) got.insert(entry.path().filename().string());
  // Comparing whole sets catches both a command without a page and a stray file left in the
  // directory after a command was renamed or removed.
  EXPECT_EQ(got, want);
  // Three fixed names, for the root, a nested command and a plain one, keep the comparison above
  // from passing on two empty sets.
  EXPECT_TRUE(want.contains("tovrel.1"));
  EXPECT_TRUE(want.contains("tovrel-workspace-use.1"));
  EXPECT_TRUE(want.contains("tovrel-push.1"));
}

TEST_F(Pages, EachPageNamesItsCommandUsageHelpAndOptions) {
  for (const VisibleCommand& c : tree.commands()) {
    SCOPED_TRACE(c.pageName());
    std::string page = readFile(manDir / (c.pageName() + ".1"));
    // For push the line begins "tovrel\-push \- ". Both sides of the separator go through roff(),
    // and the separator is itself an escaped hyphen.
    EXPECT_NE(page.find(".SH NAME\n" + roff(c.pageName()) + " \\- " + roff(c.command->shortHelp()) + "\n"),
              std::string::npos);
    std::string help = c.command->longHelp().empty() ? c.command->shortHelp() : c.command->longHelp();
    // A help text of one line has no newline: find() then gives npos and substr() keeps the whole
    // text.
    std::string firstLine = help.substr(0, help.find('\n'));
    EXPECT_NE(page.find(roff(firstLine)), std::string::npos) << firstLine;
    // A command that only groups others has no use line of its own to show, so its path followed
    // by " [command]" is expected.
    std::string usage = c.command->runnable() ? c.command->useLine() : c.command->commandPath() + " [command]";
    std::string path = c.command->commandPath();
    // Only the path is bold. The cut relies on the usage starting with the command path: "tovrel
    // workspace [command]" splits into a bold "tovrel workspace" and a plain " [command]".
    EXPECT_NE(page.find("\\fB" + roff(path) + "\\fR" + roff(usage.substr(path.size())) + "\n"), std::string::npos)
        << usage;
    // optionWords holds inherited flags as well as local ones, so a page must list the options its
    // command takes from its parents.
    for (const std::string& option : c.optionWords) {
      EXPECT_NE(page.find("\\fB" + roff(option) + "\\fR"), std::string::npos) << option;
    }
    for (const std::string& alias : c.command->aliases) {
      EXPECT_NE(page.find("Also available as \\fB"), std::string::npos);
      EXPECT_NE(page.find(roff(alias) + "\\fR"), std::string::npos) << alias;
    }
    for (const cli::Command* sub : c.command->listedChildren()) {
      // A tagged paragraph: .TP, the bold name on a line of its own, then the short help. Matching
      // them as one string ties each description to its own subcommand.
      EXPECT_NE(page.find(".TP\n\\fB" + roff(sub->name()) + "\\fR\n" + roff(sub->shortHelp())), std::string::npos)
          << sub->name();
    }
  }
}

TEST_F(Pages, HiddenCommandsAndOptionsStayOut) {
  for (const auto& entry : fs::directory_iterator(manDir)) {
    std::string page = readFile(entry.path());
    // The pages write hyphens as \-, so the patterns must be escaped too; the plain spelling would
    // not match even if the command were there.
    EXPECT_EQ(page.find("set\\-api\\-url"), std::string::npos) << entry.path();
    EXPECT_EQ(page.find("\\-\\-api\\-url"), std::string::npos) << entry.path();
    EXPECT_EQ(page.find("\\-\\-reset"), std::string::npos) << entry.path();
  }
  for (const char* script : {"tovrel.bash", "_tovrel", "tovrel.fish"}) {
    // The completion scripts are not roff, so here the names are looked for with plain hyphens.
    std::string text = readFile(docsDir() / "completions" / script);
    EXPECT_EQ(text.find("set-api-url"), std::string::npos) << script;
    EXPECT_EQ(text.find("api-url"), std::string::npos) << script;
    EXPECT_EQ(text.find("reset"), std::string::npos) << script;
  }
}

TEST_F(Pages, CarryTheReadmesEnvironmentFilesAndExitStatus) {
  std::string readme = readFile(fs::path(TOVREL_SOURCE_DIR) / "README.md");
  // Every variable of the README's table, every file and every status.
  std::set<std::string> variables;
  std::regex variable(R"(`((?:TOVREL_|SSL_)?[A-Z_]+)`)");
  // A README without this heading makes find() return npos, and substr() then throws, which fails
  // the test at this point.
  std::string table = readme.substr(readme.find("## Environment variables"));
  // The slice begins with its own heading but no newline before it, so the search finds the
  // heading that follows. If there is none, the rest of the text is kept.
  table = table.substr(0, table.find("\n## "));
  for (std::sregex_iterator it(table.begin(), table.end(), variable), end; it != end; ++it) {
    // Group 1 is the name without its backticks; the set drops a variable that the section
    // mentions twice.
    variables.insert((*it)[1]);
  }
  // Known names prove that the pattern found something; with an empty set the loop over the
  // variables further down would check nothing.
  EXPECT_TRUE(variables.contains("TOVREL_PROFILE"));
  EXPECT_TRUE(variables.contains("TOVREL_SKIP_UPDATE"));
  EXPECT_TRUE(variables.contains("NO_COLOR"));
  for (const VisibleCommand& c : tree.commands()) {
    SCOPED_TRACE(c.pageName());
    std::string page = readFile(manDir / (c.pageName() + ".1"));
    auto environment = page.find(".SH ENVIRONMENT\n");
    auto files = page.find(".SH FILES\n");
    auto exit = page.find(".SH \"EXIT STATUS\"\n");
    // These are fatal because the positions serve as starting points below: a search from npos
    // finds nothing and would report every variable as missing.
    ASSERT_NE(environment, std::string::npos);
    ASSERT_NE(files, std::string::npos);
    ASSERT_NE(exit, std::string::npos);
    EXPECT_LT(environment, files);
    EXPECT_LT(files, exit);
    for (const std::string& name : variables) {
      // The search starts at the section's heading, so a variable mentioned earlier in the page,
      // in the help text for instance, does not count.
      EXPECT_NE(page.find("\\fB" + roff(name) + "\\fR", environment), std::string::npos) << name;
    }
    EXPECT_NE(page.find("\\fB~/.tovrel/tovrel.json\\fR", files), std::string::npos);
    for (const char* status : {"0", "1", "130"}) {
      EXPECT_NE(page.find(std::string(".TP\n\\fB") + status + "\\fR\n", exit), std::string::npos) << status;
    }
  }
}

TEST_F(Pages, GroffReadsThemWithoutAWarning) {
  for (const auto& entry : fs::directory_iterator(manDir)) {
    // -ww turns on all of groff's warnings and -z suppresses the formatted output. Warnings go to
    // standard error and need not change the exit status, hence both checks.
    RunResult run = runProgram({"groff", "-man", "-ww", "-z", "-Tutf8", entry.path().string()});
    EXPECT_EQ(run.exitCode, 0) << entry.path();
    EXPECT_EQ(run.err, "") << entry.path();
  }
}

}  // namespace
}  // namespace tovrel::testing
