/*
 * Generates the zsh script from a table of arrays per command path, the shared child lookup and a
 * fixed walk. Arrays are used so that each candidate can carry its help text, spaces included, to
 * _describe. As in any completion file found through fpath, the #compdef tag has to be the first
 * line of the output.
 */
#include "docgen/completion.h"

namespace tovrel::docgen {

namespace {

// _describe reads "word:help"; a colon in the word itself is escaped.
std::string described(const Candidate& candidate) {
  std::string word;
  for (char c : candidate.word) {
    // The word a:b with the help text x becomes a\:b:x. Colons in the help need no escape, since
    // the first unescaped one ends the word.
    if (c == ':') word += '\\';
    word += c;
  }
  return shellQuote(word + ":" + candidate.help);
}

// Items must already be quoted for the shell. Newlines separate elements inside the parentheses,
// and no items give the empty array ().
std::string array(const std::vector<std::string>& items) {
  std::string out = "(";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += "\n        ";
    out += items[i];
  }
  return out + ")";
}

std::string commandTable(const CommandDoc& root) {
  std::string out =
      "# The subcommands (with aliases), options and options taking a value of\n"
      "# the command path $1 (\"\" for the program itself).\n"
      "__tovrel_command() {\n"
      "  case $1 in\n";
  for (const CommandDoc* command : flatten(root)) {
    std::vector<std::string> subcommands, options, values;
    for (const Candidate& c : subcommandCandidates(*command, root)) subcommands.push_back(described(c));
    for (const Candidate& c : optionCandidates(*command)) options.push_back(described(c));
    // These stay bare words without help, because the walk looks for an element equal to the word
    // typed.
    for (const std::string& word : valueOptionWords(*command)) values.push_back(shellQuote(word));
    out += "    " + shellQuote(command->path()) + ")\n";
    out += "      __tovrel_subcommands=" + array(subcommands) + "\n";
    out += "      __tovrel_options=" + array(options) + "\n";
    out += "      __tovrel_value_options=" + array(values) + " ;;\n";
  }
  out +=
      "    *) __tovrel_subcommands=() __tovrel_options=() __tovrel_value_options=() ;;\n"
      "  esac\n"
      "}\n\n";
  return out;
}

// The variable is cmdpath because zsh ties path to PATH. Arrays count from 1 and words[1] is the
// program, so the walk starts at 2. The (Ie) subscript gives the index of an exact match, or 0
// when there is none. When zsh autoloads the file, its body runs as _tovrel for the first
// completion and must pass the call on to the function just defined; when the file is sourced,
// compdef registers it instead.
constexpr const char* kWalk = R"(_tovrel() {
  local cmdpath='' word __tovrel_path
  local -i i skip=0
  local -a __tovrel_subcommands __tovrel_options __tovrel_value_options
  for ((i = 2; i < CURRENT; i++)); do
    word=${words[i]}
    if ((skip > 0)); then
      ((skip--))
      continue
    fi
    __tovrel_command "$cmdpath"
    if [[ $word == -* ]]; then
      if [[ $word != *=* ]] && ((${__tovrel_value_options[(Ie)$word]})); then
        skip=1
      fi
      continue
    fi
    if ((${#__tovrel_subcommands} > 0)); then
      __tovrel_child "$cmdpath" "$word" || return 1
      cmdpath=$__tovrel_path
    fi
  done
  # The word at the cursor is an option's value: nothing to offer.
  ((skip > 0)) && return 1
  __tovrel_command "$cmdpath"
  if [[ $PREFIX == -* ]]; then
    _describe -t options 'option' __tovrel_options
  else
    _describe -t commands 'command' __tovrel_subcommands
  fi
}

if [[ $funcstack[1] == _tovrel ]]; then
  _tovrel "$@"
else
  compdef _tovrel tovrel
fi
)";

}  // namespace

std::string zshCompletion(const CommandDoc& root) {
  return "#compdef tovrel\n"
         "# zsh completion for tovrel\n"
         "# Written by tovrel-docgen from the program's command tree.\n\n" +
         commandTable(root) + shellChildFunction(root) + kWalk;
}

}  // namespace tovrel::docgen
