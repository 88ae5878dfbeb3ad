/*
 * Feeds typed bytes to the prompt readers through in-memory streams and compares the returned
 * answer, and in several tests the exact text printed. A table row builds its own Streams, so
 * unread input and earlier output cannot reach the next row; one test asks three questions of a
 * single stream on purpose. The tables keep an empty line apart from end of input, because
 * readYesNoToChange and readPlanChoice with two choices answer those two differently.
 */
#include "cmd/prompt.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace tovrel::cmd {
namespace {

// io holds pointers to the three streams beside it, so a Streams has to stay where it was built; a
// moved one would still point into the old object.
struct Streams {
  explicit Streams(const std::string& input, bool colour = false) : in(input) {
    io.in = &in;
    io.out = &out;
    io.err = &err;
    io.colour = colour;
    // One flag sets both, so a coloured case also counts as writing to a terminal.
    io.stdoutIsTerminal = colour;
  }
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  core::IO io;
};

// The tables below give the default as a bool: true for "[Y/n]".
DefaultAnswer defaultOf(bool yes) { return yes ? DefaultAnswer::Yes : DefaultAnswer::No; }

TEST(ReadYesNoTest, Answers) {
  struct Case {
    std::string input;
    bool defaultYes;
    bool want;
  };
  // After trimming and case folding just y and yes mean yes. A blank answer takes the default, and
  // other text means no even when the default is yes: "ok" with default true gives false.
  std::vector<Case> cases = {
      {"\n", true, true},
      {"y\n", true, true},
      {"Y\n", true, true},
      {"yes\n", true, true},
      {"  YES  \n", true, true},
      {"\tYes\r\n", true, true},
      {"\xc2\xa0yes\xe2\x80\x83\n", true, true},  // Unicode blanks are trimmed too
      {"n\n", true, false},
      {"no\n", true, false},
      {"ok\n", true, false},
      {"yep\n", true, false},
      {"y es\n", true, false},
      {"   \n", true, true},
      {"\r\n", true, true},
      {"", true, true},     // end of input
      {"yes", true, true},  // end of input after an answer
      {"no", true, false},
      {"\n", false, false},
      {"y\n", false, true},
      {"YES\n", false, true},
      {"n\n", false, false},
      {"nope\n", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << core::quote(c.input) << " default " << c.defaultYes);
    Streams s(c.input);
    // The prompt says [Y/n] in every row while the default varies, so the result has to come from
    // the argument and not from the prompt text.
    EXPECT_EQ(readYesNo(s.io, "  Deploy now? [Y/n]: ", defaultOf(c.defaultYes)), c.want);
  }
}

TEST(ReadYesNoTest, PrintsThePromptUnchangedWithoutColourOrLineBreak) {
  for (bool colour : {false, true}) {
    Streams s("y\n", colour);
    readYesNo(s.io, "You have unpushed commits. Push to remote? [y/N]: ", DefaultAnswer::No);
    EXPECT_EQ(s.out.str(), "You have unpushed commits. Push to remote? [y/N]: ");
    EXPECT_EQ(s.err.str(), "");
  }
}

TEST(ReadYesNoTest, EachQuestionTakesOnlyItsOwnLine) {
  // Two lines serve three questions. A reader that pulled in more than one line and dropped the
  // rest would lose the "y" meant for the second question.
  Streams s("n\ny\n");
  EXPECT_FALSE(readYesNo(s.io, "first? [Y/n]: ", DefaultAnswer::Yes));
  EXPECT_TRUE(readYesNo(s.io, "second? [y/N]: ", DefaultAnswer::No));
  EXPECT_TRUE(readYesNo(s.io, "third? [Y/n]: ", DefaultAnswer::Yes));  // end of input
  EXPECT_EQ(s.out.str(), "first? [Y/n]: second? [y/N]: third? [Y/n]: ");
}

TEST(ReadYesNoTest, NoInputStreamReadsAsEndOfInput) {
  Streams s("");
  // With a null stream the default alone decides, so the two calls below differ.
  s.io.in = nullptr;
  EXPECT_TRUE(readYesNo(s.io, "q? [Y/n]: ", DefaultAnswer::Yes));
  EXPECT_FALSE(readYesNo(s.io, "q? [y/N]: ", DefaultAnswer::No));
}

TEST(ReadPlanChoiceTest, Answers) {
  struct Case {
    std::string input;
    std::string defaultChoice;
    std::string want;
  };
  // The answer comes back trimmed and in lower case but otherwise whole: "  D  " gives "d" and
  // "Deploy" gives "deploy", not its first letter. An empty default is handed back as an empty
  // string.
  std::vector<Case> cases = {
      {"\n", "e", "e"},     {"  D  \n", "e", "d"}, {"Deploy\n", "e", "deploy"},
      {"W\r\n", "e", "w"},  {"c", "e", "c"},       {"", "e", "e"},  // end of input
      {" \t \n", "e", "e"}, {"x\n", "e", "x"},                      // the caller decides what an unknown answer means
      {"\n", "", ""},       {"", "", ""},          {"d\n", "", "d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << core::quote(c.input) << " default " << core::quote(c.defaultChoice));
    Streams s(c.input);
    EXPECT_EQ(readPlanChoice(s.io, c.defaultChoice), c.want);
    EXPECT_EQ(s.out.str(), "");  // the caller printed the menu and its prompt
  }
}

// A question whose yes changes a setting on the service: only closed input
// with nothing read differs from readYesNo, and it means no.
TEST(ReadYesNoToChangeTest, EndOfInputIsNoAnEmptyLineIsTheDefault) {
  struct Case {
    std::string input;
    bool defaultYes;
    bool want;
  };
  // Text without a line feed still counts as an answer, so "yes" at end of input is a yes, while
  // "" is a no even with default true.
  std::vector<Case> cases = {
      {"", true, false},  // end of input, nothing read
      {"", false, false},  {"\n", true, true},   {"\r\n", true, true}, {"   \n", true, true}, {"y\n", true, true},
      {"yes", true, true}, {"n\n", true, false}, {"\n", false, false}, {"y\n", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << core::quote(c.input) << " default " << c.defaultYes);
    Streams s(c.input);
    EXPECT_EQ(readYesNoToChange(s.io, "Enable git merge for future pushes? [Y/n]: ", defaultOf(c.defaultYes)), c.want);
    EXPECT_EQ(s.out.str(), "Enable git merge for future pushes? [Y/n]: ");
  }
  Streams none("");
  // A null stream is treated like closed input, which overrides the default of yes.
  none.io.in = nullptr;
  EXPECT_FALSE(readYesNoToChange(none.io, "q? [Y/n]: ", DefaultAnswer::Yes));
}

TEST(ReadPlanChoiceTest, EndOfInputTakesItsOwnChoice) {
  struct Case {
    std::string input;
    std::string want;
  };
  // The third argument of readPlanChoice is used when input ends with nothing read: "" gives "d",
  // a blank line gives the ordinary default "e", and "e" without a line feed is a real answer.
  const std::vector<Case> cases = {
      {"", "d"}, {"\n", "e"}, {" \r\n", "e"}, {"e", "e"}, {"C\n", "c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::quote(c.input));
    Streams s(c.input);
    EXPECT_EQ(readPlanChoice(s.io, "e", "d"), c.want);
  }
  Streams none("");
  none.io.in = nullptr;
  EXPECT_EQ(readPlanChoice(none.io, "e", "d"), "d");
}

}  // namespace
}  // namespace tovrel::cmd
