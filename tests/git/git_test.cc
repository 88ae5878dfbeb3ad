/*
 * Checks the git queries twice over. The first tests build real repositories and compare the
 * answers with what git itself reports; the later ones put a scripted git on the search path, so
 * exact command lines, odd output and exit codes can be set at will. Several tests run the queries
 * inside captureProcessOutput, whose result must be empty because nothing git says may reach the
 * terminal. A repository that needs real git has to be set up before a PathOverride takes effect.
 */
#include "git/git.h"

#include <gtest/gtest.h>

#include "git/process.h"
#include "git/query_fixture.h"
#include "git/repo_fixture.h"
#include "git/status.h"
#include "support/git_repo.h"

namespace tovrel::git {
namespace {

using tovrel::testing::GitRepo;

using tovrel::gittest::captureProcessOutput;
using tovrel::gittest::GitQueryTest;
using tovrel::gittest::PathOverride;
using tovrel::gittest::readFile;
using tovrel::gittest::ScriptedAnswer;
using tovrel::gittest::str;
using tovrel::gittest::writeFile;
using tovrel::testing::ScratchDir;

TEST_F(GitQueryTest, IsRepoInsideAWorkTreeOnly) {
  std::filesystem::create_directories(repo_ + "/sub/dir");
  std::filesystem::create_directories(str(scratch_ / "outside"));
  EXPECT_TRUE(IsRepo(repo_));
  EXPECT_TRUE(IsRepo(repo_ + "/sub/dir"));
  // git also searches the parent directories, so this holds only while the scratch directory
  // itself lies in no repository.
  EXPECT_FALSE(IsRepo(str(scratch_ / "outside")));
  EXPECT_FALSE(IsRepo(str(scratch_ / "does-not-exist")));
}

TEST_F(GitQueryTest, CurrentHeadOnABranch) {
  GitRepo(repo_).commitFile("a.txt", "a\n");
  // The slash matters: the branch has to come back whole, not cut to its last part, "login".
  GitRepo(repo_).git({"checkout", "-q", "-b", "feature/login"});
  auto head = CurrentHead(repo_);
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->Branch, "feature/login");
  EXPECT_EQ(head->Commit, GitRepo(repo_).head());
  // A full SHA-1 name in hex, so an abbreviated commit would fail here.
  EXPECT_EQ(head->Commit.size(), 40u);
}

TEST_F(GitQueryTest, CurrentHeadFromASubdirectory) {
  GitRepo(repo_).commitFile("sub/a.txt", "a\n");
  auto head = CurrentHead(repo_ + "/sub");
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->Branch, "main");
}

TEST_F(GitQueryTest, DetachedHeadHasNoBranch) {
  GitRepo(repo_).commitFile("a.txt", "a\n");
  GitRepo(repo_).commitFile("b.txt", "b\n");
  // Two commits are made above so that HEAD~1 exists. HEAD then names the first one directly,
  // which leaves a commit to report but no branch.
  GitRepo(repo_).git({"checkout", "-q", "--detach", "HEAD~1"});
  auto head = CurrentHead(repo_);
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->Branch, "");
  EXPECT_EQ(head->Commit, GitRepo(repo_).head());

  expectStatus(WorkingTreeStatusIn(repo_), false, 0, "");
}

TEST_F(GitQueryTest, ABranchNamedHeadLooksDetached) {
  GitRepo(repo_).commitFile("a.txt", "a\n");
  // git refuses "checkout -b HEAD", but the ref can still exist.
  GitRepo(repo_).git({"update-ref", "refs/heads/HEAD", GitRepo(repo_).head()});
  // HEAD is attached to a real branch here, yet Branch comes back empty as for a detached head. An
  // empty Branch therefore does not prove that HEAD is detached; the commit is right in both
  // cases.
  GitRepo(repo_).git({"symbolic-ref", "HEAD", "refs/heads/HEAD"});
  std::string seen;
  std::optional<Head> head;
  // captureProcessOutput returns the captured text, so the answer has to leave the lambda through
  // a variable declared outside it.
  seen = captureProcessOutput([&] { head = CurrentHead(repo_); });
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->Branch, "");
  EXPECT_EQ(head->Commit, GitRepo(repo_).head());
  EXPECT_EQ(seen, "");  // git's warnings about the ambiguous name stay hidden
}

