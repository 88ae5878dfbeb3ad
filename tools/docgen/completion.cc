/*
 * Flattens the command tree into the data the completion scripts are written from: the words a
 * command offers, the options whose value is the next word, and the moves from one command path to
 * another. The help command has its own case in both the candidates and the steps, and the two
 * must agree, or a script would offer a topic that its own walk then rejects.
 */
#include "docgen/completion.h"

namespace tovrel::docgen {

namespace {

// The parser's own help command, which takes command names as its words.
bool isHelpCommand(const CommandDoc& command) {
  // Two words place the command directly below the program, so a deeper command named help, or one
  // with subcommands of its own, is treated like any other.
  return command.words.size() == 2 && command.words.back() == "help" && command.subcommands.empty();
}

}  // namespace

std::vector<Candidate> subcommandCandidates(const CommandDoc& command, const CommandDoc& root) {
  // The root is not itself a two-word help command, so this recursion goes one level deep.
  if (isHelpCommand(command)) return subcommandCandidates(root, root);
  std::vector<Candidate> out;
  for (const CommandDoc& sub : command.subcommands) {
    out.push_back({sub.words.back(), sub.shortHelp});
    for (const std::string& alias : sub.aliases) out.push_back({alias, sub.shortHelp});
  }
  return out;
}

std::vector<Candidate> optionCandidates(const CommandDoc& command) {
  std::vector<Candidate> out;
  for (const Option& option : command.allOptions()) {
    out.push_back({option.longForm(), option.help});
    if (option.shorthand != 0) out.push_back({option.shortForm(), option.help});
  }
  return out;
}

std::vector<std::string> valueOptionWords(const CommandDoc& command) {
  std::vector<std::string> out;
  for (const Option& option : command.allOptions()) {
    if (!option.takesValue()) continue;
    out.push_back(option.longForm());
    if (option.shorthand != 0) out.push_back(option.shortForm());
  }
  return out;
}

std::vector<Step> completionSteps(const CommandDoc& root) {
  std::vector<Step> out;
  for (const CommandDoc* command : flatten(root)) {
    if (isHelpCommand(*command)) {
      // The path stays "help" after a topic, so a further word is again looked up among the root's
      // commands.
      for (const Candidate& topic : subcommandCandidates(root, root)) out.push_back({"help", topic.word, "help"});
      continue;
    }
    for (const CommandDoc& sub : command->subcommands) {
      out.push_back({command->path(), sub.words.back(), sub.path()});
      // An alias leads to the path of the real command, so the tables keyed by path need no
      // entries for aliases.
      for (const std::string& alias : sub.aliases) out.push_back({command->path(), alias, sub.path()});
    }
  }
  return out;
}

std::string shellChildFunction(const CommandDoc& root) {
  std::string out =
      "# Sets __tovrel_path to the command path that the word $2 after the path $1\n"
      "# leads to; fails when $2 names no subcommand there.\n"
      "__tovrel_child() {\n"
      "  case \"$1:$2\" in\n";
  for (const Step& step : completionSteps(root)) {
    // For the root the path is empty, so the word push gives the pattern ':push'. Quoting makes
    // the shell match the pattern literally.
    out += "    " + shellQuote(step.from + ":" + step.word) + ") __tovrel_path=" + shellQuote(step.to) + " ;;\n";
  }
  // Without this branch an unmatched case would return 0 and leave __tovrel_path at its previous
  // value.
  out +=
      "    *) return 1 ;;\n"
      "  esac\n"
      "}\n\n";
  return out;
}

std::string shellQuote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the string is closed, an escaped quote
      // added and the string reopened: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::vector<std::string> wordsOf(const std::vector<Candidate>& candidates) {
  std::vector<std::string> out;
  for (const Candidate& c : candidates) out.push_back(c.word);
  return out;
}

}  // namespace tovrel::docgen
