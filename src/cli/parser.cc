#include <algorithm>
#include <optional>
#include <ostream>

#include "cli/command.h"
#include "core/duration.h"
#include "core/format.h"
#include "core/text.h"

namespace tovrel::cli {

// Finds the command a command line names, parses its options and runs it.
class Parser {
 public:
  Parser(Command& root, std::ostream& out, std::ostream& err) : root_(root), out_(out), err_(err) {}

  int run(const std::vector<std::string>& args) {
    root_.ensureBuiltins();
    resetBuiltins(root_);
    std::vector<std::string> rest;
    std::string unknownWord;
    Command& cmd = findCommand(args, rest, unknownWord);
    if (!unknownWord.empty()) return reportUnknownCommand(cmd, unknownWord);

    std::vector<std::string> positionals;
    if (auto parsed = parseFlags(cmd, rest, positionals); !parsed) return reportFailure(cmd, parsed.error());

    if (cmd.helpRequested_) {
      out_ << cmd.helpText();
      return 0;
    }
    if (root_.versionRequested_) {
      out_ << core::format("%s version %s\n", root_.name(), root_.version);
      return 0;
    }
    if (!cmd.runnable()) {
      out_ << cmd.helpText();
      return 0;
    }
    if (auto ok = checkArgs(cmd, positionals); !ok) return reportFailure(cmd, ok.error());

    if (root_.preRun) {
      if (auto ended = root_.preRun(cmd)) return *ended;
    }
    if (&cmd == root_.helpCommand_.get()) return runHelp(positionals);

    // The one rule for every command: success ends with 0, a failure with 1,
    // whether the command reported it itself or leaves that to the shell.
    auto result = cmd.handler(cmd, positionals);
    if (result) return 0;
    if (isReportedFailure(result.error())) return 1;
    return reportFailure(cmd, result.error());
  }

 private:
  Command& root_;

  static void resetBuiltins(Command& cmd) {
    cmd.helpRequested_ = false;
    cmd.versionRequested_ = false;
    for (auto& child : cmd.children_) resetBuiltins(*child);
    if (cmd.helpCommand_) resetBuiltins(*cmd.helpCommand_);
  }
  std::ostream& out_;
  std::ostream& err_;

  // Walks the command words, keeping every other word (options, their values
  // and positional arguments) in `rest`. An option that takes a value swallows
  // the next word, so `--site push` never names the push command.
  Command& findCommand(const std::vector<std::string>& args, std::vector<std::string>& rest, std::string& unknownWord) {
    Command* cur = &root_;
    bool descending = true;
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& s = args[i];
      // The "--" itself is kept in `rest`, because parseFlags() needs it to know where options
      // end. No word after it is taken as a command.
      if (s == "--") {
        rest.insert(rest.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
        break;
      }
      if (s.size() > 2 && s.starts_with("--")) {
        rest.push_back(s);
        if (s.find('=') == std::string::npos) {
          // The lookup uses the command reached so far, while parseFlags() later uses the final
          // one. An option not found here takes no value, so the next word may still name a
          // command.
          const Flag* f = cur->findFlag(std::string_view(s).substr(2));
          if (f && f->kind != FlagKind::Bool && i + 1 < args.size()) rest.push_back(args[++i]);
        }
        continue;
      }
      if (s.size() > 1 && s[0] == '-') {
        rest.push_back(s);
        if (s.size() == 2) {
          const Flag* f = cur->findShorthand(s[1]);
          if (f && f->kind != FlagKind::Bool && i + 1 < args.size()) rest.push_back(args[++i]);
        }
        continue;
      }
      if (descending) {
        if (Command* child = cur->findChild(s)) {
          cur = child;
          continue;
        }
        // After the first word that names no child, later words are arguments even if they match a
        // command. A command without a handler cannot use such a word, so it is reported as
        // unknown.
        descending = false;
        if (!cur->runnable() && unknownWord.empty()) unknownWord = s;
      }
      rest.push_back(s);
    }
    return *cur;
  }

