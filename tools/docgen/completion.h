#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "docgen/model.h"

// Shell completion scripts for bash, zsh and fish. Each script carries the
// tree as data and walks the words before the cursor the same way: options
// are passed over (with the value of one that takes a value), a word names
// a subcommand where the command has subcommands and is a positional
// argument where it has none, and an unknown subcommand ends completion.
// At the cursor, a word starting with "-" completes to the options of the
// command reached, any other word to its subcommands and their aliases.
namespace tovrel::docgen {

std::string bashCompletion(const CommandDoc& root);
std::string zshCompletion(const CommandDoc& root);
std::string fishCompletion(const CommandDoc& root);

// ---- What the three scripts share ----

// A word completion offers, with the help shown beside it where the shell
// shows help.
struct Candidate {
  std::string word;
  std::string help;
};

// The subcommands of `command` and their aliases. The parser's help command
// takes the root's commands as its topics.
std::vector<Candidate> subcommandCandidates(const CommandDoc& command, const CommandDoc& root);

// The long and short forms of every option `command` accepts.
std::vector<Candidate> optionCandidates(const CommandDoc& command);

// The forms of the options of `command` that take a value (the next word).
std::vector<std::string> valueOptionWords(const CommandDoc& command);

// One move of the walk: the word `word` after the command path `from` leads
// to the command path `to`.
struct Step {
  std::string from;
  std::string word;
  std::string to;
};
std::vector<Step> completionSteps(const CommandDoc& root);

// The bash and zsh function __tovrel_child: sets __tovrel_path to the
// command path that the word $2 after the path $1 leads to, and fails when
// $2 names no subcommand there.
std::string shellChildFunction(const CommandDoc& root);

// `text` in POSIX shell single quotes.
std::string shellQuote(std::string_view text);

std::vector<std::string> wordsOf(const std::vector<Candidate>& candidates);

}  // namespace tovrel::docgen
