// Cutting the README's --json documentation into one section per command.
#include "docgen/json_docs.h"

#include <gtest/gtest.h>

#include <string>

namespace tovrel::docgen {
namespace {

// The three lines under the table form one paragraph, yet they belong to different commands, and
// the last of them names no command at all. In the table, whoami has `workspace_id` as a key while
// sites uses workspace as a type, so only sites should receive the definition of a workspace.
const std::string kReadme = R"(# tool

## Using tovrel in CI

Intro.

**JSON results.** With `--json`, one document.

| Command | Keys |
|---|---|
| `whoami --json` | `profile`, `workspace_id` |
| `sites --json` | `sites`: [{`id`, `workspace`: workspace}] |
| `push --json` | `status` |

A workspace is {`id`}.
`push --json` writes its result once; its `status` is `"finished"`.
Questions go to standard error.

Keys are stable.

**Following a deployment.** Not about JSON.

## Next
)";

TEST(JSONSections, EachCommandGetsTheRulesItsKeysAndTheNotesAboutIt) {
  auto sections = jsonSections(kReadme);
  ASSERT_TRUE(sections) << sections.error().text();
  ASSERT_EQ(sections->size(), 3u);
  const std::string intro = ".PP\nWith \\fB\\-\\-json\\fR, one document.\n";
  // This sentence stands in a paragraph of its own and names no command, so each section ends with
  // it.
  const std::string everyone = ".PP\nKeys are stable.\n";
  EXPECT_EQ(sections->at("whoami"),
            intro + ".TP\n\\fBwhoami \\-\\-json\\fR\n\\fBprofile\\fR, \\fBworkspace_id\\fR\n" + everyone);
  EXPECT_EQ(sections->at("sites"), intro +
                                       ".TP\n\\fBsites \\-\\-json\\fR\n\\fBsites\\fR: [{\\fBid\\fR, \\fBworkspace\\fR: "
                                       "workspace}]\n.PP\nA workspace is {\\fBid\\fR}.\n" +
                                       everyone);
  // The line about questions names no command, so it stays with the push note before it and is
  // joined to it by a space. The definition above them goes to sites alone.
  EXPECT_EQ(sections->at("push"),
            intro +
                ".TP\n\\fBpush \\-\\-json\\fR\n\\fBstatus\\fR\n.PP\n\\fBpush \\-\\-json\\fR writes "
                "its result once; its \\fBstatus\\fR is \\fB\"finished\"\\fR. Questions go to "
                "standard error.\n" +
                everyone);
}

TEST(JSONSections, FailWhenTheREADMELacksThem) {
  struct Case {
    std::string readme;
    std::string error;
  };
  // Each README gets one step further than the one before: no section, no JSON paragraph, no table
  // before the next bold paragraph, and last a table row whose command lacks --json.
  const Case cases[] = {
      {"# tool\n\n## Other\n\ntext\n", "the README has no \"## Using tovrel in CI\" section"},
      {"## Using tovrel in CI\n\nNo JSON here.\n",
       "the README's \"## Using tovrel in CI\" section has no \"**JSON results.**\" paragraph"},
      {"## Using tovrel in CI\n\n**JSON results.** Rules.\n\n**Next.** x\n",
       "the README's \"**JSON results.**\" paragraphs have no table"},
      {"## Using tovrel in CI\n\n**JSON results.** Rules.\n\n| Command | Keys |\n|---|---|\n| whoami | `a` |\n",
       "the README's JSON table row \"| whoami | `a` |\" names no command's --json"},
  };
  for (const Case& c : cases) {
    auto sections = jsonSections(c.readme);
    ASSERT_FALSE(sections) << c.readme;
    EXPECT_EQ(sections.error().text(), c.error);
  }
}

}  // namespace
}  // namespace tovrel::docgen
