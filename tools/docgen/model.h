#pragma once

#include <string>
#include <vector>

namespace tovrel::cli {
class Command;
}

// What the man pages and completion scripts say about the program: the
// visible part of its command tree, read from the very objects the parser
// runs, so the documentation cannot drift from the program.
namespace tovrel::docgen {

struct Option {
  std::string name;       // long name, without dashes
  char shorthand = 0;     // one-letter form, or 0
  std::string valueName;  // "string", "int"; empty for a flag
  std::string help;

  bool takesValue() const { return !valueName.empty(); }
  std::string longForm() const { return "--" + name; }
  std::string shortForm() const { return shorthand != 0 ? std::string("-") + shorthand : ""; }
};

struct CommandDoc {
  std::vector<std::string> words;  // the program name, then the command's path
  std::vector<std::string> aliases;
  std::vector<std::string> synopsis;  // usage lines, program name first
  std::string shortHelp;
  std::string description;              // the long help, else the short help
  std::vector<Option> options;          // its own, sorted by name
  std::vector<Option> globalOptions;    // passed down from its ancestors, sorted by name
  std::vector<CommandDoc> subcommands;  // in help order

  bool isRoot() const { return words.size() == 1; }
  // The words after the program name ("workspace use"; empty for the root).
  std::string path() const;
  // The whole command line prefix ("tovrel workspace use").
  std::string fullName() const;
  // The man page's name ("tovrel-workspace-use").
  std::string pageName() const;
  // Its own options and those passed down, as accepted on its command line.
  std::vector<Option> allOptions() const;
};

// The visible tree under `root`: hidden commands and options are left out.
// Adds the parser's own help command and --help/--version options first, as
// the parser does before it runs.
CommandDoc describe(cli::Command& root);

// Every command of the tree, the root first, then depth first in help order.
std::vector<const CommandDoc*> flatten(const CommandDoc& root);

}  // namespace tovrel::docgen
