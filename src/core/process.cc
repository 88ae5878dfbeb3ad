#include "core/process.h"

namespace tovrel::core {

std::string childComplaint(const Error& error) {
  const detail::Complaint* said = error.find<detail::Complaint>();
  return said != nullptr ? said->text : std::string();
}

std::string quoteWindowsArg(std::string_view arg) {
  if (arg.empty()) return "\"\"";
  if (arg.find_first_of(" \t\"") == std::string_view::npos) return std::string(arg);
  // Backslashes stay single except where Windows' argument parser would
  // read them as escaping a double quote: right before an escaped quote
  // and right before the closing quote. Left alone there, "C:\dir with
  // space\" would swallow its closing quote.
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      quoted.append(backslashes * 2 + 1, '\\');
    } else {
      quoted.append(backslashes, '\\');
    }
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

}  // namespace tovrel::core
