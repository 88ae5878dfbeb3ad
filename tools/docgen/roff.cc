/*
 * Converts plain text and a small part of Markdown to roff. markdownToRoff() cuts its input into
 * blocks at blank lines, blockToRoff() picks a form from the block's first line, and the text then
 * passes through inlineToRoff() and bodyLine(). appendEscaped() does the character escaping for
 * both the Markdown path and roffText(). markdownSection() only cuts out a section and returns it
 * still as Markdown.
 */
#include "docgen/roff.h"

#include <cstdio>
#include <vector>

#include "core/format.h"
#include "core/text.h"

namespace tovrel::docgen {

namespace {

// The character at the start of `text`, escaped for roff, appended to
// `out`; returns the bytes it took. Characters beyond ASCII are written as
// \[uXXXX], which every roff reads whatever its input encoding.
std::size_t appendEscaped(std::string& out, std::string_view text) {
  // `text` must not be empty; the callers loop only while characters remain.
  char c = text.front();
  if (c == '\\') {
    out += "\\e";
  } else if (c == '-') {
    out += "\\-";
  } else if (static_cast<unsigned char>(c) < 0x80) {
    out += c;
  } else if (std::size_t length = core::utf8SequenceLength(text); length > 1) {
    // The mask keeps the payload bits of the lead byte, and each following byte adds six. For C3
    // A9 the length is 2, the mask 0x1f, and 3 << 6 | 0x29 gives 0xE9, written \[u00E9].
    char32_t code = static_cast<unsigned char>(c) & (0xff >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(text[k]) & 0x3f);
    char escape[16];
    std::snprintf(escape, sizeof escape, "\\[u%04X]", static_cast<unsigned>(code));
    out += escape;
    return length;
  } else {
    // A byte that starts no multi-byte sequence becomes the replacement character, and the scan
    // resumes at the next byte.
    out += "\\[uFFFD]";
  }
  return 1;
}

// Inline Markdown: `code` and **bold** in bold, [text](url) as its text.
std::string inlineToRoff(std::string_view text) {
  std::string out;
  bool code = false;
  bool bold = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '`') {
      code = !code;
      out += code ? "\\fB" : "\\fR";
    } else if (!code && text.substr(i, 2) == "**") {
      bold = !bold;
      out += bold ? "\\fB" : "\\fR";
      // Skips the second asterisk; the loop's own step skips the first.
      ++i;
    } else if (!code && c == '[') {
      auto close = text.find("](", i);
      auto end = close == std::string_view::npos ? close : text.find(')', close);
      // Without both "](" and a later ")" this is no link, so the bracket stays as plain text.
      if (end == std::string_view::npos) {
        out += c;
        continue;
      }
      std::string_view linked = text.substr(i + 1, close - i - 1);
      // Link text is escaped but not scanned for code or bold.
      for (std::size_t k = 0; k < linked.size();) k += appendEscaped(out, linked.substr(k));
      i = end;
    } else {
      // One less than the bytes taken, because the loop adds one itself.
      i += appendEscaped(out, text.substr(i)) - 1;
    }
  }
  // An unclosed marker would otherwise leave the font bold for the text that follows.
  if (code || bold) out += "\\fR";
  return out;
}

// A body line must not start a roff request.
std::string bodyLine(std::string line) {
  if (!line.empty() && (line.front() == '.' || line.front() == '\'')) line.insert(0, "\\&");
  return line + "\n";
}

// A paragraph tagged with `tag` when the text begins with inline code
// (optionally followed by ":"), else a plain paragraph.
std::string tagged(std::string_view text) {
  std::string t = core::trim(text);
  if (t.starts_with('`')) {
    auto close = t.find('`', 1);
    if (close != std::string::npos) {
      // The tag keeps its backticks so that inlineToRoff() sets it in bold: "`--json`: print JSON"
      // gives the tag "`--json`" and the text "print JSON".
      std::string tag = t.substr(0, close + 1);
      std::string rest = core::trim(std::string_view(t).substr(close + 1));
      if (rest.starts_with(':')) rest = core::trim(std::string_view(rest).substr(1));
      return ".TP\n" + bodyLine(inlineToRoff(tag)) + bodyLine(inlineToRoff(rest));
    }
  }
  return ".IP \\(bu 2\n" + bodyLine(inlineToRoff(t));
}

