// Turning README sections and help texts into roff.
#include "docgen/roff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovrel::docgen {
namespace {

// Tables of exact input and output for the steps that make man page text: roffText() escapes plain
// text, markdownToRoff() turns Markdown blocks into man macros, and markdownSection() cuts one
// section's body out of a README. Outputs are compared whole, so a changed line break or font
// switch fails. markdownSection() yields either a body or an error with a text, so its test
// asserts which one it got before reading it.
TEST(RoffText, EscapesWhatRoffWouldReadAsItsOwn) {
  struct Case {
    std::string text;
    std::string roff;
  };
  // A dot or single quote is a control character only at the start of a line. It therefore gets \&
  // there, also after a newline, while "a.b 'c'" stays as it is. The byte \xff is not valid UTF-8
  // and comes out as U+FFFD.
  const std::vector<Case> cases = {
      {"plain words", "plain words"},
      {"--dry-run", "\\-\\-dry\\-run"},
      {"C:\\dir", "C:\\edir"},
      {".tovrel.json is read", "\\&.tovrel.json is read"},
      {"'quoted' first", "\\&'quoted' first"},
      {"two\n.lines", "two\n\\&.lines"},
      {"a.b 'c'", "a.b 'c'"},
      {"server status — and “quotes” ✓", "server status \\[u2014] and \\[u201C]quotes\\[u201D] \\[u2713]"},
      {"bad \xff byte", "bad \\[uFFFD] byte"},
  };
  for (const Case& c : cases) EXPECT_EQ(roffText(c.text), c.roff) << c.text;
}

TEST(MarkdownToRoff, Blocks) {
  struct Case {
    std::string name;
    std::string markdown;
    std::string roff;
  };
  // In a table row the first cell is the tag and the remaining cells are joined with "; ", so "one
  // | two" becomes "one; two".
  const std::vector<Case> cases = {
      {"table rows become tagged paragraphs, header and rule dropped",
       "| Variable | Meaning |\n|---|---|\n| `NO_COLOR` | no colours |\n| `A`, `B` | one | two |\n",
       ".TP\n\\fBNO_COLOR\\fR\nno colours\n.TP\n\\fBA\\fR, \\fBB\\fR\none; two\n"},
      {"a list item led by code is tagged by it, its continuation joined",
       "- `0`: success, and\n  more text\n- `130`: interrupted\n",
       ".TP\n\\fB0\\fR\nsuccess, and more text\n.TP\n\\fB130\\fR\ninterrupted\n"},
      {"other list items are bullets", "- first\n- second\n", ".IP \\(bu 2\nfirst\n.IP \\(bu 2\nsecond\n"},
      {"paragraphs are joined and separated", "one\ntwo\n\nthree\n", ".PP\none two\n.PP\nthree\n"},
      {"bold and links", "**Run** the [tests](docs/x.md).\n", ".PP\n\\fBRun\\fR the tests.\n"},
      {"an unclosed code span ends in the normal font", "see `this\n", ".PP\nsee \\fBthis\\fR\n"},
      {"a paragraph starting with a dot", ".tovrel.json in the project\n", ".PP\n\\&.tovrel.json in the project\n"},
      {"backslashes in code", "`C:\\x`\n", ".PP\n\\fBC:\\ex\\fR\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(markdownToRoff(c.markdown), c.roff) << c.name;
}

TEST(MarkdownSection, TakesTheBodyUpToTheNextHeading) {
  const std::string readme =
      "# tool\n\nintro\n\n## Exit status\n\n- `0`: fine\n\n## Next\n\nother\n"
      "## Fenced\n\n```sh\n## not a heading\n```\n";
  auto exit = markdownSection(readme, "Exit status");
  ASSERT_TRUE(exit);
  EXPECT_EQ(*exit, "\n- `0`: fine\n\n");
  auto fenced = markdownSection(readme, "Fenced");
  ASSERT_TRUE(fenced);
  // The "## " line inside the fence belongs to the body; taking it for a heading would cut the
  // section short.
  EXPECT_EQ(*fenced, "\n```sh\n## not a heading\n```\n");

  // "Exit" is a prefix of "Exit status" and must not match it.
  auto missing = markdownSection(readme, "Exit");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "the README has no \"## Exit\" section");
  // A heading followed only by blank lines is reported as an error instead of giving an empty
  // body.
  auto empty = markdownSection("## Empty\n\n\n## Full\ntext\n", "Empty");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text(), "the README's \"## Empty\" section is empty");
}

}  // namespace
}  // namespace tovrel::docgen
