#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/format.h"
#include "core/io.h"
#include "core/json_text.h"
#include "core/text.h"

namespace tovrel::core {
namespace {

struct Payload {
  int status;
};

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
  struct Case {
    std::string got, want;
  };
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
  EXPECT_TRUE(equalFold("Straße", "STRAßE"));
  EXPECT_FALSE(equalFold("main", "mainline"));
  EXPECT_EQ(charCount("a—b─"), 4u);
  EXPECT_EQ(split("a,,b", ','), (std::vector<std::string>{"a", "", "b"}));
  long long n = 0;
  EXPECT_TRUE(parseInt("-12", n));
  EXPECT_EQ(n, -12);
  EXPECT_TRUE(parseInt("+7", n));
  EXPECT_FALSE(parseInt("2x", n));
  EXPECT_FALSE(parseInt("", n));
  EXPECT_FALSE(parseInt("99999999999999999999", n));
}

TEST(ColourPrinter, LineBreaksColoursAndLiteralFormats) {
  std::ostringstream out;
  IO io;
  io.out = &out;
  io.print(Colour::Red, "100% sure %s");  // no arguments: printed literally
  io.print(Colour::Green, "✓ Saved %s\n", "x");
  EXPECT_EQ(out.str(), "100% sure %s\n✓ Saved x\n");

  std::ostringstream coloured;
  io.out = &coloured;
  io.colour = true;
  io.print(Colour::Yellow, "wait");
  io.print(Colour::Cyan, "note\n");
  EXPECT_EQ(coloured.str(), "\x1b[33mwait\x1b[0m\n\x1b[36mnote\x1b[0m\n");
  EXPECT_EQ(paint(Colour::BoldBrightCyan, "h", true), "\x1b[96;1mh\x1b[0m");
  EXPECT_EQ(paint(Colour::BrightBlack, "h", false), "h");
}

TEST(ColourPrinter, OffForNonTerminalsNoColorAndDumbTerminals) {
  ::unsetenv("NO_COLOR");
  ::setenv("TERM", "xterm", 1);
  EXPECT_TRUE(colourWanted(true));
  EXPECT_FALSE(colourWanted(false));
  ::setenv("NO_COLOR", "", 1);
  EXPECT_TRUE(colourWanted(true));  // an empty NO_COLOR does not count
  ::setenv("NO_COLOR", "1", 1);
  EXPECT_FALSE(colourWanted(true));
  ::unsetenv("NO_COLOR");
  ::setenv("TERM", "dumb", 1);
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
  EXPECT_EQ(readableJsonError("[not the library] text"), "[not the library] text");
  EXPECT_EQ(readableJsonError("std::bad_alloc"), "std::bad_alloc");
}

TEST(Reading, OneLineAtATime) {
  std::istringstream in("first\nsecond\r\nlast");
  EXPECT_EQ(readLine(in), "first\n");
  EXPECT_EQ(readLine(in), "second\r\n");
  EXPECT_EQ(readLine(in), "last");
  EXPECT_EQ(readLine(in), "");
}

}  // namespace
}  // namespace tovrel::core