TEST_F(GitQueryTest, NoCommitYetMeansNoHeadButAStatus) {
  writeFile(repo_ + "/new.txt", "n\n");
  std::string seen = captureProcessOutput([&] {
    EXPECT_FALSE(CurrentHead(repo_).has_value());
    // Status still works before the first commit and counts new.txt, but it leaves the branch
    // empty although HEAD already names one.
    expectStatus(WorkingTreeStatusIn(repo_), true, 1, "");
  });
  EXPECT_EQ(seen, "");
}

TEST_F(GitQueryTest, WorkingTreeStatusCountsEveryReportedPath) {
  writeFile(repo_ + "/.gitignore", "*.log\nbuild/\n");
  GitRepo(repo_).commitFile("modified.txt", "1\n");
  GitRepo(repo_).commitFile("deleted.txt", "1\n");
  GitRepo(repo_).commitFile("moved.txt", "1\n");
  GitRepo(repo_).git({"add", ".gitignore"});
  GitRepo(repo_).git({"commit", "-q", "-m", "ignore"});
  // A clean starting point, so that the count further down comes only from the changes made after
  // this line.
  expectStatus(WorkingTreeStatusIn(repo_), false, 0, "main");

  writeFile(repo_ + "/modified.txt", "2\n");
  std::filesystem::remove(repo_ + "/deleted.txt");
  // A staged rename counts as one changed path, not as a deletion plus an addition.
  GitRepo(repo_).git({"mv", "moved.txt", "renamed.txt"});
  writeFile(repo_ + "/staged.txt", "s\n");
  GitRepo(repo_).git({"add", "staged.txt"});
  writeFile(repo_ + "/untracked.txt", "u\n");
  writeFile(repo_ + "/untracked-dir/one.txt", "1\n");  // one line for the directory
  writeFile(repo_ + "/untracked-dir/two.txt", "2\n");
  // This file and build/out.bin match the committed .gitignore and must add nothing to the count.
  writeFile(repo_ + "/debug.log", "ignored\n");
  writeFile(repo_ + "/build/out.bin", "ignored\n");

  // modified, deleted, renamed, staged, untracked.txt, untracked-dir/
  expectStatus(WorkingTreeStatusIn(repo_), true, 6, "main");
}

TEST_F(GitQueryTest, OnlyIgnoredFilesLeaveTheTreeClean) {
  writeFile(repo_ + "/.gitignore", "*.log\n");
  // The ignore file is committed because it would otherwise be an untracked path itself and make
  // the tree dirty.
  GitRepo(repo_).git({"add", ".gitignore"});
  GitRepo(repo_).git({"commit", "-q", "-m", "ignore"});
  writeFile(repo_ + "/debug.log", "x\n");
  expectStatus(WorkingTreeStatusIn(repo_), false, 0, "main");
}

TEST_F(GitQueryTest, AStatusGitCannotReadInsideARepositoryIsAnError) {
  GitRepo(repo_).commitFile("a.txt", "a\n");
  writeFile(repo_ + "/b.txt", "untracked\n");
  // These 13 bytes are fewer than an index header and checksum take, so git stops at the size
  // check. The commit above has to come first, since it needs a working index.
  writeFile(repo_ + "/.git/index", "not an index\n");
  // The outer optional only lets the lambda fill the variable. Inside it, the Result tells failure
  // from success, and the inner optional is empty when the directory is in no repository.
  std::optional<core::Result<std::optional<WorkTree>>> tree;
  std::string seen = captureProcessOutput([&] { tree = InspectWorkTree(repo_ + "/"); });
  // The arrow steps through the outer optional, so this asks whether the Result holds a value, not
  // whether the variable was filled.
  ASSERT_FALSE(tree->has_value());
  EXPECT_EQ(failureText(tree->error()), "fatal: .git/index: index file smaller than expected");
  EXPECT_EQ(seen, "");  // what git said travels with the error, not to the terminal
}

