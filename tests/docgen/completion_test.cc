// The generated completion scripts, run in the shells themselves: bash
// driven through COMP_WORDS and COMP_CWORD, fish through `complete -C`, and
// zsh's walk with the completion system's _describe stood in for.
#include "docgen/completion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "live_tree.h"
#include "support/scratch.h"

namespace tovrel::testing {
namespace {

using Words = std::vector<std::string>;

const std::string kEnd = "<end of offers>";

// The lines a shell printed, cut into one list per case at kEnd.
std::vector<Words> offersPerCase(const std::string& output) {
  std::vector<Words> all(1);
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    start = end + 1;
    if (line == kEnd) {
      all.push_back({});
    } else if (!line.empty()) {
      all.back().push_back(line.substr(0, line.find('\t')));  // fish adds the help after a tab
    }
  }
  all.pop_back();
  for (Words& offers : all) std::sort(offers.begin(), offers.end());
  return all;
}

// Each case is the command line's words, the last one the word at the
// cursor (empty after a blank).
std::vector<Words> bashOffers(const std::vector<Words>& lines) {
  std::string script = "source " + docgen::shellQuote((docsDir() / "completions/tovrel.bash").string()) + "\n" +
                       "fn=$(complete -p tovrel | sed -n 's/.*-F \\([^ ]*\\).*/\\1/p')\n";
  for (const Words& words : lines) {
    std::string array;
    for (const std::string& w : words) array += docgen::shellQuote(w) + " ";
    script += "COMP_WORDS=(" + array + "); COMP_CWORD=" + std::to_string(words.size() - 1) +
              "; COMP_LINE=\"${COMP_WORDS[*]}\"; COMP_POINT=${#COMP_LINE}; COMPREPLY=()\n" +
              "\"$fn\" tovrel \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\"\n" +
              "printf '%s\\n' \"${COMPREPLY[@]}\" " + docgen::shellQuote(kEnd) + "\n";
  }
  RunResult run = runProgram({"bash", "--norc", "--noprofile", "-c", script});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  return offersPerCase(run.out);
}

std::string commandLine(const Words& words) {
  std::string line;
  for (std::size_t i = 0; i < words.size(); ++i) line += (i > 0 ? " " : "") + words[i];
  return line;
}

std::vector<Words> fishOffers(const std::vector<Words>& lines) {
  std::string script = "source " + docgen::shellQuote((docsDir() / "completions/tovrel.fish").string()) + "\n";
  for (const Words& words : lines) {
    script += "complete -C " + docgen::shellQuote(commandLine(words)) + "\necho " + docgen::shellQuote(kEnd) + "\n";
  }
  RunResult run = runProgram({"fish", "--no-config", "-c", script});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  return offersPerCase(run.out);
}

// zsh's completion system needs a terminal; its _describe, which filters by
// the prefix and shows the candidates, is stood in for by one that prints
// them all, so this shows the lists the script hands over.
std::vector<Words> zshCandidates(const std::vector<Words>& lines) {
  std::string script =
      "compdef() { :; }\n"
      "_describe() { local list=${@[-1]}; print -rl -- ${${(P)list}%%:*} }\n"
      "source " +
      docgen::shellQuote((docsDir() / "completions/_tovrel").string()) + "\n";
  for (const Words& words : lines) {
    std::string array;
    for (const std::string& w : words) array += docgen::shellQuote(w) + " ";
    script += "words=(" + array + "); CURRENT=" + std::to_string(words.size()) +
              "; PREFIX=" + docgen::shellQuote(words.back()) + "\n_tovrel\nprint -r -- " + docgen::shellQuote(kEnd) +
              "\n";
  }
  RunResult run = runProgram({"zsh", "-f", "-c", script});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  return offersPerCase(run.out);
}

// For every visible command: after it, its subcommands and their aliases;
// after it and "-", every option it accepts.
struct EveryCommand {
  std::vector<Words> lines;
  std::vector<Words> expected;
  std::vector<std::string> names;
};
EveryCommand everyCommand() {
  EveryCommand all;
  LiveTree tree;
  for (const VisibleCommand& c : tree.commands()) {
    Words words = {"tovrel"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    Words atBlank = words, atDash = words;
    atBlank.push_back("");
    atDash.push_back("-");
    all.lines.push_back(atBlank);
    all.expected.push_back(c.subcommandWords);
    all.names.push_back(commandLine(atBlank));
    all.lines.push_back(atDash);
    all.expected.push_back(c.optionWords);
    all.names.push_back(commandLine(atDash));
  }
  return all;
}

void expectOffers(const std::vector<Words>& got, const EveryCommand& want) {
  ASSERT_EQ(got.size(), want.expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], want.expected[i]) << want.names[i];
}

TEST(Completion, BashOffersEveryCommandAndOption) {
  EveryCommand all = everyCommand();
  expectOffers(bashOffers(all.lines), all);
}

TEST(Completion, FishOffersEveryCommandAndOption) {
  EveryCommand all = everyCommand();
  expectOffers(fishOffers(all.lines), all);
}

TEST(Completion, ZshHandsOverEveryCommandAndOption) {
  RunResult syntax = runProgram({"zsh", "-n", (docsDir() / "completions/_tovrel").string()});
  EXPECT_EQ(syntax.exitCode, 0) << syntax.err;
  EveryCommand all = everyCommand();
  // "-" is the prefix that makes zsh offer options; without a prefix, the
  // subcommands.
  expectOffers(zshCandidates(all.lines), all);
}

// Words at the cursor after options, their values and aliases.
struct Case {
  Words line;
  Words offers;
};
const std::vector<Case> kBashCases = {
    {{"tovrel", "pu"}, {"push"}},
    {{"tovrel", "push", "--s"}, {"--save-branch", "--site"}},
    {{"tovrel", "w"}, {"whoami", "workspace"}},
    {{"tovrel", "workspace", "l"}, {"list", "ls"}},
    {{"tovrel", "link", "list", "--"}, {"--help", "--json", "--profile", "--quiet", "--verbose", "--workspace"}},
    {{"tovrel", "logs", "-"},
     {"--follow", "--help", "--profile", "--quiet", "--site", "--timeout", "--verbose", "--workspace", "-f", "-h"}},
    // An option's value is passed over, written apart or joined with "=".
    {{"tovrel", "--profile", "work", "pu"}, {"push"}},
    {{"tovrel", "--profile", "=", "work", "pu"}, {"push"}},
    {{"tovrel", "push", "--site", "prod", "--b"}, {"--branch"}},
    {{"tovrel", "push", "--verbose", "--d"}, {"--dry-run"}},
    // Nothing is offered for a value, or after a word that names no command.
    {{"tovrel", "push", "--site", ""}, {}},
    {{"tovrel", "push", "--site", "=", ""}, {}},
    {{"tovrel", "deploy", ""}, {}},
    {{"tovrel", "workspace", "nope", ""}, {}},
    // A positional argument keeps the command's options.
    {{"tovrel", "use", "prod", "--q"}, {"--quiet"}},
    // help takes command names.
    {{"tovrel", "help", "p"}, {"profiles", "push"}},
    // Hidden commands and options are never offered.
    {{"tovrel", "__"}, {}},
    {{"tovrel", "--api"}, {}},
    {{"tovrel", "-"}, {"--help", "--profile", "--quiet", "--verbose", "--version", "--workspace", "-h", "-v"}},
    {{"tovrel", "push", "-"},
     {"--branch", "--dry-run", "--force", "--help", "--json", "--no-wait", "--profile", "--quiet", "--save-branch",
      "--site", "--timeout", "--verbose", "--workspace", "--yes", "-h", "-y"}},
};

TEST(Completion, BashAtTheCursor) {
  std::vector<Words> lines;
  for (const Case& c : kBashCases) lines.push_back(c.line);
  std::vector<Words> got = bashOffers(lines);
  ASSERT_EQ(got.size(), kBashCases.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    Words want = kBashCases[i].offers;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got[i], want) << commandLine(kBashCases[i].line);
  }
}

