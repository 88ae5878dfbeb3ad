/*
 * Builds the command tree, looks up commands and options in it, and renders usage and help text
 * from it. Options hold pointers to the caller's variables, so a variable supplies the default
 * that help prints and receives the parsed value. Parents own their children, while children point
 * back up; lookups of inherited options and full command paths follow those back pointers. Build
 * the tree first, then call ensureBuiltins() on the root, and only then search it or print help.
 */
#include "cli/command.h"

#include <algorithm>
#include <map>
#include <ostream>

#include "core/duration.h"
#include "core/format.h"
#include "core/text.h"

namespace tovrel::cli {

// Keeps only the pointer, as do the other three builders: the variable must outlive the option.
Flag boolFlag(std::string name, bool* value, std::string usage, char shorthand) {
  Flag f;
  f.name = std::move(name);
  f.shorthand = shorthand;
  f.kind = FlagKind::Bool;
  f.usage = std::move(usage);
  f.boolValue = value;
  return f;
}

Flag textFlag(std::string name, std::string* value, std::string usage) {
  Flag f;
  f.name = std::move(name);
  f.kind = FlagKind::Text;
  f.usage = std::move(usage);
  f.textValue = value;
  return f;
}

Flag intFlag(std::string name, long long* value, std::string usage) {
  Flag f;
  f.name = std::move(name);
  f.kind = FlagKind::Int;
  f.usage = std::move(usage);
  f.intValue = value;
  return f;
}

Flag durationFlag(std::string name, std::chrono::nanoseconds* value, std::string usage) {
  Flag f;
  f.name = std::move(name);
  f.kind = FlagKind::Duration;
  f.usage = std::move(usage);
  f.durationValue = value;
  return f;
}

// The switch has no default case, so compilers can warn when a new kind is not handled.
std::string_view valueName(const Flag& flag) {
  switch (flag.kind) {
    case FlagKind::Text:
      return "string";
    case FlagKind::Int:
      return "int";
    case FlagKind::Duration:
      return "duration";
    case FlagKind::Bool:
      break;
  }
  return "";
}

// Reads the default from the option's variable at the time of the call, so it must hold the
// default by then. With 8080 in an Int option's variable the text ends in " (default 8080)"; with
// 0 nothing is added.
std::string optionHelp(const Flag& flag) {
  if (flag.kind == FlagKind::Int && flag.intValue != nullptr && *flag.intValue != 0) {
    return flag.usage + core::format(" (default %d)", *flag.intValue);
  }
  if (flag.kind == FlagKind::Duration && flag.durationValue != nullptr && flag.durationValue->count() != 0) {
    return flag.usage + core::format(" (default %s)", core::formatDuration(*flag.durationValue));
  }
  return flag.usage;
}

namespace {
// Carries no data: the payload's type alone marks the error, and the unnamed namespace keeps other
// files from producing it.
struct ReportedByTheCommand {};
}  // namespace

core::Error reportedFailure() { return core::Error::withPayload("failure reported", ReportedByTheCommand{}); }

bool isReportedFailure(const core::Error& err) { return err.find<ReportedByTheCommand>() != nullptr; }

Command::Command(std::string use, std::string shortHelp, std::string longHelp)
    : use_(std::move(use)), short_(std::move(shortHelp)), long_(std::move(longHelp)) {}

// The child lives on the heap, so the returned reference stays valid as more children are added.
// This command must stay at its address from here on, because the child points back to it.
Command& Command::add(std::unique_ptr<Command> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

// Adding an option may move the stored ones, which invalidates pointers that findFlag() or
// localFlags() returned earlier.
Command& Command::addFlag(Flag flag) {
  flags_.push_back(std::move(flag));
  return *this;
}

Command& Command::addPersistentFlag(Flag flag) {
  persistentFlags_.push_back(std::move(flag));
  return *this;
}

std::string Command::name() const {
  auto pos = use_.find(' ');
  return pos == std::string::npos ? use_ : use_.substr(0, pos);
}

std::string Command::commandPath() const {
  if (parent_ == nullptr) return name();
  return parent_->commandPath() + " " + name();
}

// Runs once per command: a repeated call returns before reaching the children, so a subcommand
// added afterwards gets no --help from it. `version` must also be set beforehand.
void Command::ensureBuiltins() {
  if (builtinsAdded_) return;
  builtinsAdded_ = true;
  // Each command gets its own --help rather than an inherited one, so the text can name the
  // command.
  addFlag(boolFlag("help", &helpRequested_, "help for " + name(), 'h'));
  if (parent_ == nullptr && !version.empty()) {
    addFlag(boolFlag("version", &versionRequested_, "version for " + name(), 'v'));
  }
  if (parent_ == nullptr && !children_.empty() && !helpCommand_) {
    helpCommand_ = std::make_unique<Command>("help [command]", "Help about any command",
                                             "Help provides help for any command in the application.\n"
                                             "Simply type " +
                                                 name() + " help [path to command] for full details.");
    // Set by hand because the help command does not go through add(). It is kept outside
    // children_, so it never counts as a visible child.
    helpCommand_->parent_ = this;
    // Runnable so its words are taken as topics; the parser answers it itself.
    helpCommand_->handler = [](Command&, const std::vector<std::string>&) -> core::Status { return {}; };
  }
  for (auto& child : children_) child->ensureBuiltins();
  if (helpCommand_) helpCommand_->ensureBuiltins();
}

// Own options come first, then persistent ones from this command up to the root, so the nearest
// definition of a name wins. A parent's non-persistent options are never considered. Returns null
// when nothing matches.
const Flag* Command::findFlagWhere(const std::function<bool(const Flag&)>& matches) const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c == this) {
      for (const auto& f : flags_)
        if (matches(f)) return &f;
    }
    for (const auto& f : c->persistentFlags_)
      if (matches(f)) return &f;
  }
  return nullptr;
}