TEST_F(GitQueryTest, OutsideARepositoryOrWithoutGitEveryQuerySaysNo) {
  std::filesystem::create_directories(str(scratch_ / "outside"));
  std::filesystem::create_directories(str(scratch_ / "empty-bin"));
  GitRepo(repo_).commitFile("a.txt", "a\n");
  struct Case {
    std::string name;
    std::string dir;
    // Empty leaves the search path alone, "-" stands for an empty search path, and anything else
    // replaces it.
    std::string path;
  };
  std::vector<Case> cases = {
      {"outside", str(scratch_ / "outside"), ""},
      {"git missing, in a repository", repo_, str(scratch_ / "empty-bin")},
      {"git missing, PATH empty", repo_, "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Held in an optional so that a case can do without an override, and so that each override
    // ends with its own round of the loop.
    std::optional<PathOverride> path;
    if (c.path == "-") {
      path.emplace("");
    } else if (!c.path.empty()) {
      path.emplace(c.path);
    }
    // A failed ASSERT inside the lambda leaves only the lambda, so the check on the captured
    // output still runs.
    std::string seen = captureProcessOutput([&] {
      EXPECT_FALSE(IsRepo(c.dir));
      EXPECT_FALSE(CurrentHead(c.dir).has_value());
      auto status = WorkingTreeStatusIn(c.dir);
      if (c.dir == repo_) {
        // Inside a repository git's absence cannot pass for a clean tree.
        ASSERT_FALSE(status.has_value());
        EXPECT_EQ(failureText(status.error()), "start git: no such file or directory");
      } else {
        // Outside a repository the query succeeds with an empty answer, even though it has no
        // status to give.
        ASSERT_TRUE(status.has_value());
        EXPECT_FALSE(status->has_value());
      }
    });
    EXPECT_EQ(seen, "");
  }
}

TEST_F(GitQueryTest, InRepositoryLooksForGitInTheDirectoryAndAbove) {
  std::filesystem::create_directories(repo_ + "/sub/dir");
  std::filesystem::create_directories(str(scratch_ / "outside"));
  std::filesystem::create_directories(str(scratch_ / "worktree"));
  // In a linked work tree .git is a file rather than a folder. Its presence is enough: the target
  // it names need not be a usable repository.
  writeFile(str(scratch_ / "worktree/.git"), "gitdir: /elsewhere\n");
  EXPECT_TRUE(InRepository(repo_));
  EXPECT_TRUE(InRepository(repo_ + "/sub/dir"));
  EXPECT_TRUE(InRepository(str(scratch_ / "worktree")));
  EXPECT_FALSE(InRepository(str(scratch_ / "outside")));
  EXPECT_FALSE(InRepository(str(scratch_ / "does-not-exist")));
}

TEST_F(GitQueryTest, ABackupKeptOutOfTheWorkTreeIsNoChange) {
  GitRepo(repo_).commitFile("a.txt", "a\n");
  std::filesystem::create_directories(repo_ + "/site");
  writeFile(repo_ + "/.tovrel.json.bak", "{}");
  writeFile(repo_ + "/site/.tovrel.json.bak", "{}");
  writeFile(repo_ + "/site/.gitignore", "*.bak\n");
  GitRepo(repo_).git({"add", "site/.gitignore"});
  GitRepo(repo_).git({"commit", "-q", "-m", "ignore"});

  // The pattern goes into .git/info/exclude, which belongs to this clone and is not tracked, so
  // hiding the backup does not itself change the work tree as an edited .gitignore would.
  ASSERT_TRUE(ExcludeFromWorkTree(repo_, ".tovrel.json.bak"));
  ASSERT_TRUE(ExcludeFromWorkTree(repo_ + "/site", ".tovrel.json.bak"));  // already ignored
  ASSERT_TRUE(ExcludeFromWorkTree(repo_, ".tovrel.json.bak"));            // once is enough
  // Takes the text from the last line that starts with a slash to the end of the file. The
  // expected tail names the backup at the top, with no pattern for site/ after it.
  EXPECT_EQ(readFile(repo_ + "/.git/info/exclude").substr(readFile(repo_ + "/.git/info/exclude").rfind("\n/")),
            "\n/.tovrel.json.bak\n");
  expectStatus(WorkingTreeStatusIn(repo_), false, 0, "main");

  // A project below the repository's top gets a pattern for its own folder.
  std::filesystem::create_directories(repo_ + "/app");
  writeFile(repo_ + "/app/.tovrel.json.bak", "{}");
  ASSERT_TRUE(ExcludeFromWorkTree(repo_ + "/app", ".tovrel.json.bak"));
  // The leading slash ties a pattern to the repository's top, so "/.tovrel.json.bak" does not
  // cover the copy in app/ and a second line is needed, added after the first.
  EXPECT_TRUE(readFile(repo_ + "/.git/info/exclude").ends_with("\n/.tovrel.json.bak\n/app/.tovrel.json.bak\n"));
  // Without the new pattern app/ would show up as one untracked directory and the count would be
  // 1.
  expectStatus(WorkingTreeStatusIn(repo_), false, 0, "main");

  // Outside a repository there is nothing to do.
  std::filesystem::create_directories(str(scratch_ / "outside"));
  EXPECT_TRUE(ExcludeFromWorkTree(str(scratch_ / "outside"), ".tovrel.json.bak"));
}

// The command lines themselves, their order and directory, and how partial
// failures combine, seen through a stand-in git that logs every run.
class ScriptedGitTest : public ::testing::Test {
 protected:
  // work_ gets no .git folder, so it counts as outside a repository until a test creates one.
  void SetUp() override {
    bin_ = str(scratch_ / "bin");
    work_ = str(scratch_ / "work");
    log_ = str(scratch_ / "git.log");
    std::filesystem::create_directories(bin_);
    std::filesystem::create_directories(work_);
  }

  // Gives one entry per logged run, written as directory, "|" and arguments, in the order of the
  // runs. An empty log gives an empty list, and text after the last line feed is dropped.
  std::vector<std::string> runs() {
    std::vector<std::string> lines;
    std::string text = readFile(log_);
    std::size_t start = 0;
    // For "a\nb\n" the line feeds are found at 1 and 3, giving "a" and "b"; the search from 4 then
    // finds nothing and ends the loop.
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
      lines.push_back(text.substr(start, nl - start));
    }
    return lines;
  }

  ScratchDir scratch_;
  std::string bin_;
  std::string work_;
  std::string log_;
};

