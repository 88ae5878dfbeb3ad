/*
 * Runs command lines through a small command tree in memory and checks the exit code, both output
 * streams and what was called. The tree's options write straight into fields of Tree, its
 * recording handlers add a line to ran, and the hook adds to preRuns. These values stay between
 * runs on one Tree, so the table tests build a new one for each case. Several tests find commands
 * by their position in children(), so the order in which Tree adds them matters.
 */
#include "cli/command.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tovrel::cli {
namespace {

// A small tree shaped like the program's: global options on the root, a
// group with an aliased child, commands with argument rules and options.
struct Tree {
  // The options keep pointers to these fields, and the hook and handlers capture this, so a Tree
  // has to stay where it was built.
  std::string site, profile;
  bool yes = false, verbose = false;
  // The starting values of limit and timeout also show up in the help text, as "default 16" and
  // "default 2h".
  long long limit = 16;
  std::chrono::nanoseconds timeout = std::chrono::hours(2);
  std::vector<std::string> ran;      // "<command path> <args...>"
  std::vector<std::string> preRuns;  // command names the hook saw
  // Declared last, so it is destroyed first, while the fields its options point to still exist.
  std::unique_ptr<Command> root;

  Tree() {
    root = std::make_unique<Command>("tool", "Tool short", "Tool long help.");
    root->version = "v1.2.3";
    root->addPersistentFlag(boolFlag("verbose", &verbose, "Verbose output"));
    root->addPersistentFlag(textFlag("profile", &profile, "Profile to use"));
    // Returning nothing lets the run go on to the handler. A number would end the run with that
    // exit status.
    root->preRun = [this](Command& c) -> std::optional<int> {
      preRuns.push_back(c.name());
      return std::nullopt;
    };

    // Positions in children() follow the order of adding: push is 0, deployments 1, workspace 2,
    // the hidden command 3, fail 4 and quietfail 5.
    auto push = std::make_unique<Command>("push", "Push things");
    push->addFlag(textFlag("site", &site, "Target site"));
    push->addFlag(boolFlag("yes", &yes, "Skip prompts", 'y'));
    push->addFlag(durationFlag("timeout", &timeout, "How long to wait"));
    push->handler = record();
    root->add(std::move(push));

    auto deployments = std::make_unique<Command>("deployments", "List deployments");
    deployments->addFlag(intFlag("limit", &limit, "How many"));
    deployments->handler = record();
    root->add(std::move(deployments));

    auto group = std::make_unique<Command>("workspace", "Workspaces", "Workspace long help.");
    auto list = std::make_unique<Command>("list", "List workspaces");
    list->aliases = {"ls"};
    list->handler = record();
    // Only the first word is the command's name; the command line uses "use", without the "[id]".
    auto use = std::make_unique<Command>("use [id]", "Use a workspace");
    use->argRule = ArgRule::Exactly;
    use->argCount = 1;
    use->handler = record();
    group->add(std::move(list));
    group->add(std::move(use));
    root->add(std::move(group));

    auto hiddenCmd = std::make_unique<Command>("__secret [x]", "");
    hiddenCmd->hidden = true;
    hiddenCmd->argRule = ArgRule::AtMost;
    hiddenCmd->argCount = 1;
    hiddenCmd->handler = record();
    root->add(std::move(hiddenCmd));

    auto failing = std::make_unique<Command>("fail", "Always fails");
    failing->handler = [](Command&, const std::vector<std::string>&) -> core::Status {
      return core::fail("something broke");
    };
    root->add(std::move(failing));
    auto quietFail = std::make_unique<Command>("quietfail", "Fails silently");
    quietFail->handler = [](Command&, const std::vector<std::string>&) -> core::Status {
      // The failure is wrapped in another error on purpose: the mark that it was already reported
      // has to be found through the wrapping.
      return std::unexpected(core::Error::wrap("while failing: %w", reportedFailure()));
    };
    root->add(std::move(quietFail));
  }