std::vector<std::string> tableCells(std::string_view row) {
  std::string r = core::trim(row);
  // The outer pipes go first, or splitting would yield an empty cell at each end: "| a | b |"
  // becomes "a" and "b".
  if (r.starts_with('|')) r.erase(0, 1);
  if (r.ends_with('|')) r.pop_back();
  std::vector<std::string> cells;
  for (const std::string& cell : core::split(r, '|')) cells.push_back(core::trim(cell));
  return cells;
}

// True for the "|---|:--:|" row under a header, and also for a row whose cells are all blank.
bool isTableRule(const std::vector<std::string>& cells) {
  for (const std::string& cell : cells) {
    if (cell.find_first_not_of("-: ") != std::string::npos) return false;
  }
  return true;
}

// A pipe table without its header: each row a tagged paragraph, the first
// cell the tag and the others the text.
std::string tableToRoff(const std::vector<std::string>& rows) {
  std::string out;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    std::vector<std::string> cells = tableCells(rows[i]);
    if (isTableRule(cells) || cells.empty()) continue;
    // A row "| x | y | z |" gets the tag "x" and the text "y; z".
    std::vector<std::string> rest(cells.begin() + 1, cells.end());
    out += ".TP\n" + bodyLine(inlineToRoff(cells.front())) + bodyLine(inlineToRoff(core::join(rest, "; ")));
  }
  return out;
}

// "- " items, each with its indented continuation lines.
std::string listToRoff(const std::vector<std::string>& lines) {
  std::vector<std::string> items;
  for (const std::string& line : lines) {
    std::string t = core::trim(line);
    // Lines are trimmed first, so an indented "- " line starts an item at the same level as the
    // others.
    if (t.starts_with("- ")) {
      items.push_back(t.substr(2));
    } else if (!items.empty()) {
      items.back() += " " + t;
    }
  }
  std::string out;
  for (const std::string& item : items) out += tagged(item);
  return out;
}

// `lines` must not be empty. The first line decides for the whole block, so a list that follows a
// paragraph without a blank line is joined into that paragraph.
std::string blockToRoff(const std::vector<std::string>& lines) {
  std::string first = core::trim(lines.front());
  if (first.starts_with('|')) return tableToRoff(lines);
  if (first.starts_with("- ")) return listToRoff(lines);
  std::vector<std::string> words;
  for (const std::string& line : lines) words.push_back(core::trim(line));
  return ".PP\n" + bodyLine(inlineToRoff(core::join(words, " ")));
}

}  // namespace

std::string roffText(std::string_view text) {
  std::string out;
  bool lineStart = true;
  for (std::size_t i = 0; i < text.size();) {
    char c = text[i];
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    i += appendEscaped(out, text.substr(i));
    // Only a line break sets this again, so periods and quotes inside a line stay as they are.
    lineStart = c == '\n';
  }
  return out;
}

std::string markdownToRoff(std::string_view markdown) {
  std::string out;
  std::vector<std::string> block;
  for (const std::string& line : core::split(markdown, '\n')) {
    if (core::trim(line).empty()) {
      if (!block.empty()) out += blockToRoff(block);
      block.clear();
    } else {
      block.push_back(line);
    }
  }
  // The last block may have no blank line after it to flush it.
  if (!block.empty()) out += blockToRoff(block);
  return out;
}

core::Result<std::string> markdownSection(std::string_view document, std::string_view heading) {
  std::string wanted = "## " + std::string(heading);
  std::vector<std::string> lines = core::split(document, '\n');
  if (document.ends_with('\n')) lines.pop_back();  // no line after the last line break
  std::string body;
  bool inside = false;
  bool found = false;
  bool fenced = false;
  for (const std::string& raw : lines) {
    std::string line = raw;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Inside a fence, a line such as "# comment" is content and must not end the section.
    if (line.starts_with("```")) fenced = !fenced;
    bool heading2 = !fenced && (line.starts_with("# ") || line.starts_with("## "));
    if (heading2) {
      // Each heading of level one or two opens or closes the section, while "### " lines stay in
      // the body. If the wanted heading occurs twice, both bodies are joined.
      inside = core::trim(line) == wanted;
      found = found || inside;
      continue;
    }
    if (inside) body += line + "\n";
  }
  if (!found) return core::fail(core::format("the README has no %q section", wanted));
  if (core::trim(body).empty()) return core::fail(core::format("the README's %q section is empty", wanted));
  return body;
}

}  // namespace tovrel::docgen