// Every question the program asks git keeps the repository's configuration
// from starting programs and starts no pager.
const std::string kQuery = "--no-pager -c core.fsmonitor=false ";
// Each answer holds the arguments it replies to, the output and the exit code. These constants are
// built in the order they stand, so kQuery has to stay above them.
const ScriptedAnswer kInside{kQuery + "rev-parse --is-inside-work-tree", "true\n", 0};
// The padding and the carriage return are deliberate, as are the tab and blank line in the next
// answer: the queries must trim what git prints.
const ScriptedAnswer kBranch{kQuery + "rev-parse --abbrev-ref HEAD", "  main \r\n", 0};
const ScriptedAnswer kCommit{kQuery + "rev-parse HEAD", "\t0123456789abcdef0123456789abcdef01234567\n\n", 0};
// --no-optional-locks keeps a mere question from taking the index lock while another git command
// may need it. --branch adds the header lines that name commit and branch, so one run answers
// everything.
const std::string kStatus = kQuery + "--no-optional-locks status --porcelain=v2 --branch";

TEST_F(ScriptedGitTest, CurrentHeadRunsTheThreeQueriesInOrder) {
  tovrel::gittest::writeScriptedGit(bin_, log_, {kInside, kBranch, kCommit});
  PathOverride path(bin_);
  std::optional<Head> head;
  std::string seen = captureProcessOutput([&] { head = CurrentHead(work_); });
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->Branch, "main");
  EXPECT_EQ(head->Commit, "0123456789abcdef0123456789abcdef01234567");
  EXPECT_EQ(seen, "");
  std::vector<std::string> expected = {
      work_ + "|" + kInside.args,
      work_ + "|" + kBranch.args,
      work_ + "|" + kCommit.args,
  };
  // Comparing the whole list checks the order, the directory and that no further run took place.
  EXPECT_EQ(runs(), expected);
}