  // Notes the command's full path, built from real names, so a command called by its alias is
  // recorded as "tool workspace list". Options are not in the line, only positional arguments.
  Handler record() {
    return [this](Command& c, const std::vector<std::string>& args) -> core::Status {
      std::string line = c.commandPath();
      for (const auto& a : args) line += " " + a;
      ran.push_back(line);
      return {};
    };
  }

  struct Outcome {
    int code;
    std::string out, err;
  };
  // Exit code and both streams are caught per call, but option values, ran and preRuns carry over
  // to the next call on the same Tree.
  Outcome run(std::vector<std::string> args) {
    std::ostringstream out, err;
    int code = execute(*root, args, out, err);
    return {code, out.str(), err.str()};
  }
};

TEST(CommandTree, OptionFormsAndPlacement) {
  struct Case {
    std::vector<std::string> args;
    std::string ran, site, profile;
    bool yes, verbose;
  };
  const std::vector<Case> cases = {
      {{"push", "--site=prod"}, "tool push", "prod", "", false, false},
      {{"push", "--site", "prod"}, "tool push", "prod", "", false, false},
      // A text option takes the next word even when it starts with a dash.
      {{"push", "--site", "-v"}, "tool push", "-v", "", false, false},
      {{"push", "--site", "--yes"}, "tool push", "--yes", "", false, false},
      {{"--profile", "work", "push", "-y"}, "tool push", "", "work", true, false},
      {{"push", "extra", "--verbose", "--profile=w"}, "tool push extra", "", "w", false, true},
      {{"--verbose", "push", "--yes=false"}, "tool push", "", "", false, true},
      // "--" ends the options: what follows is positional.
      {{"push", "--", "--site", "x"}, "tool push --site x", "", "", false, false},
      {{"push", "-", "y"}, "tool push - y", "", "", false, false},
      // An option value never names a command.
      {{"--profile", "push", "push"}, "tool push", "", "push", false, false},
  };
  for (const auto& c : cases) {
    Tree t;
    auto r = t.run(c.args);
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(r.code, 0) << r.err;
    // Stops here if the handler did not run exactly once, since the next line reads the first
    // record.
    ASSERT_EQ(t.ran.size(), 1u);
    EXPECT_EQ(t.ran[0], c.ran);
    EXPECT_EQ(t.site, c.site);
    EXPECT_EQ(t.profile, c.profile);
    EXPECT_EQ(t.yes, c.yes);
    EXPECT_EQ(t.verbose, c.verbose);
  }
}

// One Tree serves all the runs, so limit holds the latest value and ran collects the three lines
// in order. "-3" is taken as the option's value although it starts with a dash.
TEST(CommandTree, AliasesAndIntegerOptions) {
  Tree t;
  EXPECT_EQ(t.run({"workspace", "ls"}).code, 0);
  EXPECT_EQ(t.run({"deployments", "--limit", "-3"}).code, 0);
  EXPECT_EQ(t.limit, -3);
  EXPECT_EQ(t.run({"deployments", "--limit=40"}).code, 0);
  EXPECT_EQ(t.limit, 40);
  EXPECT_EQ(t.ran, (std::vector<std::string>{"tool workspace list", "tool deployments", "tool deployments"}));
}

TEST(CommandTree, DurationOptions) {
  using namespace std::chrono_literals;
  const std::vector<std::pair<std::string, std::chrono::nanoseconds>> cases = {
      {"90s", 90s}, {"15m", 15min}, {"1h30m", 90min}, {"1.5h", 90min}, {"250ms", 250ms}};
  for (const auto& [text, expected] : cases) {
    Tree t;
    EXPECT_EQ(t.run({"push", "--timeout", text}).code, 0) << text;
    EXPECT_EQ(t.timeout, expected) << text;
  }
  // Needs a new Tree, because the default shown in the help comes from the starting value of
  // timeout.
  Tree t;
  Command* push = t.root->children().front().get();
  EXPECT_NE(push->helpText().find("--timeout duration   How long to wait (default 2h)\n"), std::string::npos)
      << push->helpText();
}

TEST(CommandTree, OptionErrorsFailWithUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // 9223372036s still fits a signed 64-bit count of nanoseconds, which ends near 9223372036.85 s,
  // so it parses and has to be refused by the upper limit. 1000h1ns is one nanosecond over that
  // limit.
  const std::vector<Case> cases = {
      {{"push", "--bogus"}, "unknown flag: --bogus"},
      {{"push", "-v"}, "unknown shorthand flag: 'v' in -v"},
      {{"push", "--site"}, "flag needs an argument: --site"},
      {{"deployments", "--limit", "ten"}, "invalid argument \"ten\" for \"--limit\" flag: not an integer"},
      {{"deployments", "--limit="}, "invalid argument \"\" for \"--limit\" flag: not an integer"},
      {{"push", "--yes=maybe"}, "invalid argument \"maybe\" for \"--yes\" flag: not a boolean"},
      {{"push", "--timeout", "10"},
       "invalid argument \"10\" for \"--timeout\" flag: not a duration (such as 90s, 15m, 2h)"},
      {{"push", "--timeout=1x"},
       "invalid argument \"1x\" for \"--timeout\" flag: not a duration (such as 90s, 15m, 2h)"},
      {{"push", "--timeout", "0"}, "invalid argument \"0\" for \"--timeout\" flag: must be longer than 0"},
      {{"push", "--timeout", "-5m"}, "invalid argument \"-5m\" for \"--timeout\" flag: must be longer than 0"},
      // Too long for the clock: it would overflow and give up at once.
      {{"push", "--timeout", "9223372036s"},
       "invalid argument \"9223372036s\" for \"--timeout\" flag: must be at most 1000h"},
      {{"push", "--timeout=1000h1ns"}, "invalid argument \"1000h1ns\" for \"--timeout\" flag: must be at most 1000h"},
  };
  for (const auto& c : cases) {
    Tree t;
    auto r = t.run(c.args);
    SCOPED_TRACE(c.message);
    EXPECT_EQ(r.code, 1);
    // Options are checked before anything runs: neither the handler nor the hook is reached.
    EXPECT_TRUE(t.ran.empty());
    EXPECT_TRUE(t.preRuns.empty());
    EXPECT_EQ(r.out, "");
    Command* cmd = nullptr;
    // Finds the command whose usage is expected, so each row has to begin with the name of a
    // command directly under the root.
    for (const auto& child : t.root->children()) {
      if (child->name() == c.args[0]) cmd = child.get();
    }
    ASSERT_NE(cmd, nullptr);
    // The message appears twice: after "Error: " ahead of the usage text, and once more alone as
    // the last line.
    EXPECT_EQ(r.err, "Error: " + c.message + "\n" + cmd->usageText() + "\n" + c.message + "\n");
  }
}

TEST(CommandTree, ArgumentRules) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string firstLine;
  };
  const std::vector<Case> cases = {
      {{"workspace", "use"}, 1, "Error: accepts 1 arg(s), received 0"},
      {{"workspace", "use", "a", "b"}, 1, "Error: accepts 1 arg(s), received 2"},
      {{"workspace", "use", "a"}, 0, ""},
      {{"__secret", "a", "b"}, 1, "Error: accepts at most 1 arg(s), received 2"},
      {{"__secret"}, 0, ""},
  };
  for (const auto& c : cases) {
    Tree t;
    auto r = t.run(c.args);
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(r.code, c.code);
    // With empty error output find returns npos, and substr gives the empty string that the
    // successful rows expect.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.firstLine);
    // The rule is checked before the pre-run hook.
    EXPECT_EQ(t.preRuns.size(), c.code == 0 ? 1u : 0u);
  }
}

