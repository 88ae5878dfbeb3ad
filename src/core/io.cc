#include "core/io.h"

#include <cstdlib>
#include <iostream>

#include "core/console.h"
#include "core/terminal.h"
#include "core/text.h"

namespace tovrel::core {

namespace {

// The SGR sequence that starts each colour.
std::string_view escapeCode(Colour colour) {
  switch (colour) {
    case Colour::Red:
      return "\x1b[31m";
    case Colour::Green:
      return "\x1b[32m";
    case Colour::Yellow:
      return "\x1b[33m";
    case Colour::Cyan:
      return "\x1b[36m";
    case Colour::BoldBrightCyan:
      return "\x1b[96;1m";
    case Colour::BrightBlack:
      return "\x1b[90m";
    case Colour::None:
      break;
  }
  return "";
}

}  // namespace

std::string paint(Colour colour, std::string_view text, bool enabled) {
  if (!enabled || colour == Colour::None) return std::string(text);
  std::string_view code = escapeCode(colour);
  std::string out;
  out.reserve(text.size() + 10);
  out.append(code);
  out.append(text);
  out.append("\x1b[0m");
  return out;
}

bool redrawWanted(bool isTerminal) {
  if (!isTerminal) return false;
  const char* term = std::getenv("TERM");
  return term == nullptr || std::string_view(term) != "dumb";
}

bool colourWanted(bool stdoutIsTerminal) {
  const char* noColour = std::getenv("NO_COLOR");
  if (noColour != nullptr && *noColour != '\0') return false;
  return redrawWanted(stdoutIsTerminal);
}

IO IO::system() {
  IO io;
  io.in = &std::cin;
  io.out = &std::cout;
  io.err = &std::cerr;
  installConsoleStreams();
  io.stdinIsTerminal = isTerminal(0);
  io.stdoutIsTerminal = isTerminal(1);
  io.colour = colourWanted(io.stdoutIsTerminal) && enableColourSequences(1);
  io.outRedraws = redrawWanted(io.stdoutIsTerminal);
  const bool errIsTerminal = isTerminal(2);
  io.errRedraws = redrawWanted(errIsTerminal) && enableColourSequences(2);
  io.readSecret = [] { return readPasswordFromTerminal(0); };
  return io;
}

std::string IO::safe(std::string_view text) const {
  return terminalSafe(text, colour ? ColourSequences::Keep : ColourSequences::Drop);
}

std::vector<FormatArg> IO::safeArgs(std::vector<FormatArg> args) const {
  for (FormatArg& arg : args) {
    // This refers into arg, so each replacement is built in full before the assignment overwrites
    // what it was read from, and value must not be used after that. Numbers and booleans pass
    // through unchanged, and a null error stays as it is.
    const FormatArg::Value& value = arg.value();
    if (const auto* text = std::get_if<std::string>(&value)) {
      arg = FormatArg(safe(*text));
    } else if (const auto* list = std::get_if<std::vector<std::string>>(&value)) {
      std::vector<std::string> cleaned;
      cleaned.reserve(list->size());
      for (const std::string& item : *list) cleaned.push_back(safe(item));
      // Stays a list, so that %q still quotes item by item.
      arg = FormatArg(cleaned);
    } else if (const auto* error = std::get_if<const Error*>(&value); error != nullptr && *error != nullptr) {
      // Printing shows an error as its text, so the text stands in for it.
      arg = FormatArg(safe((*error)->text()));
    }
  }
  return args;
}

void IO::print(Colour c, std::string_view text) const {
  bool needsBreak = text.empty() || text.back() != '\n';
  if (colour && c != Colour::None) {
    // Colour the text but keep the line break outside the escape codes.
    std::string_view body = text;
    std::string_view tail;
    // "done\n" splits into "done" and "\n"; only the last line break is moved out, earlier ones
    // stay inside the colour.
    if (!needsBreak) {
      body = text.substr(0, text.size() - 1);
      tail = "\n";
    }
    *out << paint(c, body) << tail;
  } else {
    *out << text;
  }
  if (needsBreak) *out << '\n';
  out->flush();
}

void IO::write(std::string_view text) const {
  *out << text;
  out->flush();
}

bool IO::outputFailed() const { return out != nullptr && out->fail(); }

void IO::writeErr(std::string_view text) const {
  *err << text;
  err->flush();
}

std::string readLine(std::istream& in) {
  std::string line;
  char c;
  while (in.get(c)) {
    line += c;
    if (c == '\n') break;
  }
  // Reaching the end of input sets failbit along with eofbit. Dropping only failbit leaves eof()
  // true, which lets a caller tell an unfinished last line, or no input, from an ordinary answer.
  if (!in) in.clear(in.rdstate() & ~std::ios::failbit);
  return line;
}

}  // namespace tovrel::core
