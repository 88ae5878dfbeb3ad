/*
 * Copies the parser's command tree into plain documentation records. describe() readies the root,
 * then describeCommand() recurses through the listed children, handing each one its full list of
 * words. flatten() returns pointers into the finished tree, so that tree must outlive the list and
 * stay unchanged while it is used.
 */
#include "docgen/model.h"

#include <algorithm>

#include "cli/command.h"
#include "core/text.h"

namespace tovrel::docgen {

namespace {

std::vector<Option> describeOptions(const std::vector<const cli::Flag*>& flags) {
  std::vector<Option> options;
  for (const cli::Flag* flag : flags) {
    options.push_back({flag->name, flag->shorthand, std::string(cli::valueName(*flag)), cli::optionHelp(*flag)});
  }
  std::sort(options.begin(), options.end(), [](const Option& a, const Option& b) { return a.name < b.name; });
  return options;
}

CommandDoc describeCommand(const cli::Command& command, std::vector<std::string> words) {
  CommandDoc doc;
  doc.words = std::move(words);
  doc.aliases = command.aliases;
  doc.shortHelp = command.shortHelp();
  doc.description = command.longHelp().empty() ? command.shortHelp() : command.longHelp();
  doc.options = describeOptions(command.localFlags());
  doc.globalOptions = describeOptions(command.inheritedFlags());
  std::vector<const cli::Command*> children = command.listedChildren();
  // A runnable command with listed children gets both lines, one with neither gets an empty
  // synopsis.
  if (command.runnable()) doc.synopsis.push_back(command.useLine());
  if (!children.empty()) doc.synopsis.push_back(command.commandPath() + " [command]");
  for (const cli::Command* child : children) {
    // A fresh copy for each child, so that siblings don't pile up in one another's path.
    std::vector<std::string> childWords = doc.words;
    childWords.push_back(child->name());
    doc.subcommands.push_back(describeCommand(*child, std::move(childWords)));
  }
  return doc;
}

void collect(const CommandDoc& doc, std::vector<const CommandDoc*>& out) {
  out.push_back(&doc);
  for (const CommandDoc& child : doc.subcommands) collect(child, out);
}

}  // namespace

std::string CommandDoc::path() const {
  // Needs at least one word, which describe() ensures by starting from the root's name.
  return core::join(std::vector<std::string>(words.begin() + 1, words.end()), " ");
}

std::string CommandDoc::fullName() const { return core::join(words, " "); }

std::string CommandDoc::pageName() const { return core::join(words, "-"); }

std::vector<Option> CommandDoc::allOptions() const {
  // Own options come first, then the global ones; each part is sorted, the whole is not.
  std::vector<Option> all = options;
  all.insert(all.end(), globalOptions.begin(), globalOptions.end());
  return all;
}

CommandDoc describe(cli::Command& root) {
  // Must come before the walk, which copies flags and children and would miss later additions.
  root.ensureBuiltins();
  return describeCommand(root, {root.name()});
}

std::vector<const CommandDoc*> flatten(const CommandDoc& root) {
  std::vector<const CommandDoc*> out;
  collect(root, out);
  return out;
}

}  // namespace tovrel::docgen