TEST(CommandTree, UnknownCommandsSuggestNearMisses) {
  Tree t;
  auto r = t.run({"deploy"});
  EXPECT_EQ(r.code, 1);
  // "deploy" is five edits from "deployments", too many for a typo, so this suggestion comes from
  // the shared beginning. The message itself ends in a line break, hence the blank line before
  // "Run".
  const std::string message = "unknown command \"deploy\" for \"tool\"\n\nDid you mean this?\n\tdeployments\n";
  EXPECT_EQ(r.err, "Error: " + message + "\nRun 'tool --help' for usage.\n" + message + "\n");

  auto far = t.run({"zzz", "--verbose"});
  EXPECT_EQ(far.err,
            "Error: unknown command \"zzz\" for \"tool\"\nRun 'tool --help' for usage.\n"
            "unknown command \"zzz\" for \"tool\"\n");
  // Hidden commands are never suggested; small typos are.
  auto typo = t.run({"psuh"});
  EXPECT_NE(typo.err.find("\tpush\n"), std::string::npos);
  // One edit away from the hidden command's name, which would be close enough for a visible one.
  EXPECT_EQ(t.run({"__secre"}).err.find("Did you mean"), std::string::npos);
  auto nested = t.run({"workspace", "lst"});
  EXPECT_EQ(nested.code, 1);
  EXPECT_NE(nested.err.find("unknown command \"lst\" for \"tool workspace\"\n\nDid you mean this?\n\tlist\n"),
            std::string::npos);
  // At most two edits, however the lengths differ; a word of a megabyte
  // (once seconds of comparing) gets no suggestion.
  EXPECT_NE(t.run({"PUSHxx"}).err.find("\tpush\n"), std::string::npos);
  // Three edits from "push", one too many. PUSHxx above needs only two, because case does not
  // count.
  EXPECT_EQ(t.run({"pushxxx"}).err.find("Did you mean"), std::string::npos);
  auto huge = t.run({std::string(1 << 20, 'p')});
  EXPECT_EQ(huge.code, 1);
  EXPECT_TRUE(huge.err.starts_with("Error: unknown command \"ppp")) << huge.err.substr(0, 40);
  EXPECT_EQ(huge.err.find("Did you mean"), std::string::npos);
  EXPECT_TRUE(t.ran.empty());
}

