#include "archive/git_credentials.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovrel::archive {
namespace {

TEST(GitCredentials, TheFilesThatMayHoldThem) {
  const std::vector<std::string> yes = {
      ".git/config",
      ".git/config.worktree",
      ".git/FETCH_HEAD",
      ".git/modules/theme/config",
      ".git/modules/a/modules/b/config",
      ".git/modules/theme/FETCH_HEAD",
      ".git/worktrees/wip/config.worktree",
      // A repository nested in a project that is no work tree itself.
      "vendor/lib/.git/config",
      "vendor/lib/.git/modules/x/config",
  };
  const std::vector<std::string> no = {"config",       "app.git/config",           "app/x.git/config", ".git/HEAD",
                                       ".git/configs", ".git/hooks/config.sample", "app/.git/HEAD"};
  for (const std::string& name : yes) EXPECT_TRUE(mayHoldGitCredentials(name)) << name;
  for (const std::string& name : no) EXPECT_FALSE(mayHoldGitCredentials(name)) << name;
}

TEST(GitCredentials, UserInformationLeavesEveryURL) {
  struct Case {
    std::string in;
    std::string out;
  };
  std::vector<Case> cases = {
      {"https://alice:TOKEN@host/x.git", "https://host/x.git"},
      {"https://x-access-token:ghs_abc@github.com/o/r", "https://github.com/o/r"},
      {"https://token@host", "https://host"},
      {"ssh://git@host:22/r.git", "ssh://host:22/r.git"},
      {"git+https://u:p%40ss@host/r?x=@y#z@w", "git+https://host/r?x=@y#z@w"},
      {"https://a@b@host/r", "https://host/r"},  // the last @ ends the user part
      {"https://user@[::1]:8080/r", "https://[::1]:8080/r"},
      {"a\thttps://u:p@h/1 and http://v@i/2\n", "a\thttps://h/1 and http://i/2\n"},
      {"\"https://u:p@h/\"", "\"https://h/\""},
      // Nothing to take out: left byte for byte.
      {"https://host/user@example.com/page", "https://host/user@example.com/page"},
      {"git@github.com:o/r.git", "git@github.com:o/r.git"},
      {"mailto:me@example.com ://@ 1://x@y", "mailto:me@example.com ://@ 1://x@y"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(withoutURLCredentials(c.in), c.out) << c.in;
}

TEST(GitCredentials, AConfigKeepsEverythingButItsCredentials) {
  // What a CI checkout, a clone with a token and a credential helper leave.
  const std::string config =
      "[core]\n"
      "\trepositoryformatversion = 0\n"
      "\tbare = false   ; a comment with https://u:p@host stays without it\n"
      "[remote \"origin\"]\n"
      "\turl = https://alice:TOKEN@host/x.git\n"
      "\tfetch = +refs/heads/*:refs/remotes/origin/*\n"
      "[http \"https://github.com/\"]\n"
      "\textraheader = AUTHORIZATION: basic eC1hY2Nlc3MtdG9rZW46Z2hz\n"
      "\tsslVerify = true\n"
      "[http]\n"
      "\tExtraHeader = \"X-Token: a\\\n"
      "continued secret\"\n"
      "\tpostBuffer = 1048576\n"
      "[url \"https://ghp_secret@github.com/\"]\n"
      "\tinsteadOf = https://github.com/\n"
      "[credential]\n"
      "\thelper = store --file /tmp/creds\n"
      "\tusername = alice\n"
      "[credential \"https://host\"]\n"
      "\tusername = bob\n"
      "[branch \"main\"]\n"
      "\tremote = origin\n"
      "[http] extraheader = Authorization: Bearer same-line\n"
      "\tproxy = http://proxyuser:proxypass@proxy:3128\n";
  const std::string expected =
      "[core]\n"
      "\trepositoryformatversion = 0\n"
      "\tbare = false   ; a comment with https://host stays without it\n"
      "[remote \"origin\"]\n"
      "\turl = https://host/x.git\n"
      "\tfetch = +refs/heads/*:refs/remotes/origin/*\n"
      "[http \"https://github.com/\"]\n"
      "\tsslVerify = true\n"
      "[http]\n"
      "\tpostBuffer = 1048576\n"
      "[url \"https://github.com/\"]\n"
      "\tinsteadOf = https://github.com/\n"
      "[branch \"main\"]\n"
      "\tremote = origin\n"
      "[http]\n"
      "\tproxy = http://proxy:3128\n";
  EXPECT_EQ(gitConfigWithoutCredentials(config), expected);
}

TEST(GitCredentials, AConfigWithoutThemIsLeftByteForByte) {
  const std::vector<std::string> configs = {
      "",
      "[core]\n\tbare = false\n",
      "[core]\r\n\tbare = false\r\n[remote \"o\"]\r\n\turl = https://host/r\r\n",
      "# comment\n[alias]\n\tco = checkout  # \"quoted ; not a comment\"\n[weird\n",
      "[user]\n\temail = me@example.com\n\tname = Me\n",
      "[remote \"origin\"]\n\turl = git@github.com:o/r.git\n",
  };
  for (const std::string& config : configs) EXPECT_EQ(gitConfigWithoutCredentials(config), config) << config;
}

}  // namespace
}  // namespace tovrel::archive
