/*
 * Generates the bash script in three parts: a table of words per command path, the shared child
 * lookup, and a fixed walk that uses both. The two lookup functions return their results by
 * assigning variables that _tovrel declares local, which works through bash's dynamic scoping, so
 * the names in the generated text and in kWalk have to match.
 */
#include "core/text.h"
#include "docgen/completion.h"

namespace tovrel::docgen {

namespace {

// Sets the three lists of one command path; an unknown path has none.
std::string commandTable(const CommandDoc& root) {
  std::string out =
      "# The subcommands (with aliases), options and options taking a value of\n"
      "# the command path $1 (\"\" for the program itself).\n"
      "__tovrel_command() {\n"
      "  case $1 in\n";
  for (const CommandDoc* command : flatten(root)) {
    out += "    " + shellQuote(command->path()) + ")\n";
    // Each list is one string with single spaces between words, because the walk searches it for "
    // word " and compgen -W splits it again. A word containing a space would break into two
    // candidates.
    out += "      __tovrel_subcommands=" + shellQuote(core::join(wordsOf(subcommandCandidates(*command, root)), " ")) +
           "\n";
    out += "      __tovrel_options=" + shellQuote(core::join(wordsOf(optionCandidates(*command)), " ")) + "\n";
    out += "      __tovrel_value_options=" + shellQuote(core::join(valueOptionWords(*command), " ")) + " ;;\n";
  }
  out +=
      "    *) __tovrel_subcommands='' __tovrel_options='' __tovrel_value_options='' ;;\n"
      "  esac\n"
      "}\n\n";
  return out;
}

// The table is loaded before each word is judged and once more after the loop, since the last word
// may have changed the path. With --out taking a value, "--out=d" arrives as --out, = and d: skip
// becomes 2, drops to 1 at the =, and is still above 0 at the cursor, so nothing is offered.
constexpr const char* kWalk = R"(_tovrel() {
  local cur=${COMP_WORDS[COMP_CWORD]} path='' word i skip=0
  local __tovrel_path __tovrel_subcommands __tovrel_options __tovrel_value_options
  COMPREPLY=()
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if ((skip > 0)); then
      ((skip--))
      continue
    fi
    __tovrel_command "$path"
    if [[ $word == -* ]]; then
      # An option's value is the next word, or the two after it when bash
      # split "--option=value" at the "=".
      if [[ " $__tovrel_value_options " == *" $word "* ]]; then
        skip=1
        [[ ${COMP_WORDS[i + 1]} == = ]] && skip=2
      fi
      continue
    fi
    if [[ -n $__tovrel_subcommands ]]; then
      __tovrel_child "$path" "$word" || return 0
      path=$__tovrel_path
    fi
  done
  # The word at the cursor is an option's value: nothing to offer.
  ((skip > 0)) && return 0
  [[ $cur == = || ${COMP_WORDS[COMP_CWORD - 1]} == = ]] && return 0
  __tovrel_command "$path"
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$__tovrel_options" -- "$cur"))
  else
    COMPREPLY=($(compgen -W "$__tovrel_subcommands" -- "$cur"))
  fi
}

complete -F _tovrel tovrel
)";

}  // namespace

std::string bashCompletion(const CommandDoc& root) {
  return "# bash completion for tovrel\n"
         "# Written by tovrel-docgen from the program's command tree.\n\n" +
         commandTable(root) + shellChildFunction(root) + kWalk;
}

}  // namespace tovrel::docgen