TEST(CommandTree, HelpAndVersionSkipThePreRunHook) {
  Tree t;
  // No words at all is not an error: the root prints its help and exits with 0. A group called
  // without a child, such as workspace below, prints its help too.
  auto bare = t.run({});
  EXPECT_EQ(bare.code, 0);
  EXPECT_EQ(bare.out, t.root->helpText());
  EXPECT_EQ(t.run({"--help"}).out, t.root->helpText());
  EXPECT_EQ(t.run({"-h"}).out, t.root->helpText());
  EXPECT_EQ(t.run({"workspace"}).out.substr(0, 22), "Workspace long help.\n\n");
  EXPECT_EQ(t.run({"-v"}).out, "tool version v1.2.3\n");
  EXPECT_EQ(t.run({"push", "--version"}).code, 1);  // only the root has --version
  // The help option wins over the rest of the line: push does not run, although its options are
  // valid.
  auto pushHelp = t.run({"push", "-h", "--site", "x"});
  EXPECT_EQ(pushHelp.code, 0);
  EXPECT_EQ(pushHelp.out.substr(0, 13), "Push things\n\n");
  EXPECT_TRUE(t.preRuns.empty());
  EXPECT_TRUE(t.ran.empty());

  // The help command is an ordinary command: it runs the hook.
  auto viaHelp = t.run({"help", "workspace", "use"});
  EXPECT_EQ(viaHelp.code, 0);
  // This is workspace's second child, "use". It has no long help, so its short text stands at the
  // top instead.
  EXPECT_EQ(viaHelp.out, "Use a workspace\n\n" + t.root->children()[2]->children()[1]->usageText());
  EXPECT_EQ(t.preRuns, (std::vector<std::string>{"help"}));
}

