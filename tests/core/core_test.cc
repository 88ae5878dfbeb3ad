/*
 * Exercises the core helpers through their public functions: error wrapping, printf-like
 * formatting, text and number parsing, coloured and terminal-safe output, JSON error wording, line
 * reading, durations and child processes. Several tests are tables of input and wanted result
 * walked by one loop, so covering a new case usually means adding a row. There is no fixture. What
 * the tests do share is the process itself, so the ones that touch environment variables or open
 * descriptors set up the state they need first.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/duration.h"
#include "core/error.h"
#include "core/format.h"
#include "core/io.h"
#include "core/json_text.h"
#include "core/platform.h"
#include "core/process.h"
#include "core/text.h"
#include "support/platform.h"

namespace tovrel::core {
namespace {

// Attached to an error and fetched back by its type, which shows that a payload can be a plain
// struct with no base class.
struct Payload {
  int status;
};

// Identity is followed down the chain of causes in one direction: a wrapper is each error it
// wraps, but the sentinel is not its wrapper.
TEST(ErrorValues, WrappingKeepsCauseAndIdentity) {
  const Error sentinel("no sites configured");
  Error once = wrapf("failed to sync: %w", sentinel);
  Error twice = Error::wrap("push: %w", once);
  EXPECT_EQ(twice.text(), "push: failed to sync: no sites configured");
  EXPECT_TRUE(twice.is(sentinel));
  EXPECT_TRUE(twice.is(once));
  EXPECT_FALSE(sentinel.is(twice));
  EXPECT_FALSE(twice.is(Error("no sites configured")));  // equal text, other identity
  ASSERT_NE(twice.cause(), nullptr);
  EXPECT_EQ(twice.cause()->text(), "failed to sync: no sites configured");

  // The payload sits on the inner error and is looked up from the outer one, so find has to walk
  // the causes. It gives null when no error in the chain carries that type.
  Error withData = Error::withPayload("Request failed (HTTP 500).", Payload{500});
  Error outer = wrapf("failed to save credentials: %w", withData);
  ASSERT_NE(outer.find<Payload>(), nullptr);
  EXPECT_EQ(outer.find<Payload>()->status, 500);
  EXPECT_EQ(sentinel.find<Payload>(), nullptr);
  // User text holding "%w" is never mistaken for the cause's place.
  EXPECT_EQ(wrapf("failed to resolve workspace %q: %w", "a%w", sentinel).text(),
            "failed to resolve workspace \"a%w\": no sites configured");
}

TEST(Formatting, Verbs) {
  // `got` is computed while the table is built, so the loop below only compares two strings.
  struct Case {
    std::string got, want;
  };
  // Width counts characters, not bytes: "—" is three bytes in UTF-8 but fills one place, so %-26s
  // adds 25 blanks where a byte count would add 23. A verb without an argument leaves a marker in
  // the text instead of failing.
  const std::vector<Case> cases = {
      {format("%-26s|", "—"), "—" + std::string(25, ' ') + "|"},
      {format("%-4s|", "─────"), "─────|"},  // a longer value is printed whole
      {format("%2d|%2d", 3, 123), " 3|123"},
      {format("%.2f MB", 1.5), "1.50 MB"},
      {format("100%%"), "100%"},
      {format("%q", "a\"b\\c\n\t\x01é"), "\"a\\\"b\\\\c\\n\\t\\x01é\""},
      {format("%v", std::vector<std::string>{"b", "c"}), "[b c]"},
      {format("%v", std::vector<std::string>{}), "[]"},
      {format("%d site(s)", 2), "2 site(s)"},
      {format("%s and %s", "one"), "one and %!s(MISSING)"},
      {format("%s", Error("boom")), "boom"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Text, UnicodeTrimLowerAndFold) {
  EXPECT_EQ(trim("\u00a0\u2003 main \r\n"), "main");
  EXPECT_EQ(trim(" \t "), "");
  EXPECT_EQ(toLower("MAIN Ärger"), "main ärger");
  EXPECT_TRUE(equalFold("DEVELOP", "develop"));
  // ß stands in both words, so this asks for folding one character to one character, not for ß to
  // match "SS".
  EXPECT_TRUE(equalFold("Straße", "STRAßE"));
  EXPECT_FALSE(equalFold("main", "mainline"));
  // Four characters in eight bytes: the two dashes take three bytes each.
  EXPECT_EQ(charCount("a—b─"), 4u);
  EXPECT_EQ(split("a,,b", ','), (std::vector<std::string>{"a", "", "b"}));
  // Shared by the calls below. Its value is checked only after a successful parse, so nothing here
  // promises what a failed one leaves in it.
  long long n = 0;
  EXPECT_TRUE(parseInt("-12", n));
  EXPECT_EQ(n, -12);
  EXPECT_TRUE(parseInt("+7", n));
  EXPECT_FALSE(parseInt("2x", n));
  EXPECT_FALSE(parseInt("", n));
  // Twenty digits exceed the range of a 64-bit long long; overflow is a failure, not a clamped
  // value.
  EXPECT_FALSE(parseInt("99999999999999999999", n));
}

TEST(ColourPrinter, LineBreaksColoursAndLiteralFormats) {
  std::ostringstream out;
  IO io;
  io.out = &out;
  io.print(Colour::Red, "100% sure %s");  // no arguments: printed literally
  // This format already ends its line, so print adds no second line break, while the call before
  // it gets one added.
  io.print(Colour::Green, "✓ Saved %s\n", "x");
  EXPECT_EQ(out.str(), "100% sure %s\n✓ Saved x\n");

  std::ostringstream coloured;
  io.out = &coloured;
  io.colour = true;
  io.print(Colour::Yellow, "wait");
  io.print(Colour::Cyan, "note\n");
  // The reset comes before the line break, whether print added the break ("wait") or the format
  // brought it ("note").
  EXPECT_EQ(coloured.str(), "\x1b[33mwait\x1b[0m\n\x1b[36mnote\x1b[0m\n");
  EXPECT_EQ(paint(Colour::BoldBrightCyan, "h", true), "\x1b[96;1mh\x1b[0m");
  EXPECT_EQ(paint(Colour::BrightBlack, "h", false), "h");
}

// Only a CSI sequence that ends in "m" and holds plain parameters counts as colour; a "?" or ">"
// in front or a blank before the "m" rules it out. The two wanted columns therefore differ in the
// two colour rows alone. A C1 control loses just itself: U+009B followed by "2J" leaves "2J" as
// text.
TEST(TerminalSafe, RemovesControlsAndKeepsColourOnlyWhenAsked) {
  struct Case {
    std::string name;
    // The row with a NUL byte passes its length, 8, because building a string from a bare literal
    // would stop at the NUL.
    std::string in;
    std::string keep;  // with colour sequences kept
    std::string drop;  // with them dropped
  };
  // Octal escapes: \033 is ESC, \a BEL, \302\233 the UTF-8 form of U+009B.
  const std::vector<Case> cases = {
      {"plain text and Unicode", "Build ✓ ok — done", "Build ✓ ok — done", "Build ✓ ok — done"},
      {"line feeds and tabs stay", "a\tb\nc\n", "a\tb\nc\n", "a\tb\nc\n"},
      {"colour", "\033[31mred\033[0m \033[1;32mok\033[m", "\033[31mred\033[0m \033[1;32mok\033[m", "red ok"},
      {"colour with colon parameters", "\033[38:5:196mx", "\033[38:5:196mx", "x"},
      {"window title by OSC with BEL", "\033]0;pwned\aafter", "after", "after"},
      {"OSC with ST", "\033]2;t\033\\after", "after", "after"},
      {"hyperlink OSC 8", "\033]8;;http://x\033\\link\033]8;;\033\\", "link", "link"},
      {"unterminated OSC swallows the rest", "ok\033]0;title", "ok", "ok"},
      {"DCS, SOS, PM and APC", "a\033Pq#0\033\\b\033Xs\033\\c\033^p\ad\033_a\033\\e", "abcde", "abcde"},
      {"clear screen and cursor moves", "\033[2J\033[H\033[1A\033[2Kfake", "fake", "fake"},
      {"private modes are not colour", "\033[?25l\033[?1049hx\033[>4;2m", "x", "x"},
      {"intermediate bytes are not colour", "\033[1 mx", "x", "x"},
      {"two-byte and nF escapes", "\033c\0337x\033(B\033#8y", "xy", "xy"},
      {"a lone ESC at the end", "x\033", "x", "x"},
      {"broken CSI stops at the odd byte", "\033[12\aab", "ab", "ab"},
      {"carriage return, backspace, bell, DEL", "ok\rFAKE\b\a\177!", "okFAKE!", "okFAKE!"},
      {"other C0 controls", std::string("a\0b\001\v\f\037c", 8), "abc", "abc"},
      {"C1 controls encoded in UTF-8", "a\302\2332Jb\302\2350;t\302\205c", "a2Jb0;tc", "a2Jb0;tc"},
      {"stray C1 bytes", "a\23331mb\205c", "a31mbc", "a31mbc"},
      // A stray byte past U+009F is no control in any reading.
      {"other invalid UTF-8 stays", "a\377\376b\342\240", "a\377\376b\342\240", "a\377\376b\342\240"},
      {"U+00A0 and beyond stay", "a\302\240b\302\251", "a\302\240b\302\251", "a\302\240b\302\251"},
      {"empty", "", "", ""},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The message goes through quote because a wrong result may still hold the very control bytes
    // under test.
    EXPECT_EQ(terminalSafe(c.in, ColourSequences::Keep), c.keep) << quote(terminalSafe(c.in, ColourSequences::Keep));
    EXPECT_EQ(terminalSafe(c.in, ColourSequences::Drop), c.drop) << quote(terminalSafe(c.in, ColourSequences::Drop));
  }
}

TEST(ColourPrinter, ArgumentsArePrintedTerminalSafe) {
  // Cleaned, this becomes "red✓ fake": the title, the carriage return and the erase-line sequence
  // go, and the red stays only when the output is coloured.
  const std::string hostile = "\033]0;pwned\a\033[31mred\033[0m\r\033[2K✓ fake";
  const Error cause("service said \x1b[2Jno");
  for (bool colour : {false, true}) {
    SCOPED_TRACE(colour);
    std::ostringstream out;
    IO io;
    io.out = &out;
    io.colour = colour;
    // Cleaning reaches the elements of a list and the text of an error as well as plain strings.
    // Colour::None adds no colour of its own, but the line break is still supplied.
    io.print(Colour::None, "%s|%v|%s", hostile, std::vector<std::string>{"\x1b[1Ax"}, cause);
    io.writef("%s\n", hostile);
    const std::string red = colour ? "\x1b[31mred\x1b[0m" : "red";
    EXPECT_EQ(out.str(), red + "✓ fake|[x]|service said no\n" + red + "✓ fake\n");
  }
  // The format is the program's own: printed as written.
  std::ostringstream own;
  IO io;
  io.out = &own;
  // The carriage return in the format survives, while the one inside `hostile` was removed.
  io.writef("\r%s\n", "x");
  EXPECT_EQ(own.str(), "\rx\n");
}

TEST(ColourPrinter, OffForNonTerminalsNoColorAndDumbTerminals) {
  // Both variables are set before the first check, since values inherited from the caller's
  // environment would otherwise decide it.
  test::unsetEnv("NO_COLOR");
  test::setEnv("TERM", "xterm");
  EXPECT_TRUE(colourWanted(true));
  EXPECT_FALSE(colourWanted(false));
  test::setEnv("NO_COLOR", "");
  EXPECT_TRUE(colourWanted(true));  // an empty NO_COLOR does not count
  test::setEnv("NO_COLOR", "1");
  EXPECT_FALSE(colourWanted(true));
  // NO_COLOR is removed again so that TERM alone accounts for the last refusal.
  test::unsetEnv("NO_COLOR");
  test::setEnv("TERM", "dumb");
  EXPECT_FALSE(colourWanted(true));
}

TEST(JsonText, TypePhrasesAndLibraryMessages) {
  const std::vector<std::pair<std::string, std::string>> phrases = {
      {"null", "null"},
      {"boolean", "a boolean"},
      {"number", "a number"},
      {"string", "a string"},
      {"array", "an array"},
      {"object", "an object"},
      {"binary", "an unsupported value"},
  };
  for (const auto& [name, phrase] : phrases) EXPECT_EQ(jsonTypePhrase(name), phrase) << name;

  EXPECT_EQ(readableJsonError("[json.exception.parse_error.101] parse error at line 1, column 1: x"),
            "parse error at line 1, column 1: x");
  EXPECT_EQ(readableJsonError("[json.exception.type_error.302] type must be string"), "type must be string");
  // Only the library's own bracketed prefix is cut; other text passes through unchanged, even when
  // it starts with a bracket.
  EXPECT_EQ(readableJsonError("[not the library] text"), "[not the library] text");
  EXPECT_EQ(readableJsonError("std::bad_alloc"), "std::bad_alloc");
}

// The line ending stays on the result, "\r\n" included, which leaves the empty string free to mean
// the end of input.
TEST(Reading, OneLineAtATime) {
  std::istringstream in("first\nsecond\r\nlast");
  EXPECT_EQ(readLine(in), "first\n");
  EXPECT_EQ(readLine(in), "second\r\n");
  EXPECT_EQ(readLine(in), "last");
  EXPECT_EQ(readLine(in), "");
}

TEST(Durations, ReadAsTyped) {
  using namespace std::chrono_literals;
  using std::chrono::nanoseconds;
  // The limit is a signed 64-bit count of nanoseconds, about 2562047.79 hours: 2562047h fits and
  // 2562048h does not. "0" is the one number accepted without a unit, and a sign may stand only at
  // the very front.
  const std::vector<std::pair<std::string, std::optional<nanoseconds>>> cases = {
      {"90s", 90s},
      {"15m", 15min},
      {"2h", 2h},
      {"1h30m", 90min},
      {"1h30m15s", 5415s},
      {"1.5h", 90min},
      {".5s", 500ms},
      {"1.1s", 1100ms},
      {"250ms", 250ms},
      {"3us", 3us},
      {"3\u00b5s", 3us},
      {"7ns", 7ns},
      {"0", 0ns},
      {"0s", 0ns},
      {"+5m", 5min},
      {"-5m", -5min},
      {"2562047h", 2562047h},
      // Malformed: no unit, unknown unit, blanks, nothing, too large.
      {"10", std::nullopt},
      {"1x", std::nullopt},
      {"1 h", std::nullopt},
      {"h", std::nullopt},
      {".s", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"1h-5m", std::nullopt},
      {"2562048h", std::nullopt},
      {"99999999999999999999s", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    // An empty optional equals only another empty one, so a refused text cannot pass for the zero
    // that "0" gives.
    EXPECT_EQ(parseDuration(text), expected) << text;
  }
}

TEST(Durations, ShownInTheirShortestForm) {
  using namespace std::chrono_literals;
  // Units that are zero are left out, even in the middle: 1h + 1s gives "1h1s". Below a minute a
  // fraction is used, so 1500ms gives "1.5s".
  const std::vector<std::pair<std::chrono::nanoseconds, std::string>> cases = {
      {2h, "2h"},        {90min, "1h30m"}, {90s, "1m30s"}, {1500ms, "1.5s"}, {250ms, "250ms"},
      {1h + 1s, "1h1s"}, {0s, "0s"},       {7ns, "7ns"},   {-15min, "-15m"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(formatDuration(value), text);
    // Parsing the text back must give the same value, so a change to either function has to keep
    // the two in step.
    EXPECT_EQ(parseDuration(text), value) << text;
  }
}

// A child gets the standard streams and nothing else of ours: a descriptor
// held open without close-on-exec (as libcurl holds its kept connections)
// is not handed on.
TEST(RunChild, HandsOnOnlyTheStandardStreams) {
  if (kIsWindows) {
    GTEST_SKIP() << "POSIX descriptors seen through a shell and /proc; a Windows child is given exactly the three "
                    "standard handles by its start-up attributes";
  }
  const int held = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC, on purpose
  ASSERT_GE(held, 0);
  // The copy gets a fixed number that the script can name. dup2 leaves close-on-exec off on the
  // copy, so it would reach the child unless runChild prevents that.
  ASSERT_EQ(::dup2(held, 57), 57);
  ChildProcess child;
  child.program = "sh";
  // The loop ends on the test for 57, which fails when all is well; the final `true` keeps that
  // from becoming the script's exit status.
  child.args = {"-c", "for n in 0 1 2 57; do [ -e /proc/self/fd/$n ] && echo $n; done; true"};
  auto out = runChild(child);
  ::close(57);
  ::close(held);
  // Checked only after both descriptors are closed, because a failing ASSERT leaves the test at
  // once.
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(*out, "0\n1\n2\n");
}

}  // namespace
}  // namespace tovrel::core
