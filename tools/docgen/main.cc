// tovrel-docgen: writes the man pages and shell completion scripts of the
// program from its command tree, at build time.
//
//   tovrel-docgen --readme README.md --out DIR --date YYYY-MM-DD
//
// writes DIR/man/tovrel.1 and one page per command (tovrel-push.1,
// tovrel-workspace-use.1, ...), dated DATE, and DIR/completions/tovrel.bash,
// _tovrel (zsh) and tovrel.fish.

#include <cstdlib>
#include <iostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "build_info.h"
#include "cmd/context.h"
#include "cmd/root.h"
#include "config/config.h"
#include "core/file.h"
#include "docgen/completion.h"
#include "docgen/json_docs.h"
#include "docgen/man.h"
#include "docgen/model.h"
#include "docgen/roff.h"

namespace tovrel::docgen {
namespace {

// An empty string means the option was not given; parseArguments requires all three to be filled.
struct Arguments {
  std::string readme;
  std::string out;
  std::string date;
};

// Reads the options as name and value pairs in any order; when one is repeated the last value
// wins. The loop stops short of a name without a value, which the parity test below it catches:
// argc counts the program name, so three full pairs give 7, while a stray seventh argument gives 8
// and the usage message.
core::Result<Arguments> parseArguments(int argc, char** argv) {
  Arguments args;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string name = argv[i];
    if (name == "--readme") {
      args.readme = argv[i + 1];
    } else if (name == "--out") {
      args.out = argv[i + 1];
    } else if (name == "--date") {
      args.date = argv[i + 1];
    } else {
      return core::fail("unknown option " + name);
    }
  }
  if (args.readme.empty() || args.out.empty() || args.date.empty() || argc % 2 == 0) {
    return core::fail("usage: tovrel-docgen --readme README.md --out DIR --date YYYY-MM-DD");
  }
  // regex_match has to cover the whole text, so "2024-05-01x" and "2024-5-1" are refused, and only
  // digits and hyphens reach the pages' title line.
  if (!std::regex_match(args.date, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}"))) {
    return core::fail("--date " + args.date + " is not a date such as 2024-05-01");
  }
  return args;
}

// Turns the README sections into roff once, so every page can append them as they are. The first
// section that cannot be read ends the run through TOVREL_TRY_ASSIGN, before any output is
// written. The entries from jsonSections are roff already and must not be converted again.
core::Result<SharedSections> readSharedSections(const std::string& readmePath) {
  TOVREL_TRY_ASSIGN(std::string readme, core::readFile(readmePath));
  SharedSections shared;
  TOVREL_TRY_ASSIGN(std::string environment, markdownSection(readme, "Environment variables"));
  TOVREL_TRY_ASSIGN(std::string files, markdownSection(readme, "Where files live"));
  TOVREL_TRY_ASSIGN(std::string exitStatus, markdownSection(readme, "Exit status"));
  shared.environment = markdownToRoff(environment);
  shared.files = markdownToRoff(files);
  shared.exitStatus = markdownToRoff(exitStatus);
  TOVREL_TRY_ASSIGN(shared.json, jsonSections(readme));
  return shared;
}

// The README documents --json for exactly the commands that have it.
core::Status checkJSONDocumented(const CommandDoc& root, const SharedSections& shared) {
  // Holds paths as CommandDoc::path() writes them, the same form as the keys of shared.json. Only
  // a command's own options count; a --json passed down from an ancestor sits in globalOptions and
  // asks for no row.
  std::set<std::string> withOption;
  for (const CommandDoc* command : flatten(root)) {
    for (const Option& option : command->options) {
      if (option.name == "json") withOption.insert(command->path());
    }
  }
  for (const std::string& path : withOption) {
    if (!shared.json.contains(path)) return core::fail("the README's JSON table has no row for " + path + " --json");
  }
  // The other direction: a row left behind after a command was renamed or lost its --json also
  // stops the build.
  for (const auto& [path, body] : shared.json) {
    if (!withOption.contains(path))
      return core::fail("the README's JSON table names " + path + ", which has no --json");
  }
  return {};
}

// Creates the directory on each call, so callers need not prepare it.
core::Status writeFile(const std::string& dir, const std::string& name, const std::string& content) {
  TOVREL_TRY(core::makeDirs(dir, 0755));
  return core::writeFileAtomic(core::joinPath(dir, name), content, 0644);
}

// Pairs each command with its parent, which CommandDoc does not record and the SEE ALSO section
// needs. The pairs point into root's tree, so that tree must stay unchanged until the loop ends. A
// failed write stops the loop and leaves the earlier pages in place.
core::Status writeManPages(const CommandDoc& root, const SharedSections& shared, const std::string& dir,
                           const std::string& date) {
  std::vector<std::pair<const CommandDoc*, const CommandDoc*>> pages;  // page, parent
  // A lambda with a deduced type cannot name itself in its own initializer, so it receives itself
  // as the first argument.
  auto visit = [&](auto& self, const CommandDoc& command, const CommandDoc* parent) -> void {
    pages.emplace_back(&command, parent);
    for (const CommandDoc& sub : command.subcommands) self(self, sub, &command);
  };
  visit(visit, root, nullptr);
  for (const auto& [page, parent] : pages) {
    TOVREL_TRY(writeFile(dir, page->pageName() + ".1", manPage(*page, parent, shared, build::kVersion, date)));
  }
  return {};
}

core::Status run(int argc, char** argv) {
  TOVREL_TRY_ASSIGN(Arguments args, parseArguments(argc, argv));
  TOVREL_TRY_ASSIGN(SharedSections shared, readSharedSections(args.readme));
  // The help texts name the release mirror, which the environment can
  // override when the program runs; the pages name the build's own.
  ::unsetenv("TOVREL_RELEASE_BASE_URL");
  // The tree has to be built after the variable is cleared, since its help texts end up in the
  // pages.
  cmd::Context ctx;
  auto tree = cmd::newRootCommand(ctx);
  CommandDoc root = describe(*tree);

  // Runs before the first write, so a mismatch with the README leaves the output directory
  // untouched.
  TOVREL_TRY(checkJSONDocumented(root, shared));
  TOVREL_TRY(writeManPages(root, shared, core::joinPath(args.out, "man"), args.date));
  std::string completions = core::joinPath(args.out, "completions");
  TOVREL_TRY(writeFile(completions, "tovrel.bash", bashCompletion(root)));
  // Zsh's completion system looks for functions in files whose names start with an underscore,
  // hence no extension here.
  TOVREL_TRY(writeFile(completions, "_tovrel", zshCompletion(root)));
  TOVREL_TRY(writeFile(completions, "tovrel.fish", fishCompletion(root)));
  return {};
}

}  // namespace
}  // namespace tovrel::docgen

// Any failure ends in exit status 1 with its text on stderr, which lets the build step fail.
int main(int argc, char** argv) {
  if (auto done = tovrel::docgen::run(argc, argv); !done) {
    std::cerr << "tovrel-docgen: " << done.error().text() << "\n";
    return 1;
  }
  return 0;
}