bool Command::boolOption(std::string_view name) const {
  const Flag* flag = findFlag(name);
  return flag != nullptr && flag->kind == FlagKind::Bool && flag->boolValue != nullptr && *flag->boolValue;
}

const Flag* Command::findFlag(std::string_view flagName) const {
  return findFlagWhere([flagName](const Flag& f) { return f.name == flagName; });
}

// `ch` must not be 0: options without a short form store 0 and would match.
const Flag* Command::findShorthand(char ch) const {
  return findFlagWhere([ch](const Flag& f) { return f.shorthand == ch; });
}

std::vector<const Flag*> Command::localFlags() const {
  std::vector<const Flag*> out;
  for (const auto& f : flags_)
    if (!f.hidden) out.push_back(&f);
  for (const auto& f : persistentFlags_)
    if (!f.hidden) out.push_back(&f);
  return out;
}

std::vector<const Flag*> Command::inheritedFlags() const {
  std::vector<const Flag*> out;
  for (const Command* c = parent_; c != nullptr; c = c->parent_) {
    for (const auto& f : c->persistentFlags_)
      if (!f.hidden) out.push_back(&f);
  }
  return out;
}

// Hidden children are found too. Each child is tried by name and aliases before the next, so an
// earlier child's alias beats a later child's name. The built-in help command comes last, so an
// added child called "help" takes precedence.
Command* Command::findChild(std::string_view word) const {
  for (const auto& child : children_) {
    if (child->name() == word) return child.get();
    for (const auto& alias : child->aliases)
      if (alias == word) return child.get();
  }
  if (helpCommand_ && helpCommand_->name() == word) return helpCommand_.get();
  return nullptr;
}

bool Command::hasVisibleChildren() const {
  return std::any_of(children_.begin(), children_.end(), [](const auto& c) { return !c->hidden; });
}

std::vector<const Command*> Command::listedChildren() const {
  std::vector<const Command*> out;
  for (const auto& child : children_)
    if (!child->hidden) out.push_back(child.get());
  if (helpCommand_) out.push_back(helpCommand_.get());
  return out;
}

