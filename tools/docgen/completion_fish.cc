/*
 * Generates the fish script: lookup functions built from the tree, a fixed walk, and one complete
 * line per candidate or option. The functions hand back results by printing them and signal
 * failure by their status, as the walk reads them through command substitutions. Each complete
 * line is guarded by __tovrel_at, which redoes the walk and compares the path reached with the
 * line's own.
 */
#include "docgen/completion.h"

namespace tovrel::docgen {

namespace {

// `text` in fish single quotes, where only \\ and \' are escapes.
std::string fishQuote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    // The backslash has to be escaped as well as the quote, or a text ending in a backslash would
    // swallow the closing quote.
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

std::string quotedList(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& word : words) {
    // The space comes before each word, so callers append the list directly to a command name:
    // case followed by 'a' 'b'.
    out += ' ';
    out += fishQuote(word);
  }
  return out;
}

std::string commandTables(const CommandDoc& root) {
  std::string out =
      "# The options taking a value of the command path $argv[1].\n"
      "function __tovrel_value_options\n"
      "    switch $argv[1]\n";
  for (const CommandDoc* command : flatten(root)) {
    std::vector<std::string> values = valueOptionWords(*command);
    // A path without such options gets no case. The function then prints nothing, and contains in
    // the walk finds no match.
    if (values.empty()) continue;
    out += "        case " + fishQuote(command->path()) + "\n";
    // One word per line, because fish splits the output of a command substitution at newlines into
    // list elements.
    out += "            printf '%s\\n'" + quotedList(values) + "\n";
  }
  out +=
      "    end\n"
      "end\n\n"
      "# Whether the command path $argv[1] has subcommands.\n"
      "function __tovrel_has_subcommands\n"
      "    switch $argv[1]\n";
  std::vector<std::string> groups;
  for (const CommandDoc* command : flatten(root)) {
    // This asks for candidates rather than reading command->subcommands, so the help command
    // counts as having subcommands and its topics are walked.
    if (!subcommandCandidates(*command, root).empty()) groups.push_back(command->path());
  }
  out += "        case" + quotedList(groups) + "\n";
  out +=
      "            return 0\n"
      "    end\n"
      "    return 1\n"
      "end\n\n"
      "# The command path that the word $argv[2] after the path $argv[1] leads\n"
      "# to; fails when it names no subcommand there.\n"
      "function __tovrel_child\n"
      "    switch \"$argv[1]:$argv[2]\"\n";
  for (const Step& step : completionSteps(root)) {
    out += "        case " + fishQuote(step.from + ":" + step.word) + "\n";
    out += "            echo " + fishQuote(step.to) + "\n";
  }
  // fish runs the first matching case, so the catch-all has to come last.
  out +=
      "        case '*'\n"
      "            return 1\n"
      "    end\n"
      "end\n\n";
  return out;
}

// commandline -opc gives the words before the cursor without the one being typed, and the program
// name is then dropped. An option written --out=dir is a single word here, so only the form
// without = sets skip. If skip is still 1 at the end, the cursor is at the value and the function
// fails, which makes every __tovrel_at condition false.
constexpr const char* kWalk = R"(# The command path that the words before the cursor reach; fails when one
# names no subcommand or the cursor is at an option's value.
function __tovrel_path
    set -l words (commandline -opc)
    set -e words[1]
    set -l cmdpath ''
    set -l skip 0
    for word in $words
        if test $skip -gt 0
            set skip (math $skip - 1)
            continue
        end
        if string match -q -- '-*' $word
            if not string match -q -- '*=*' $word
                and contains -- $word (__tovrel_value_options $cmdpath)
                set skip 1
            end
            continue
        end
        if __tovrel_has_subcommands $cmdpath
            set cmdpath (__tovrel_child $cmdpath $word); or return 1
        end
    end
    test $skip -eq 0; or return 1
    echo $cmdpath
end

function __tovrel_at
    set -l reached (__tovrel_path); or return 1
    test "$reached" = "$argv[1]"
end

complete -c tovrel -f
)";

std::string completeLines(const CommandDoc& root) {
  std::string out;
  for (const CommandDoc* command : flatten(root)) {
    // The path is quoted twice because fish parses the -n argument as a command of its own. For
    // the root the inner text is __tovrel_at '' and the whole becomes '__tovrel_at \'\''.
    std::string condition = " -n " + fishQuote("__tovrel_at " + fishQuote(command->path()));
    for (const Candidate& c : subcommandCandidates(*command, root)) {
      out += "complete -c tovrel" + condition + " -a " + fishQuote(c.word) + " -d " + fishQuote(c.help) + "\n";
    }
    for (const Option& option : command->allOptions()) {
      out += "complete -c tovrel" + condition;
      if (option.shorthand != 0) out += " -s " + std::string(1, option.shorthand);
      // -l and -s take the bare name and letter and fish adds the dashes, hence option.name
      // instead of longForm().
      out += " -l " + fishQuote(option.name);
      // -x tells fish that the option requires a value and that file names are not offered for it.
      if (option.takesValue()) out += " -x";
      out += " -d " + fishQuote(option.help) + "\n";
    }
  }
  return out;
}

}  // namespace

std::string fishCompletion(const CommandDoc& root) {
  return "# fish completion for tovrel\n"
         "# Written by tovrel-docgen from the program's command tree.\n\n" +
         commandTables(root) + kWalk + completeLines(root);
}

}  // namespace tovrel::docgen
