#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/format.h"

namespace tovrel::core {

enum class Colour { None, Red, Green, Yellow, Cyan, BoldBrightCyan, BrightBlack };

// Wraps text in the colour's escape sequences (only when `enabled`).
std::string paint(Colour colour, std::string_view text, bool enabled);

// Whether colour output is on: standard output is a terminal, NO_COLOR is
// empty or unset, and TERM is not "dumb". Decided once per process run.
bool colourWanted(bool stdoutIsTerminal);

// Whether a stream that is (or is not) a terminal may be redrawn in place:
// carriage returns, erase sequences and animation frames. Only a terminal
// that is not "dumb" can show them; in a file or pipe (a CI log) they are
// noise. Decided once per process run.
bool redrawWanted(bool isTerminal);

// The streams a command talks through. Handlers never touch std::cout
// directly, so a test can run a command in-process and read exactly what it
// printed.
struct IO {
  std::istream* in = nullptr;
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  bool stdinIsTerminal = false;
  bool stdoutIsTerminal = false;
  bool colour = false;
  // Whether `out` and `err` may be redrawn in place (redrawWanted): spinner
  // frames and a status line rewritten with carriage returns only then;
  // otherwise whole lines only.
  bool outRedraws = false;
  bool errRedraws = false;
  // Reads one line from the terminal without echo (the line ending removed).
  // Fails when standard input is not a terminal.
  std::function<Result<std::string>()> readSecret;

  // The process's own streams, with colour decided from the environment.
  static IO system();

  std::string paint(Colour c, std::string_view text) const { return core::paint(c, text, colour); }

  // Text from outside made safe for this output (terminalSafe; colour
  // sequences kept only when colour output is on).
  std::string safe(std::string_view text) const;

  // format() for printing: the arguments (texts, lists and errors alike) go
  // through safe() first. A format is the program's own text; its arguments
  // are where the service's words (names, statuses, messages, error texts)
  // reach the terminal.
  template <class... A>
  std::string formatSafe(std::string_view fmt, const A&... args) const {
    return formatv(fmt, safeArgs({FormatArg(args)...}));
  }

  // The colour printer: prints on standard output, appending a line break
  // when the text lacks one. Without arguments the format is printed
  // literally (no placeholder processing); with arguments it is formatted
  // with formatSafe.
  void print(Colour c, std::string_view text) const;
  template <class A, class... R>
  void print(Colour c, std::string_view fmt, const A& a, const R&... rest) const {
    print(c, formatSafe(fmt, a, rest...));
  }

  // Plain output, exactly as given (no line break added); writef formats
  // with formatSafe.
  void write(std::string_view text) const;
  template <class A, class... R>
  void writef(std::string_view fmt, const A& a, const R&... rest) const {
    write(formatSafe(fmt, a, rest...));
  }
  void writeErr(std::string_view text) const;

  // Whether a write to standard output has failed, for instance because the
  // reader of a pipe went away (SIGPIPE is ignored, so the write fails
  // instead of ending the process). Nothing printed after that arrives.
  bool outputFailed() const;

 private:
  std::vector<FormatArg> safeArgs(std::vector<FormatArg> args) const;
};

// One answer line: the characters up to and including the next line feed, or
// whatever remains at end of input (possibly nothing). Never fails.
std::string readLine(std::istream& in);

}  // namespace tovrel::core