TEST(Completion, FishAndZshAtTheCursor) {
  // The same walk in the other two shells; fish and zsh take
  // "--option=value" as one word.
  const std::vector<Case> cases = {
      {{"tovrel", "pu"}, {"push"}},
      {{"tovrel", "push", "--s"}, {"--save-branch", "--site"}},
      {{"tovrel", "--profile", "work", "pu"}, {"push"}},
      {{"tovrel", "--profile=work", "pu"}, {"push"}},
      {{"tovrel", "push", "--site", ""}, {}},
      {{"tovrel", "deploy", ""}, {}},
      {{"tovrel", "workspace", "nope", ""}, {}},
      {{"tovrel", "__"}, {}},
  };
  std::vector<Words> lines;
  for (const Case& c : cases) lines.push_back(c.line);
  std::vector<Words> fish = fishOffers(lines);
  std::vector<Words> zsh = zshCandidates(lines);
  ASSERT_EQ(fish.size(), cases.size());
  ASSERT_EQ(zsh.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Words want = cases[i].offers;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(fish[i], want) << "fish: " << commandLine(cases[i].line);
    // zsh's own matcher filters by the prefix; what the script hands over
    // must include every wanted word and be the right command's list.
    for (const std::string& w : want) {
      EXPECT_TRUE(std::find(zsh[i].begin(), zsh[i].end(), w) != zsh[i].end())
          << "zsh: " << commandLine(cases[i].line) << " lacks " << w;
    }
    // Where the walk ends, nothing is handed over at all.
    if (want.empty() && cases[i].line.back().empty()) {
      EXPECT_EQ(zsh[i], Words{}) << "zsh: " << commandLine(cases[i].line);
    }
  }
}

}  // namespace
}  // namespace tovrel::testing
