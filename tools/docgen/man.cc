/*
 * Builds the roff source of one man page as a single string, section by section, without touching
 * files or keeping state between calls. manPage sets the order of the sections and hands the parts
 * that need layout to the small helpers above it. Plain text from the command tree goes through
 * roffText once, where it enters the page, while the shared README sections arrive as roff and are
 * appended unchanged.
 */
#include "docgen/man.h"

#include <vector>

#include "core/text.h"
#include "docgen/roff.h"

namespace tovrel::docgen {

namespace {

// Changes ASCII letters only, whatever the locale, so "tovrel-push" becomes "TOVREL-PUSH".
std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// A summary as a sentence: with a full stop at its end.
std::string sentence(std::string text) {
  if (!text.ends_with('.')) text += '.';
  return text;
}

// The text is escaped before the font codes go around it. The result is roff, and passing it
// through roffText again would print the codes instead of switching fonts.
std::string bold(std::string_view text) { return "\\fB" + roffText(text) + "\\fR"; }

std::string pageReference(const CommandDoc& command) { return bold(command.pageName()) + "(1)"; }

// A help text's paragraphs: lines of prose are filled, while a paragraph
// with indented lines (an example) keeps its lines as they are.
std::string description(const std::string& text) {
  std::string out;
  std::string paragraph;
  // Ends the paragraph gathered so far. An empty one is skipped, so several blank lines in a row
  // give a single break. One line that starts with a space is enough to put the whole paragraph
  // between .nf and .fi.
  auto flush = [&] {
    if (core::trim(paragraph).empty()) return;
    bool literal = false;
    for (const std::string& line : core::split(paragraph, '\n')) literal = literal || line.starts_with(' ');
    out += ".PP\n";
    if (literal) out += ".nf\n";
    out += roffText(paragraph);
    if (!paragraph.ends_with('\n')) out += "\n";
    if (literal) out += ".fi\n";
    paragraph.clear();
  };
  for (const std::string& line : core::split(core::trim(text), '\n')) {
    if (core::trim(line).empty()) {
      flush();
    } else {
      paragraph += line + "\n";
    }
  }
  // The last paragraph has no blank line after it to end it.
  flush();
  return out;
}

// Under .TP the first line is the tag and the next the indented text, so the tag must stay on one
// line. A shorthand "o" with the name "output" and the value "string" reads as "-o, --output
// string"; a flag has no value part.
std::string optionList(const std::vector<Option>& options) {
  std::string out;
  for (const Option& option : options) {
    std::string tag;
    if (option.shorthand != 0) tag = bold(option.shortForm()) + ", ";
    tag += bold(option.longForm());
    if (option.takesValue()) tag += " \\fI" + roffText(option.valueName) + "\\fR";
    out += ".TP\n" + tag + "\n" + roffText(option.help) + "\n";
  }
  return out;
}

std::string synopsis(const CommandDoc& command) {
  std::string out = ".nf\n";
  for (const std::string& line : command.synopsis) {
    // The command's words in bold, its placeholders as they are.
    std::string rest = line.substr(std::min(line.size(), command.fullName().size()));
    // The prefix is cut by length, not compared: for "tovrel push [flags]" the first 11 characters
    // give way to the bold full name and " [flags]" remains. The min above keeps substr from
    // throwing on a shorter line.
    out += bold(command.fullName()) + roffText(rest) + "\n";
  }
  return out + ".fi\n";
}

std::string subcommandList(const CommandDoc& command) {
  std::string out;
  for (const CommandDoc& sub : command.subcommands) {
    out += ".TP\n" + bold(sub.words.back()) + "\n" + roffText(sentence(sub.shortHelp)) + " See " + pageReference(sub) +
           ".\n";
  }
  return out;
}

// Lists the parent first, then the direct subcommands, and leaves out the heading when there are
// neither.
std::string seeAlso(const CommandDoc& command, const CommandDoc* parent) {
  std::vector<std::string> pages;
  if (parent != nullptr) pages.push_back(pageReference(*parent));
  for (const CommandDoc& sub : command.subcommands) pages.push_back(pageReference(sub));
  if (pages.empty()) return "";
  return ".SH \"SEE ALSO\"\n" + core::join(pages, ",\n") + "\n";
}

}  // namespace

std::string manPage(const CommandDoc& command, const CommandDoc* parent, const SharedSections& shared,
                    const std::string& version, const std::string& date) {
  std::string title = upper(command.pageName());
  std::string out = ".TH \"" + roffText(title) + "\" \"1\" \"" + roffText(date) + "\" \"" +
                    roffText(command.words.front() + " " + version) + "\" \"Tovrel Manual\"\n";
  // Tools such as whatis and apropos index this line and expect the name, an escaped hyphen and
  // the summary.
  out += ".SH NAME\n" + roffText(command.pageName()) + " \\- " + roffText(command.shortHelp) + "\n";
  out += ".SH SYNOPSIS\n" + synopsis(command);
  out += ".SH DESCRIPTION\n" + description(command.description);
  if (!command.aliases.empty()) {
    std::vector<std::string> aliases;
    // An alias replaces only the last word: "ls" for "tovrel workspace list" becomes "tovrel
    // workspace ls". This needs words to hold at least the program name.
    std::vector<std::string> words(command.words.begin(), command.words.end() - 1);
    for (const std::string& alias : command.aliases) aliases.push_back(bold(core::join(words, " ") + " " + alias));
    out += ".PP\nAlso available as " + core::join(aliases, ", ") + ".\n";
  }
  if (!command.subcommands.empty()) out += ".SH COMMANDS\n" + subcommandList(command);
  if (!command.options.empty()) out += ".SH OPTIONS\n" + optionList(command.options);
  if (!command.globalOptions.empty()) out += ".SH \"GLOBAL OPTIONS\"\n" + optionList(command.globalOptions);
  // Commands without an entry get no heading; the root looks itself up under the empty path.
  if (auto json = shared.json.find(command.path()); json != shared.json.end()) {
    out += ".SH \"JSON OUTPUT\"\n" + json->second;
  }
  out += ".SH ENVIRONMENT\n" + shared.environment;
  out += ".SH FILES\n" + shared.files;
  out += ".SH \"EXIT STATUS\"\n" + shared.exitStatus;
  out += seeAlso(command, parent);
  return out;
}

}  // namespace tovrel::docgen