std::string Command::useLine() const {
  std::string line = parent_ ? parent_->commandPath() + " " + use_ : use_;
  bool hasFlags = !localFlags().empty() || !inheritedFlags().empty();
  // A usage line that already places "[flags]" itself does not get it twice.
  if (hasFlags && !core::contains(line, "[flags]")) line += " [flags]";
  return line;
}

namespace {

// Takes the list by value, so sorting leaves the caller's order alone. Rows are collected first
// because the column width depends on the longest: "  -h, --help" has 12 characters and "
// --port int" 16, so the first is padded by 4.
std::string flagUsages(std::vector<const Flag*> flags) {
  std::sort(flags.begin(), flags.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::vector<std::pair<std::string, std::string>> rows;
  std::size_t width = 0;
  for (const Flag* f : flags) {
    std::string left =
        f->shorthand ? core::format("  -%s, --%s", std::string(1, f->shorthand), f->name) : "      --" + f->name;
    // Appended piece by piece: g++ 12 warns (-Wrestrict) of an overlap that
    // cannot happen in " " + std::string(value) at -O3.
    if (auto value = valueName(*f); !value.empty()) left.append(" ").append(value);
    width = std::max(width, left.size());
    rows.emplace_back(std::move(left), optionHelp(*f));
  }
  std::string out;
  for (const auto& [left, usage] : rows) {
    out += core::padRight(left, width) + "   " + usage + "\n";
  }
  return out;
}

}  // namespace

std::string Command::usageText() const {
  std::string out = "Usage:";
  if (runnable()) out += "\n  " + useLine();
  if (hasVisibleChildren()) out += "\n  " + commandPath() + " [command]";
  if (!aliases.empty()) {
    out += "\n\nAliases:\n  " + name();
    for (const auto& alias : aliases) out += ", " + alias;
  }
  if (hasVisibleChildren()) {
    out += "\n\nAvailable Commands:";
    // The name column is at least 11 wide; a longer name widens it for all rows.
    std::size_t pad = 11;
    for (const Command* c : listedChildren()) pad = std::max(pad, c->name().size());
    for (const Command* c : listedChildren()) out += "\n  " + core::padRight(c->name(), pad) + " " + c->shortHelp();
  }
  if (auto local = localFlags(); !local.empty()) {
    out += "\n\nFlags:\n" + flagUsages(local);
    // Drops the newline after the last row, so the next section's "\n\n" leaves exactly one blank
    // line.
    out.pop_back();
  }
  if (auto inherited = inheritedFlags(); !inherited.empty()) {
    out += "\n\nGlobal Flags:\n" + flagUsages(inherited);
    out.pop_back();
  }
  if (hasVisibleChildren()) {
    out += "\n\nUse \"" + commandPath() + " [command] --help\" for more information about a command.";
  }
  return out + "\n";
}

std::string Command::helpText() const {
  std::string text = long_.empty() ? short_ : long_;
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
  std::string out;
  if (!text.empty()) out = text + "\n\n";
  return out + usageText();
}

// Keeps two rows of the distance table: prev[j] is the cost of turning the characters of `a`
// handled so far into the first j of `b`. Swapped neighbours cost 2, as in "stauts" and "status".
int levenshtein(std::string_view a, std::string_view b) {
  std::string la = core::toLower(a), lb = core::toLower(b);
  std::vector<int> prev(lb.size() + 1), cur(lb.size() + 1);
  for (std::size_t j = 0; j <= lb.size(); ++j) prev[j] = static_cast<int>(j);
  for (std::size_t i = 1; i <= la.size(); ++i) {
    cur[0] = static_cast<int>(i);
    for (std::size_t j = 1; j <= lb.size(); ++j) {
      int cost = la[i - 1] == lb[j - 1] ? 0 : 1;
      // The cheapest of dropping a character of `a`, inserting one of `b`, or replacing one (free
      // when they are equal).
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
    }
    // The finished row is now in prev, which is why the result is read there; with an empty `a` it
    // is still the initial row, giving the length of `b`.
    std::swap(prev, cur);
  }
  return prev[lb.size()];
}

}  // namespace tovrel::cli
