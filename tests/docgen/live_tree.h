#pragma once

// The program's command tree as the parser runs it, walked here without the
// generator's help, so the tests compare the generated files with the
// program itself.

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cmd/context.h"
#include "cmd/root.h"

namespace tovrel::testing {

struct VisibleCommand {
  std::vector<std::string> words;  // the path after "tovrel"
  const cli::Command* command = nullptr;
  std::vector<std::string> subcommandWords;  // offered after it: names and aliases, sorted
  std::vector<std::string> optionWords;      // every --long and -x form, sorted

  std::string pageName() const {
    std::string name = "tovrel";
    for (const std::string& w : words) name += "-" + w;
    return name;
  }
};

class LiveTree {
 public:
  LiveTree() : root_(cmd::newRootCommand(ctx_)) {
    root_->ensureBuiltins();
    collect(*root_, {});
  }
  const std::vector<VisibleCommand>& commands() const { return commands_; }
  const cli::Command& root() const { return *root_; }

 private:
  static std::vector<std::string> childWords(const cli::Command& command) {
    std::vector<std::string> words;
    for (const cli::Command* child : command.listedChildren()) {
      words.push_back(child->name());
      words.insert(words.end(), child->aliases.begin(), child->aliases.end());
    }
    std::sort(words.begin(), words.end());
    return words;
  }

  void collect(const cli::Command& command, std::vector<std::string> words) {
    VisibleCommand visible;
    visible.words = words;
    visible.command = &command;
    // The parser's help command takes the names of the root's commands.
    bool isHelp = words == std::vector<std::string>{"help"};
    visible.subcommandWords = childWords(isHelp ? *root_ : command);
    auto flags = command.localFlags();
    auto inherited = command.inheritedFlags();
    flags.insert(flags.end(), inherited.begin(), inherited.end());
    for (const cli::Flag* flag : flags) {
      visible.optionWords.push_back("--" + flag->name);
      if (flag->shorthand != 0) visible.optionWords.push_back(std::string("-") + flag->shorthand);
    }
    std::sort(visible.optionWords.begin(), visible.optionWords.end());
    commands_.push_back(visible);
    for (const cli::Command* child : command.listedChildren()) {
      std::vector<std::string> childPath = words;
      childPath.push_back(child->name());
      collect(*child, childPath);
    }
  }

  cmd::Context ctx_;
  std::unique_ptr<cli::Command> root_;
  std::vector<VisibleCommand> commands_;
};

inline std::filesystem::path docsDir() { return TOVREL_DOCS_DIR; }

}  // namespace tovrel::testing
