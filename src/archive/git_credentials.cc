#include "archive/git_credentials.h"

#include <cctype>
#include <optional>

#include "core/file.h"
#include "core/text.h"

namespace tovrel::archive {

namespace {

bool isSchemeChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

// Where the authority of a URL ends: at the path, query or fragment, or at a
// character that cannot be part of it in a configuration value.
bool endsAuthority(char c) {
  switch (c) {
    case '/':
    case '?':
    case '#':
    case '"':
    case '\'':
    case '\\':
    case '<':
    case '>':
    case ' ':
    case '\t':
    case '\r':
    case '\n':
    case '\0':
      return true;
    default:
      return false;
  }
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The end of the logical line that starts at `pos`: just past its line feed
// (or the end of the text), running on over line feeds that a backslash
// escapes, as git reads values. A comment ends the line's value; quotes
// keep ";" and "#" from starting one.
std::size_t logicalLineEnd(std::string_view text, std::size_t pos) {
  bool quoted = false;
  bool comment = false;
  for (std::size_t i = pos; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') return i + 1;
    if (comment) continue;
    if (c == '\\') {
      ++i;  // an escaped character, or a line feed that continues the value
      if (i < text.size() && text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      continue;
    }
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && (c == ';' || c == '#')) {
      comment = true;
    }
  }
  return text.size();
}

// The key a key line starts with, lower-cased; empty when the line holds no
// key (blank, a comment, something git would reject).
std::string keyName(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && isBlank(line[i])) ++i;
  std::size_t start = i;
  if (i >= line.size() || std::isalpha(static_cast<unsigned char>(line[i])) == 0) return "";
  while (i < line.size() && (std::isalnum(static_cast<unsigned char>(line[i])) != 0 || line[i] == '-')) ++i;
  return core::toLower(line.substr(start, i - start));
}

// A section header at the start of `line` ("[name]", "[name \"sub\"]",
// "[name.sub]"): the lower-cased name and where the header ends (just past
// "]"), or nothing.
struct Header {
  std::string name;
  std::size_t end = 0;
};

std::optional<Header> sectionHeader(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && isBlank(line[i])) ++i;
  if (i >= line.size() || line[i] != '[') return std::nullopt;
  ++i;
  std::size_t nameStart = i;
  while (i < line.size() && (std::isalnum(static_cast<unsigned char>(line[i])) != 0 || line[i] == '-')) ++i;
  Header header;
  header.name = core::toLower(line.substr(nameStart, i - nameStart));
  bool quoted = false;
  for (; i < line.size() && line[i] != '\n'; ++i) {
    if (quoted && line[i] == '\\') {
      ++i;
      continue;
    }
    if (line[i] == '"') quoted = !quoted;
    if (!quoted && line[i] == ']') {
      header.end = i + 1;
      return header;
    }
  }
  return std::nullopt;
}

bool holdsKey(std::string_view rest) {
  for (char c : rest) {
    if (isBlank(c) || c == '\r') continue;
    return c != '\n' && c != '#' && c != ';';
  }
  return false;
}

}  // namespace

namespace {

// `name` relative to the folder holding a ".git" directory.
bool holdsCredentialsInRepository(std::string_view name) {
  if (name == ".git/config" || name == ".git/config.worktree" || name == ".git/FETCH_HEAD") return true;
  if (!name.starts_with(".git/modules/") && !name.starts_with(".git/worktrees/")) return false;
  const std::string base = core::baseName(name);
  return base == "config" || base == "config.worktree" || base == "FETCH_HEAD";
}

}  // namespace

bool mayHoldGitCredentials(std::string_view name) {
  // The project's own repository, or one nested in it (the directory walk,
  // outside any work tree, packs a cloned folder's ".git" too).
  for (std::size_t at = name.find(".git/"); at != std::string_view::npos; at = name.find(".git/", at + 1)) {
    if ((at == 0 || name[at - 1] == '/') && holdsCredentialsInRepository(name.substr(at))) return true;
  }
  return false;
}

std::string withoutURLCredentials(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (std::size_t at = text.find("://"); at != std::string_view::npos; at = text.find("://", at + 3)) {
    // A scheme of letters, digits, "+", "-" and "." that begins with a letter.
    std::size_t schemeStart = at;
    while (schemeStart > 0 && isSchemeChar(text[schemeStart - 1])) --schemeStart;
    while (schemeStart < at && std::isalpha(static_cast<unsigned char>(text[schemeStart])) == 0) ++schemeStart;
    if (schemeStart == at) continue;
    const std::size_t authority = at + 3;
    std::size_t end = authority;
    while (end < text.size() && !endsAuthority(text[end])) ++end;
    const std::size_t userEnd = text.substr(authority, end - authority).rfind('@');
    if (userEnd == std::string_view::npos) continue;
    out.append(text.substr(copied, authority - copied));
    copied = authority + userEnd + 1;
  }
  out.append(text.substr(copied));
  return out;
}

std::string gitConfigWithoutCredentials(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inCredentialSection = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (auto header = sectionHeader(text.substr(pos))) {
      inCredentialSection = header->name == "credential";
      const std::string_view headerText = text.substr(pos, header->end);
      std::size_t lineEnd = text.find('\n', pos + header->end);
      lineEnd = lineEnd == std::string_view::npos ? text.size() : lineEnd + 1;
      const std::string_view rest = text.substr(pos + header->end, lineEnd - pos - header->end);
      if (!holdsKey(rest)) {
        if (!inCredentialSection) out += withoutURLCredentials(text.substr(pos, lineEnd - pos));
        pos = lineEnd;
        continue;
      }
      // A key on the header's own line ("[http] extraheader = ...") is read
      // like a key line of its own.
      if (!inCredentialSection) out += withoutURLCredentials(headerText);
      pos += header->end;
    }
    const std::size_t end = logicalLineEnd(text, pos);
    const std::string_view line = text.substr(pos, end - pos);
    pos = end;
    if (inCredentialSection || keyName(line) == "extraheader") {
      // The line break of a dropped key on a header's line stays, so the
      // next line does not join the header.
      if (!out.empty() && out.back() != '\n' && !line.empty() && line.back() == '\n') out += '\n';
      continue;
    }
    out += withoutURLCredentials(line);
  }
  return out;
}

}  // namespace tovrel::archive