TEST_F(ScriptedGitTest, CurrentHeadIsNoneWhenAnyStepFails) {
  struct Case {
    std::string name;
    std::vector<ScriptedAnswer> answers;
    // How many runs are expected: a failing query ends the sequence, so the ones after it must not
    // be started.
    std::size_t runs;
  };
  // The failing branch query still prints "main", which shows that the exit code decides and not
  // the output.
  std::vector<Case> cases = {
      {"not a work tree", {{kInside.args, "", 128}, kBranch, kCommit}, 1},
      {"branch query fails", {kInside, {kBranch.args, "main\n", 128}, kCommit}, 2},
      {"commit query fails", {kInside, kBranch, {kCommit.args, "", 128}}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the runs of earlier cases would be counted too. Removing a log that does not
    // exist yet is no error.
    std::filesystem::remove(log_);
    tovrel::gittest::writeScriptedGit(bin_, log_, c.answers);
    PathOverride path(bin_);
    EXPECT_FALSE(CurrentHead(work_).has_value());
    EXPECT_EQ(runs().size(), c.runs);
  }
}

TEST_F(ScriptedGitTest, DetachedAnswerBecomesAnEmptyBranch) {
  struct Case {
    std::string output;
    std::string branch;
  };
  // The output is trimmed first and then compared as a whole, so " HEAD " counts as detached while
  // "HEADS", which merely starts the same way, stays a branch name.
  std::vector<Case> cases = {
      {"HEAD\n", ""},
      {" HEAD \n", ""},
      {"head\n", "head"},  // the detached marker is case-sensitive
      {"HEADS\n", "HEADS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    tovrel::gittest::writeScriptedGit(bin_, log_, {kInside, {kBranch.args, c.output, 0}, kCommit});
    PathOverride path(bin_);
    auto head = CurrentHead(work_);
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(head->Branch, c.branch);
  }
}

TEST_F(ScriptedGitTest, OneStatusQueryGivesHeadAndChanges) {
  const std::string header = "# branch.oid 0123456789abcdef0123456789abcdef01234567\n# branch.head main\n";
  struct Case {
    std::string name;
    std::string output;
    bool dirty;
    int changed;
    std::string branch;
    std::string commit;  // empty: no head
  };
  const std::string commit = "0123456789abcdef0123456789abcdef01234567";
  // Every line that is neither blank nor a "#" header counts as one change, even a shortened
  // record such as "1 .M N... x". In the blank-lines case only that record and "? b" remain,
  // giving 2. An "(initial)" commit means no head, and the branch is then left empty although the
  // header names main.
  std::vector<Case> cases = {
      {"three paths", header + "1 .M N... 100644 100644 100644 a a a\n? b\n1 D. N... 1 1 1 c c c\n", true, 3, "main",
       commit},
      {"no final line feed", header + "1 .M N... x\n? b", true, 2, "main", commit},
      {"blank lines ignored", header + "\n1 .M N... x\n   \n\r\n? b\n\n", true, 2, "main", commit},
      {"clean, ahead of upstream", header + "# branch.upstream origin/main\n# branch.ab +2 -0\n", false, 0, "main",
       commit},
      {"detached", "# branch.oid " + commit + "\n# branch.head (detached)\n", false, 0, "", commit},
      {"a branch named HEAD", "# branch.oid " + commit + "\n# branch.head HEAD\n", false, 0, "", commit},
      {"no commit yet", "# branch.oid (initial)\n# branch.head main\n? new.txt\n", true, 1, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(log_);
    tovrel::gittest::writeScriptedGit(bin_, log_, {{kStatus, c.output, 0}});
    PathOverride path(bin_);
    auto tree = InspectWorkTree(work_);
    // The streamed message is evaluated only when the check fails, so error() is not called on a
    // Result that holds a value.
    ASSERT_TRUE(tree.has_value()) << tree.error().text();
    ASSERT_TRUE(tree->has_value());
    EXPECT_EQ((*tree)->status.Dirty, c.dirty);
    EXPECT_EQ((*tree)->status.ChangedFiles, c.changed);
    EXPECT_EQ((*tree)->status.CurrentBranch, c.branch);
    if (c.commit.empty()) {
      EXPECT_FALSE((*tree)->head.has_value());
    } else {
      ASSERT_TRUE((*tree)->head.has_value());
      EXPECT_EQ((*tree)->head->Branch, c.branch);
      EXPECT_EQ((*tree)->head->Commit, c.commit);
    }
    // A single run also shows that the head is read from the status output, without the three
    // rev-parse queries.
    EXPECT_EQ(runs(), std::vector<std::string>{work_ + "|" + kStatus});
  }
}

TEST_F(ScriptedGitTest, AFailingStatusIsNoneOutsideARepositoryAndAnErrorInsideOne) {
  // The same failing answer serves both halves of the test; only the .git folder made in between
  // changes the outcome.
  tovrel::gittest::writeScriptedGit(bin_, log_, {{kStatus, "", 128}});
  PathOverride path(bin_);
  auto outside = InspectWorkTree(work_);
  ASSERT_TRUE(outside.has_value());
  EXPECT_FALSE(outside->has_value());

  // An empty folder is enough to count as a repository here. From then on the failure must be
  // reported, since an empty answer would look like being outside one.
  std::filesystem::create_directories(work_ + "/.git");
  auto inside = InspectWorkTree(work_);
  ASSERT_FALSE(inside.has_value());
  EXPECT_EQ(inside.error().text(), "exit status 128");
  EXPECT_EQ(failureText(inside.error()), "noise on standard error");
}

}  // namespace
}  // namespace tovrel::git