  static core::Status setValue(const Flag& f, const std::string& shownName, const std::string& value) {
    switch (f.kind) {
      case FlagKind::Text:
        *f.textValue = value;
        return {};
      case FlagKind::Int: {
        long long n = 0;
        if (!core::parseInt(value, n)) {
          return core::fail(core::format("invalid argument %q for %q flag: not an integer", value, shownName));
        }
        *f.intValue = n;
        return {};
      }
      case FlagKind::Duration: {
        auto duration = core::parseDuration(value);
        if (!duration) {
          return core::fail(
              core::format("invalid argument %q for %q flag: not a duration (such as 90s, 15m, 2h)", value, shownName));
        }
        if (duration->count() <= 0) {
          return core::fail(core::format("invalid argument %q for %q flag: must be longer than 0", value, shownName));
        }
        // A limit is counted from now on the steady clock; one this long
        // would overflow it and end at once instead of never.
        if (*duration > kLongestTimeLimit) {
          return core::fail(core::format("invalid argument %q for %q flag: must be at most %s", value, shownName,
                                         core::formatDuration(kLongestTimeLimit)));
        }
        *f.durationValue = *duration;
        return {};
      }
      case FlagKind::Bool: {
        static const std::vector<std::string> yes = {"1", "t", "T", "true", "TRUE", "True"};
        static const std::vector<std::string> no = {"0", "f", "F", "false", "FALSE", "False"};
        if (std::find(yes.begin(), yes.end(), value) != yes.end())
          *f.boolValue = true;
        else if (std::find(no.begin(), no.end(), value) != no.end())
          *f.boolValue = false;
        else
          return core::fail(core::format("invalid argument %q for %q flag: not a boolean", value, shownName));
        return {};
      }
    }
    return {};
  }

  core::Status parseLong(const Command& cmd, const std::vector<std::string>& args, std::size_t& i) {
    std::string_view body = std::string_view(args[i]).substr(2);
    std::string name(body);
    std::optional<std::string> value;
    // Only the first '=' splits, so `--filter=a=b` gives the value "a=b". `--filter=` gives an
    // empty value that still counts as given, so the next word is not taken.
    if (auto eq = body.find('='); eq != std::string_view::npos) {
      name = std::string(body.substr(0, eq));
      value = std::string(body.substr(eq + 1));
    }
    const Flag* f = cmd.findFlag(name);
    if (f == nullptr) return core::fail("unknown flag: --" + name);
    std::string shown = "--" + name;
    // An on/off option does not take the next word: `--quiet false` turns it on and leaves "false"
    // as an argument, while `--quiet=false` turns it off.
    if (f->kind == FlagKind::Bool) return setValue(*f, shown, value.value_or("true"));
    if (!value) {
      if (i + 1 >= args.size()) return core::fail("flag needs an argument: " + shown);
      // Advancing the caller's index keeps this word from being read again. It is taken as it
      // stands, even with a leading dash, as in `--count -5`.
      value = args[++i];
    }
    return setValue(*f, shown, *value);
  }

  // Reads a word such as `-ab` letter by letter. On/off letters are set and the loop goes on; the
  // first letter that takes a value uses up the rest of the word.
  core::Status parseShort(const Command& cmd, const std::vector<std::string>& args, std::size_t& i) {
    const std::string& s = args[i];
    for (std::size_t j = 1; j < s.size(); ++j) {
      char c = s[j];
      const Flag* f = cmd.findShorthand(c);
      if (f == nullptr) return core::fail(core::format("unknown shorthand flag: '%s' in %s", std::string(1, c), s));
      std::string shown = core::format("-%s, --%s", std::string(1, c), f->name);
      if (f->kind == FlagKind::Bool) {
        if (j + 1 < s.size() && s[j + 1] == '=') return setValue(*f, shown, s.substr(j + 2));
        *f->boolValue = true;
        continue;
      }
      // For `-n5` j is 1 and the value is "5"; `-n=5` gives "=5", which loses its sign below. A
      // bare `-n` gives an empty text and takes the next word.
      std::string value = s.substr(j + 1);
      if (!value.empty() && value[0] == '=')
        value.erase(0, 1);
      else if (value.empty()) {
        if (i + 1 >= args.size())
          return core::fail(core::format("flag needs an argument: '%s' in %s", std::string(1, c), s));
        value = args[++i];
      }
      return setValue(*f, shown, value);
    }
    return {};
  }

