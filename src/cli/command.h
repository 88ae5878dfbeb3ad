#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

// A small command tree: nested commands with aliases and hidden commands,
// options inherited from ancestors, short forms, argument-count rules, help
// and usage output, near-miss suggestions and a pre-run hook.
namespace tovrel::cli {

enum class FlagKind { Bool, Text, Int, Duration };

struct Flag {
  std::string name;    // long name without dashes
  char shorthand = 0;  // one-letter form, or 0
  FlagKind kind = FlagKind::Bool;
  std::string usage;  // help text
  bool hidden = false;
  // Where the parsed value goes (exactly one, matching kind).
  bool* boolValue = nullptr;
  std::string* textValue = nullptr;
  long long* intValue = nullptr;
  std::chrono::nanoseconds* durationValue = nullptr;
};

Flag boolFlag(std::string name, bool* value, std::string usage, char shorthand = 0);
Flag textFlag(std::string name, std::string* value, std::string usage);
Flag intFlag(std::string name, long long* value, std::string usage);
// The longest time limit a duration option takes.
inline constexpr std::chrono::hours kLongestTimeLimit{1000};

// A time limit such as "90s", "15m" or "1h30m" (core::parseDuration); only
// values above zero and up to kLongestTimeLimit are taken.
Flag durationFlag(std::string name, std::chrono::nanoseconds* value, std::string usage);

// The word help shows after an option that takes a value ("string", "int",
// "duration"),
// or empty for a flag.
std::string_view valueName(const Flag& flag);
// The option's help as help shows it: its text, with "(default N)" after a
// number or duration whose default is not 0.
std::string optionHelp(const Flag& flag);

enum class ArgRule { Any, Exactly, AtMost };

class Command;
using Handler = std::function<core::Status(Command&, const std::vector<std::string>& args)>;
// Runs before the chosen command's handler. An exit status ends the run
// with it instead (the command does not run).
using PreRunHook = std::function<std::optional<int>(Command&)>;

// The error of a command that failed after telling the user why itself
// (usually in one red line). Like every failure it ends the run with exit
// status 1, but the shell adds nothing to what the command printed.
core::Error reportedFailure();
// True for reportedFailure(), also when wrapped.
bool isReportedFailure(const core::Error& err);

class Command {
 public:
  // `use` is the usage line without the path, e.g. "use [alias]"; its first
  // word is the command's name.
  Command(std::string use, std::string shortHelp, std::string longHelp = "");

  Command& add(std::unique_ptr<Command> child);
  Command& addFlag(Flag flag);            // this command only
  Command& addPersistentFlag(Flag flag);  // this command and its descendants

  std::string name() const;
  std::string commandPath() const;
  const std::string& shortHelp() const { return short_; }
  bool runnable() const { return static_cast<bool>(handler); }
  Command* parent() const { return parent_; }
  const std::vector<std::unique_ptr<Command>>& children() const { return children_; }

  // The help text: long help (or short help), a blank line, the usage block.
  std::string helpText() const;
  // The usage block alone.
  std::string usageText() const;

  // What help shows, for tools that document the tree (man pages, shell
  // completion). Call ensureBuiltins() on the root first, as the parser
  // does, so the help command and the --help and --version options exist.
  const std::string& longHelp() const { return long_; }
  // The usage line with the command's path, e.g. "tovrel use [alias] [flags]".
  std::string useLine() const;
  // Visible options of this command (its own and those it passes down).
  std::vector<const Flag*> localFlags() const;
  // Visible options passed down from its ancestors.
  std::vector<const Flag*> inheritedFlags() const;
  // The value the run gave the on/off option `name` (the command's own or
  // one passed down); false when it has no such option.
  bool boolOption(std::string_view name) const;
  // Visible subcommands in help order, the root's help command last.
  std::vector<const Command*> listedChildren() const;
  void ensureBuiltins();

  std::vector<std::string> aliases;
  bool hidden = false;
  ArgRule argRule = ArgRule::Any;
  int argCount = 0;
  Handler handler;
  PreRunHook preRun;    // on the root: runs before any runnable command's handler
  std::string version;  // on the root: enables --version / -v

 private:
  friend class Parser;
  std::string use_;
  std::string short_;
  std::string long_;
  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
  std::vector<Flag> flags_;
  std::vector<Flag> persistentFlags_;
  std::unique_ptr<Command> helpCommand_;
  bool helpRequested_ = false;
  bool versionRequested_ = false;
  bool builtinsAdded_ = false;

  // The first of this command's own options, then of the options passed
  // down to it (nearest ancestor first), that `matches`.
  const Flag* findFlagWhere(const std::function<bool(const Flag&)>& matches) const;
  const Flag* findFlag(std::string_view name) const;
  const Flag* findShorthand(char c) const;
  Command* findChild(std::string_view word) const;
  bool hasVisibleChildren() const;
};

// Runs the tree on the arguments (without the program path) and returns the
// exit status: 0 when the command succeeded (help and version included), 1
// when it failed. Help and version go to `out`; a failure goes to `err` as
// "Error: <text>", the usage block and a blank line, followed once more by the
// error's text, except a reportedFailure(), which adds nothing.
int execute(Command& root, const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// Edit distance between two texts, ignoring letter case (for suggestions).
int levenshtein(std::string_view a, std::string_view b);

}  // namespace tovrel::cli
