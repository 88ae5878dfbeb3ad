/*
 * Cuts the README's paragraphs on JSON results into one roff text per command. The chosen section
 * is split into blocks, which are sorted into introduction, table and notes. Each table row then
 * yields a body made of the whole introduction, a table with just that row, and the notes that
 * concern it. Text that doesn't have the expected shape ends in an error, so rewording the README
 * can make this fail.
 */
#include "docgen/json_docs.h"

#include <regex>
#include <vector>

#include "core/format.h"
#include "core/text.h"
#include "docgen/roff.h"

namespace tovrel::docgen {

namespace {

// Both must match the README's wording exactly, since the lookup fails otherwise.
constexpr std::string_view kSection = "Using tovrel in CI";
constexpr std::string_view kLead = "**JSON results.**";

// Blocks of lines separated by empty lines; a fenced code block stays whole.
std::vector<std::vector<std::string>> blocks(std::string_view text) {
  // Starts with one empty block so that back() is valid; no empty block is ever returned, which
  // lets callers use front() unchecked.
  std::vector<std::vector<std::string>> out(1);
  bool fenced = false;
  for (const std::string& line : core::split(text, '\n')) {
    if (core::trim(line).starts_with("```")) fenced = !fenced;
    if (!fenced && core::trim(line).empty()) {
      if (!out.back().empty()) out.emplace_back();
    } else {
      out.back().push_back(line);
    }
  }
  if (out.back().empty()) out.pop_back();
  return out;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

// "`push --json`" -> "push"; empty when the cell names no --json form.
std::string commandOf(std::string_view cell) {
  // Anchored at the start, so callers trim the cell first and strip a table row's leading pipe.
  static const std::regex form(R"(^`([a-z][a-z -]*) --json`)");
  std::cmatch match;
  if (!std::regex_search(cell.data(), cell.data() + cell.size(), match, form)) return "";
  return match[1].str();
}

struct Note {
  std::string text;
  std::string command;  // the command it is about, or empty
  std::string defines;  // the word it defines, or empty
};

// A paragraph after the table, cut where a line starts with a command's
// "`X --json`".
std::vector<Note> notes(const std::vector<std::string>& block) {
  std::vector<Note> out;
  for (const std::string& line : block) {
    std::string command = commandOf(core::trim(line));
    // The first line opens a note even when it names no command; lines without one continue the
    // current note.
    if (out.empty() || !command.empty()) out.push_back({"", command, ""});
    out.back().text += line + "\n";
  }
  static const std::regex definition(R"(^A ([a-z_]+) is )");
  for (Note& note : out) {
    std::smatch match;
    std::string text = core::trim(note.text);
    if (std::regex_search(text, match, definition)) note.defines = match[1].str();
  }
  return out;
}

bool usesWord(const std::string& text, const std::string& word) {
  // Underscores count as word characters, so "site" isn't found in "site_id". The word goes into
  // the pattern unescaped, which works because definitions capture just lowercase letters and
  // underscores.
  std::regex whole("(^|[^A-Za-z0-9_])" + word + "([^A-Za-z0-9_]|$)");
  return std::regex_search(text, whole);
}

}  // namespace

core::Result<std::map<std::string, std::string>> jsonSections(std::string_view readme) {
  TOVREL_TRY_ASSIGN(std::string section, markdownSection(readme, kSection));
  std::vector<std::vector<std::string>> all = blocks(section);
  std::size_t start = 0;
  while (start < all.size() && !core::trim(all[start].front()).starts_with(kLead)) ++start;
  if (start == all.size()) {
    return core::fail(
        core::format("the README's %q section has no %q paragraph", "## " + std::string(kSection), std::string(kLead)));
  }
  std::vector<std::string> intro;
  std::vector<std::string> table;
  std::vector<Note> after;
  for (std::size_t i = start; i < all.size(); ++i) {
    const std::vector<std::string>& block = all[i];
    std::string first = core::trim(block.front());
    // The next paragraph with a bold opening ends the JSON part.
    if (i > start && first.starts_with("**")) break;
    if (table.empty() && first.starts_with('|')) {
      table = block;
    } else if (table.empty()) {
      std::string text = joined(block);
      if (i == start) text = core::trim(std::string_view(text).substr(text.find(kLead) + kLead.size())) + "\n";
      intro.push_back(text);
    } else {
      std::vector<Note> more = notes(block);
      after.insert(after.end(), more.begin(), more.end());
    }
  }
  // Header, separator and at least one row.
  if (table.size() < 3) return core::fail(core::format("the README's %q paragraphs have no table", std::string(kLead)));

  std::string introRoff;
  for (const std::string& paragraph : intro) introRoff += markdownToRoff(paragraph);
  std::map<std::string, std::string> out;
  for (std::size_t row = 2; row < table.size(); ++row) {
    std::string cells = core::trim(table[row]);
    std::string command = commandOf(core::trim(std::string_view(cells).substr(cells.starts_with('|') ? 1 : 0)));
    if (command.empty()) {
      return core::fail(core::format("the README's JSON table row %q names no command's --json", cells));
    }
    std::string body = introRoff + markdownToRoff(table[0] + "\n" + table[1] + "\n" + table[row] + "\n");
    for (const Note& note : after) {
      // A note on a command goes to that command alone, a definition to the rows using its word,
      // and any other note to every command.
      bool concerns =
          note.command.empty() ? note.defines.empty() || usesWord(cells, note.defines) : note.command == command;
      if (concerns) body += markdownToRoff(note.text);
    }
    out[command] = body;
  }
  return out;
}

}  // namespace tovrel::docgen