  core::Status parseFlags(const Command& cmd, const std::vector<std::string>& args,
                          std::vector<std::string>& positionals) {
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& s = args[i];
      if (s == "--") {
        positionals.insert(positionals.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
        break;
      }
      // A lone "-" fails both dash tests and stays an ordinary argument.
      if (s.size() > 2 && s.starts_with("--")) {
        TOVREL_TRY(parseLong(cmd, args, i));
      } else if (s.size() > 1 && s[0] == '-') {
        TOVREL_TRY(parseShort(cmd, args, i));
      } else {
        positionals.push_back(s);
      }
    }
    return {};
  }

  static core::Status checkArgs(const Command& cmd, const std::vector<std::string>& args) {
    auto given = static_cast<long long>(args.size());
    if (cmd.argRule == ArgRule::Exactly && given != cmd.argCount) {
      return core::fail(core::format("accepts %d arg(s), received %d", cmd.argCount, given));
    }
    if (cmd.argRule == ArgRule::AtMost && given > cmd.argCount) {
      return core::fail(core::format("accepts at most %d arg(s), received %d", cmd.argCount, given));
    }
    return {};
  }

  int reportFailure(const Command& cmd, const core::Error& error) {
    // An error's text may quote the service; it reaches a terminal uncoloured.
    const std::string text = core::terminalSafe(error.text(), core::ColourSequences::Drop);
    err_ << "Error: " << text << "\n" << cmd.usageText() << "\n";
    err_ << text << "\n";
    err_.flush();
    return 1;
  }

  std::string suggestionsFor(const Command& cmd, const std::string& typed) const {
    // Both tests compare lower-case texts. Texts whose lengths differ by more
    // than 2 are more than 2 edits apart, so a long word is not compared
    // letter by letter with every name (which took seconds for a long one).
    const std::string lowerTyped = core::toLower(typed);
    std::vector<std::string> names;
    // The built-in help command is not among children(), and aliases are not compared, so neither
    // is suggested. Names come out in tree order, not by closeness.
    for (const auto& child : cmd.children()) {
      if (child->hidden) continue;
      std::string childName = child->name();
      std::string lowerName = core::toLower(childName);
      std::size_t lengthGap = lowerTyped.size() > lowerName.size() ? lowerTyped.size() - lowerName.size()
                                                                   : lowerName.size() - lowerTyped.size();
      // "stauts" is 2 edits from "status" and matches by distance; "st" has a length gap of 4 and
      // matches as a prefix.
      if ((lengthGap <= 2 && levenshtein(typed, childName) <= 2) || lowerName.starts_with(lowerTyped)) {
        names.push_back(childName);
      }
    }
    if (names.empty()) return "";
    std::string out = "\n\nDid you mean this?\n";
    for (const auto& n : names) out += "\t" + n + "\n";
    return out;
  }

  int reportUnknownCommand(const Command& cmd, const std::string& word) {
    std::string message =
        core::format("unknown command %q for %q", word, cmd.commandPath()) + suggestionsFor(cmd, word);
    err_ << "Error: " << message << "\n";
    err_ << core::format("Run '%v --help' for usage.\n", cmd.commandPath());
    err_ << message << "\n";
    err_.flush();
    return 1;
  }

  // Follows the words down from the root by name or alias, hidden commands included; no words give
  // the root's help. An unknown topic prints the root's usage and still ends with 0.
  int runHelp(const std::vector<std::string>& topic) {
    Command* cur = &root_;
    for (const auto& word : topic) {
      Command* child = cur->findChild(word);
      if (child == nullptr) {
        out_ << core::format("Unknown help topic %q\n", core::join(topic, " ")) << root_.usageText();
        return 0;
      }
      cur = child;
    }
    out_ << cur->helpText();
    return 0;
  }
};

// The parser holds only references and lives for this one call; what lasts is in the tree and the
// bound variables.
int execute(Command& root, const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Parser parser(root, out, err);
  int code = parser.run(args);
  out.flush();
  err.flush();
  return code;
}

}  // namespace tovrel::cli