// A hook that ends the run (an update restarted the program) decides the
// exit status, and the command's handler never runs.
TEST(CommandTree, AHookThatEndsTheRunKeepsTheCommandFromRunning) {
  // Status 0 is tried as well as 1, because a hook that returns 0 also ends the run; only an empty
  // result means go on.
  for (int status : {0, 1}) {
    Tree t;
    t.root->preRun = [status](Command&) -> std::optional<int> { return status; };
    auto r = t.run({"push", "--site", "x"});
    EXPECT_EQ(r.code, status);
    EXPECT_TRUE(t.ran.empty());
    EXPECT_EQ(r.out, "");
  }
}

TEST(CommandTree, UsageBlockLayout) {
  Tree t;
  t.run({"--help"});  // builds the help command and the help options
  // Commands stand in the order they were added, with help last and the hidden one absent, while
  // options are sorted by long name. Each column is as wide as its longest entry, here
  // "deployments".
  const std::string expected =
      "Usage:\n"
      "  tool [command]\n"
      "\n"
      "Available Commands:\n"
      "  push        Push things\n"
      "  deployments List deployments\n"
      "  workspace   Workspaces\n"
      "  fail        Always fails\n"
      "  quietfail   Fails silently\n"
      "  help        Help about any command\n"
      "\n"
      "Flags:\n"
      "  -h, --help             help for tool\n"
      "      --profile string   Profile to use\n"
      "      --verbose          Verbose output\n"
      "  -v, --version          version for tool\n"
      "\n"
      "Use \"tool [command] --help\" for more information about a command.\n";
  EXPECT_EQ(t.root->usageText(), expected);

  // For a command below the root, the root's persistent options move to a block of their own, and
  // "Flags" holds only the command's own.
  const Command& list = *t.root->children()[2]->children()[0];
  EXPECT_EQ(list.usageText(),
            "Usage:\n"
            "  tool workspace list [flags]\n"
            "\n"
            "Aliases:\n"
            "  list, ls\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for list\n"
            "\n"
            "Global Flags:\n"
            "      --profile string   Profile to use\n"
            "      --verbose          Verbose output\n");
  const Command& deployments = *t.root->children()[1];
  EXPECT_NE(deployments.usageText().find("      --limit int   How many (default 16)\n"), std::string::npos);
}

TEST(CommandTree, HandlerFailures) {
  Tree t;
  auto r = t.run({"fail"});
  EXPECT_EQ(r.code, 1);
  // Position 4, because the hidden command is counted in children() even though the usage text
  // leaves it out.
  const Command& failing = *t.root->children()[4];
  EXPECT_EQ(r.err, "Error: something broke\n" + failing.usageText() + "\nsomething broke\n");
  // The hook has run by the time a handler fails, unlike with a wrong option or argument count.
  EXPECT_EQ(t.preRuns, (std::vector<std::string>{"fail"}));

  auto quiet = t.run({"quietfail"});
  EXPECT_EQ(quiet.code, 1);
  EXPECT_EQ(quiet.out, "");
  // A failure marked as already reported still gives exit code 1 but prints nothing, neither
  // message nor usage.
  EXPECT_EQ(quiet.err, "");
}

TEST(CommandTree, Levenshtein) {
  // Five letters, "ments", have to be added. Swapping two neighbouring letters, as in psuh below,
  // counts as two edits, and upper and lower case count as equal.
  EXPECT_EQ(levenshtein("deploy", "deployments"), 5);
  EXPECT_EQ(levenshtein("PUSH", "push"), 0);
  EXPECT_EQ(levenshtein("psuh", "push"), 2);
  EXPECT_EQ(levenshtein("", "abc"), 3);
}

}  // namespace
}  // namespace tovrel::cli
