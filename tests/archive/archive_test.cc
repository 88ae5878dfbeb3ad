#include <algorithm>
#include <cstring>

#include "archive/zip.h"
#include "archive/zip_internal.h"
#include "core/platform.h"
#include "pack_fixture.h"
#include "support/git_repo.h"

namespace tovrel::archive {
namespace {

using core::kIsWindows;
using testing::ArchiveTest;
using testing::Bytes;
using testing::contains;
using testing::exists;
using testing::expectPlainEntries;
using testing::git;
using testing::namesOf;
using testing::readZip;
using testing::ScratchDir;
using testing::sh;
using testing::writeFile;
using testing::ZipEntry;

TEST_F(ArchiveTest, GitWorkingCopyPacksTrackedUntrackedAndGitDirectoryButNotIgnored) {
  tovrel::testing::GitRepo(project_.path()).init();
  writeFile(project_ / ".gitignore", ".tovrel.json\nbuild/\nnode_modules/\n");
  writeFile(project_ / "index.html", "<h1>hello</h1>\n");
  writeFile(project_ / "src/app/site.css", "body { color: red; }\n");
  tovrel::testing::GitRepo(project_.path()).commitAll("first");
  writeFile(project_ / "notes.txt", "untracked but not ignored\n");
  writeFile(project_ / ".tovrel.json", "{}\n");
  writeFile(project_ / "build/out.js", "built\n");
  writeFile(project_ / "node_modules/dep/index.js", "dependency\n");

  auto entries = pack();
  auto names = namesOf(entries);

  // git's own order first (it lists untracked files before tracked ones),
  // then .git in walk order.
  ASSERT_GE(names.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
            (std::vector<std::string>{"notes.txt", ".gitignore", "index.html", "src/app/site.css"}));
  EXPECT_EQ(contentOf(entries, "src/app/site.css"), "body { color: red; }\n");
  EXPECT_FALSE(contains(names, ".tovrel.json"));
  EXPECT_FALSE(contains(names, "build/out.js"));
  EXPECT_FALSE(contains(names, "node_modules/dep/index.js"));

  std::vector<std::string> gitNames(names.begin() + 4, names.end());
  EXPECT_TRUE(contains(gitNames, ".git/HEAD"));
  EXPECT_TRUE(contains(gitNames, ".git/index"));
  EXPECT_TRUE(contains(gitNames, ".git/config"));
  EXPECT_TRUE(std::is_sorted(gitNames.begin(), gitNames.end()));
  EXPECT_EQ(contentOf(entries, ".git/HEAD"), "ref: refs/heads/main\n");
  for (const auto& name : gitNames) EXPECT_TRUE(name.starts_with(".git/")) << name;
  // Every file under .git, and nothing else.
  auto listed = walkFiles(project_.path(), ".git", OnWalkError::Stop);
  EXPECT_EQ(gitNames, listed.files);
}

TEST_F(ArchiveTest, TrackedFileDeletedFromDiskIsLeftOut) {
  tovrel::testing::GitRepo(project_.path()).init();
  writeFile(project_ / "a.txt", "a\n");
  writeFile(project_ / "gone.txt", "soon gone\n");
  writeFile(project_ / "z.txt", "z\n");
  tovrel::testing::GitRepo(project_.path()).commitAll("first");
  ASSERT_TRUE(core::removeFile(project_ / "gone.txt"));

  std::vector<int> progress;
  auto entries = pack(&progress);
  auto names = namesOf(entries);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 2), (std::vector<std::string>{"a.txt", "z.txt"}));
  EXPECT_FALSE(contains(names, "gone.txt"));
  EXPECT_EQ(progress.back(), 100);
}

TEST_F(ArchiveTest, NamesThatGitQuotesArePackedUnderTheirRealNames) {
  tovrel::testing::GitRepo(project_.path()).init();
  // Windows file names hold no control characters and no '"'.
  const std::vector<std::string> odd =
      kIsWindows ? std::vector<std::string>{"caf\xC3\xA9.txt", "\xE6\x97\xA5\xE6\x9C\xAC/\xF0\x9F\x99\x82.txt",
                                            " leading blank"}
                 : std::vector<std::string>{"caf\xC3\xA9.txt", "tab\tname", "q\"uote", " leading blank"};
  for (const auto& name : odd) writeFile(project_ / name, "content of " + name);
  tovrel::testing::GitRepo(project_.path()).commitAll("first");

  auto entries = pack();
  auto names = namesOf(entries);
  for (const auto& name : odd) {
    EXPECT_TRUE(contains(names, name)) << name;
    EXPECT_EQ(contentOf(entries, name), "content of " + name);
  }
}

TEST_F(ArchiveTest, NamesWithABackslashAreLeftOutAndSaid) {
  if (kIsWindows) GTEST_SKIP() << "a backslash separates folders on Windows: no file name holds one";
  // The service reads a backslash as a folder separator: "dir\page.html"
  // would replace the real dir/page.html there, "..\x" land above its folder.
  for (bool inGit : {true, false}) {
    SCOPED_TRACE(inGit ? "in git" : "plain");
    ScratchDir project;
    if (inGit) tovrel::testing::GitRepo(project.path()).init();
    writeFile(project / "dir/page.html", "the real page\n");
    writeFile(project / "dir\\page.html", "an impostor\n");
    writeFile(project / "..\\x", "above\n");
    if (inGit) tovrel::testing::GitRepo(project.path()).commitAll("names");

    PackReport report;
    auto status = CreateProjectZipWithProgress(project.path(), zipPath_, {}, {}, &report);
    ASSERT_TRUE(status) << status.error().text();
    auto entries = readBack();
    auto names = namesOf(entries);
    EXPECT_EQ(std::count(names.begin(), names.end(), "dir/page.html"), 1);
    EXPECT_EQ(contentOf(entries, "dir/page.html"), "the real page\n");
    EXPECT_FALSE(contains(names, "../x"));
    std::vector<std::string> skipped;
    for (const SkippedPath& s : report.skipped) {
      EXPECT_EQ(s.reason, SkipReason::Backslash) << s.path;
      skipped.push_back(s.path);
    }
    std::sort(skipped.begin(), skipped.end());
    EXPECT_EQ(skipped, (std::vector<std::string>{"..\\x", "dir\\page.html"}));
  }
}

TEST_F(ArchiveTest, NamesBeyondASCIIReadTheSameInEveryZipReader) {
  writeFile(project_ / "caf\xC3\xA9.html", "caf\xC3\xA9\n");
  writeFile(project_ / "\xE6\x97\xA5\xE6\x9C\xAC/\xF0\x9F\x99\x82.txt", "beyond the first plane\n");
  writeFile(project_ / "plain.html", "plain\n");
  // A name that is no UTF-8 at all exists only where names are bytes; on
  // Windows every name is UTF-16 on disk and reaches the archive as UTF-8.
  if (!kIsWindows) writeFile(project_ / "latin1-\xE9.html", "not UTF-8\n");
  auto entries = pack();  // checks the flag of each entry
  EXPECT_EQ(contentOf(entries, "caf\xC3\xA9.html"), "caf\xC3\xA9\n");
  EXPECT_EQ(contentOf(entries, "\xE6\x97\xA5\xE6\x9C\xAC/\xF0\x9F\x99\x82.txt"), "beyond the first plane\n");
  auto other = testing::readZipWithLibarchive(zipPath_);
  ASSERT_TRUE(other);
  std::vector<std::string> names;
  for (const auto& [name, content] : *other) names.push_back(name);
  EXPECT_TRUE(contains(names, "caf\xC3\xA9.html"));
  EXPECT_TRUE(contains(names, "\xE6\x97\xA5\xE6\x9C\xAC/\xF0\x9F\x99\x82.txt")) << ::testing::PrintToString(names);
  if (!testing::linuxToolsRun("Python's zip reader")) return;
  // Python's reader takes a name without the UTF-8 flag for code page 437.
  const std::string listing =
      "import sys, zipfile; print(*sorted(zipfile.ZipFile(sys.argv[1]).namelist()), sep=chr(10))";
  std::string listed = sh(out_.path(), "python3 -c '" + listing + "' project.zip");
  EXPECT_NE(listed.find("caf\xC3\xA9.html\n"), std::string::npos) << listed;
  EXPECT_NE(listed.find("plain.html\n"), std::string::npos) << listed;
}

TEST_F(ArchiveTest, ConflictedPathIsPackedOnce) {
  const tovrel::testing::GitRepo repo(project_.path());
  repo.init();
  writeFile(project_ / "f.txt", "base\n");
  repo.commitAll("base");
  git(project_.path(), {"checkout", "-q", "-b", "other"});
  writeFile(project_ / "f.txt", "theirs\n");
  repo.commitAll("theirs");
  git(project_.path(), {"checkout", "-q", "main"});
  writeFile(project_ / "f.txt", "ours\n");
  repo.commitAll("ours");
  // The merge stops at the conflict, which is what the test needs.
  tovrel::testing::runProgram({"git", "-C", project_.path(), "merge", "-q", "other"});

  auto listed = getGitTrackedFiles(project_.path());
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, std::vector<std::string>{"f.txt"});
  auto names = namesOf(pack());
  EXPECT_EQ(std::count(names.begin(), names.end(), "f.txt"), 1);
}

TEST_F(ArchiveTest, ProjectBelowTheRepositoryTopPacksItsOwnFilesOnly) {
  tovrel::testing::GitRepo(project_.path()).init();
  writeFile(project_ / "top.txt", "top\n");
  writeFile(project_ / "web/index.html", "web\n");
  writeFile(project_ / "web/css/site.css", "css\n");
  tovrel::testing::GitRepo(project_.path()).commitAll("first");

  auto status = CreateProjectZipWithProgress(project_ / "web", zipPath_, {});
  ASSERT_TRUE(status) << status.error().text();
  // No .git below the top, so nothing of the repository itself.
  EXPECT_EQ(namesOf(readBack()), (std::vector<std::string>{"css/site.css", "index.html"}));
}

TEST_F(ArchiveTest, LinkedWorktreeWithGitFilePacksGitsListOnly) {
  tovrel::testing::GitRepo(project_.path()).init();
  writeFile(project_ / "a.txt", "a\n");
  tovrel::testing::GitRepo(project_.path()).commitAll("first");
  git(project_.path(), {"worktree", "add", "-q", out_ / "tree", "-b", "side"});

  auto status = CreateProjectZipWithProgress(out_ / "tree", zipPath_, {});
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(namesOf(readBack()), std::vector<std::string>{"a.txt"});
}

TEST_F(ArchiveTest, OutsideGitEverythingIsPackedInWalkOrder) {
  writeFile(project_ / ".gitignore", "*.log\n");
  writeFile(project_ / ".tovrel.json", "{\"sites\":{}}\n");
  writeFile(project_ / "debug.log", "ignored by git, not here\n");
  writeFile(project_ / "src/app/site.css", "css\n");
  writeFile(project_ / "src/app.js", "js\n");
  writeFile(project_ / "src/z/deep/x.txt", "x\n");
  writeFile(project_ / "B.txt", "upper case sorts first\n");
  writeFile(project_ / "empty.txt", "");
  ASSERT_TRUE(core::makeDirs(project_ / "empty-dir", 0755));

  auto entries = pack();
  EXPECT_EQ(namesOf(entries), (std::vector<std::string>{".gitignore", ".tovrel.json", "B.txt", "debug.log", "empty.txt",
                                                        "src/app/site.css", "src/app.js", "src/z/deep/x.txt"}));
  EXPECT_EQ(contentOf(entries, ".tovrel.json"), "{\"sites\":{}}\n");
  EXPECT_EQ(contentOf(entries, "empty.txt"), "");
}

// Windows reads "/" and "\\" alike in a path: a project named either way
// (or both, as a path joined from a typed one) packs the same entries, named
// with "/" alone, through git's list and the walk.
TEST_F(ArchiveTest, ProjectPathWithEitherSeparatorPacksTheSameNames) {
  if (!kIsWindows) GTEST_SKIP() << "only Windows takes \"\\\" as a separator";
  for (bool inGit : {true, false}) {
    SCOPED_TRACE(inGit ? "in git" : "plain");
    ScratchDir project;
    if (inGit) tovrel::testing::GitRepo(project.path()).init();
    writeFile(project / "index.html", "x\n");
    writeFile(project / "src/app/site.css", "css\n");
    writeFile(project / "src/caf\xC3\xA9/a.txt", "a\n");
    if (inGit) tovrel::testing::GitRepo(project.path()).commitAll("first");
    std::string forward = project.path();
    std::replace(forward.begin(), forward.end(), '\\', '/');
    std::vector<std::string> first;
    for (const std::string& dir : {project.path(), forward, project.path() + "\\src\\..", forward + "/"}) {
      SCOPED_TRACE(dir);
      auto status = CreateProjectZipWithProgress(dir, zipPath_, {});
      ASSERT_TRUE(status) << status.error().text();
      std::vector<std::string> names = namesOf(readBack());
      names.erase(
          std::remove_if(names.begin(), names.end(), [](const std::string& n) { return n.starts_with(".git/"); }),
          names.end());
      if (first.empty()) {
        first = names;
        EXPECT_EQ(first, (std::vector<std::string>{"index.html", "src/app/site.css", "src/caf\xC3\xA9/a.txt"}));
      } else {
        EXPECT_EQ(names, first);
      }
    }
  }
}

TEST_F(ArchiveTest, InsideARepositoryAFailingGitPacksNothing) {
  // The directory walk would publish everything git ignores.
  struct Case {
    std::string name;
    std::function<void(const std::string& repo)> breakIt;
    std::string pathDir;  // PATH for the run; empty keeps the test's own
    std::string sub;      // the project directory below the repository's top
    std::string error;
  };
  const std::string noGit = out_ / "no-such-dir";
  std::vector<Case> cases = {
      {"git missing", [](const std::string&) {}, noGit, "", "start git: no such file or directory"},
      {"git missing, project below the top", [](const std::string&) {}, noGit, "site",
       "start git: no such file or directory"},
      {"a damaged index",
       [](const std::string& repo) { writeFile(repo + "/.git/index", std::string("DIRC") + std::string(60, 'x')); }, "",
       "", "fatal: index file corrupt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir repo;
    tovrel::testing::GitRepo(repo.path()).init();
    writeFile(repo / ".gitignore", ".env\n");
    writeFile(repo / ".env", "SECRET=1\n");
    writeFile(repo / "site/index.html", "<h1>x</h1>\n");
    tovrel::testing::GitRepo(repo.path()).commitAll("first");
    c.breakIt(repo.path());
    (void)core::removeFile(zipPath_);
    std::optional<tovrel::testing::PathOverride> path;
    if (!c.pathDir.empty()) path.emplace(c.pathDir);
    auto status = CreateProjectZipWithProgress((c.sub.empty() ? repo.path() : repo / c.sub), zipPath_, {});
    path.reset();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().text(), c.error);
    EXPECT_FALSE(exists(zipPath_));
  }
}

TEST_F(ArchiveTest, OutsideARepositoryWithoutGitTheWholeDirectoryIsPacked) {
  writeFile(project_ / "secret.txt", "packed\n");
  tovrel::testing::PathOverride path(out_ / "no-such-dir");
  auto status = CreateProjectZipWithProgress(project_.path(), zipPath_, {});
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_TRUE(contains(namesOf(readBack()), "secret.txt"));
}

// Outside a work tree the walk packs a cloned folder whole, its ".git"
// included: that repository's credentials stay out just the same.
TEST_F(ArchiveTest, ANestedRepositoryPackedByTheWalkLosesItsCredentials) {
  writeFile(project_ / "vendor/lib/index.js", "x\n");
  writeFile(project_ / "vendor/lib/.git/config", "[remote \"origin\"]\n\turl = https://alice:TOKEN@host/lib.git\n");
  tovrel::testing::PathOverride path(out_ / "no-such-dir");
  PackReport report;
  auto status = CreateProjectZipWithProgress(project_.path(), zipPath_, {}, {}, &report);
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(contentOf(readBack(), "vendor/lib/.git/config"), "[remote \"origin\"]\n\turl = https://host/lib.git\n");
  EXPECT_EQ(report.credentialsRemoved, std::vector<std::string>{"vendor/lib/.git/config"});
}

TEST_F(ArchiveTest, CredentialsStayOutOfTheArchivesCopyOfTheRepository) {
  tovrel::testing::GitRepo(project_.path()).init();
  writeFile(project_ / "index.html", "x\n");
  tovrel::testing::GitRepo(project_.path()).commitAll("first");
  git(project_.path(), {"remote", "add", "origin", "https://alice:TOKEN@host/x.git"});
  git(project_.path(), {"config", "http.https://github.com/.extraheader", "AUTHORIZATION: basic c2VjcmV0"});
  git(project_.path(), {"config", "credential.helper", "store --file /tmp/creds"});
  writeFile(project_ / ".git/FETCH_HEAD", "0123\t\tbranch 'main' of https://x-access-token:ghs_1@github.com/o/r\n");
  writeFile(project_ / ".git/modules/theme/config", "[remote \"origin\"]\n\turl = https://tok@host/theme\n");
  const std::string configOnDisk = tovrel::testing::readFile(project_ / ".git/config");

  PackReport report;
  auto status = CreateProjectZipWithProgress(project_.path(), zipPath_, {}, {}, &report);
  ASSERT_TRUE(status) << status.error().text();
  auto entries = readBack();
  const std::string config = contentOf(entries, ".git/config");
  EXPECT_EQ(config.find("TOKEN"), std::string::npos) << config;
  EXPECT_EQ(config.find("c2VjcmV0"), std::string::npos) << config;
  EXPECT_EQ(config.find("credential"), std::string::npos) << config;
  EXPECT_NE(config.find("url = https://host/x.git"), std::string::npos) << config;
  EXPECT_NE(config.find("[core]"), std::string::npos) << config;
  EXPECT_EQ(contentOf(entries, ".git/FETCH_HEAD"), "0123\t\tbranch 'main' of https://github.com/o/r\n");
  EXPECT_EQ(contentOf(entries, ".git/modules/theme/config"), "[remote \"origin\"]\n\turl = https://host/theme\n");
  EXPECT_EQ(report.credentialsRemoved,
            (std::vector<std::string>{".git/FETCH_HEAD", ".git/config", ".git/modules/theme/config"}));
  // The repository on disk keeps them.
  EXPECT_EQ(tovrel::testing::readFile(project_ / ".git/config"), configOnDisk);
}

TEST_F(ArchiveTest, SubmodulesNestedRepositoriesAndUnreadablePathsAreSaid) {
  tovrel::testing::GitRepo(project_.path()).init();
  writeFile(project_ / "index.html", "x\n");
  ScratchDir theme;
  tovrel::testing::GitRepo(theme.path()).init().commitFile("theme.css", "body{}\n");
  // "skin" is a submodule that was never checked out here: an empty folder.
  if (!kIsWindows) {
    sh(project_.path(), "git -c protocol.file.allow=always submodule -q add " + testing::shellQuote(theme.path()) +
                            " theme && git -c protocol.file.allow=always submodule -q add " +
                            testing::shellQuote(theme.path()) +
                            " skin && git add -A && git commit -q -m first && git submodule -q deinit -f skin");
  } else {
    // The cross-built git.exe has no "git submodule" (a shell script in git):
    // the same entries of the index (a link to a commit of another
    // repository) made by hand, "theme" cloned, "skin" an empty folder.
    const std::string head = tovrel::testing::GitRepo(theme.path()).head();
    git(project_.path(), {"clone", "-q", theme.path(), "theme"});
    ASSERT_TRUE(core::makeDirs(project_ / "skin", 0755));
    for (const char* name : {"theme", "skin"}) {
      git(project_.path(), {"update-index", "--add", "--cacheinfo", "160000," + head + "," + name});
    }
    tovrel::testing::GitRepo(project_.path()).commitAll("first");
  }
  tovrel::testing::GitRepo(project_ / "nested").init().commitFile("n.txt", "n\n");
  // A link to itself cannot be examined. Windows makes links only with a
  // privilege (and Wine's are partial): there the case is left out.
  if (!kIsWindows) {
    ASSERT_TRUE(core::makeSymlink("loop", project_ / "loop"));
  }

  PackReport report;
  auto status = CreateProjectZipWithProgress(project_.path(), zipPath_, {}, {}, &report);
  ASSERT_TRUE(status) << status.error().text();
  std::vector<std::string> said;
  for (const SkippedPath& s : report.skipped) {
    said.push_back(s.path + " " + std::to_string(static_cast<int>(s.reason)) + " " + s.detail);
  }
  std::vector<std::string> expected = {
      "nested " + std::to_string(static_cast<int>(SkipReason::NestedRepository)) + " ",
      "skin " + std::to_string(static_cast<int>(SkipReason::Submodule)) + " ",
      "theme " + std::to_string(static_cast<int>(SkipReason::Submodule)) + " ",
  };
  if (!kIsWindows) {
    expected.push_back("loop " + std::to_string(static_cast<int>(SkipReason::Unexaminable)) +
                       " too many levels of symbolic links");
  }
  std::sort(said.begin(), said.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(said, expected);
  auto names = namesOf(readBack());
  EXPECT_TRUE(contains(names, "index.html"));
  EXPECT_FALSE(contains(names, "theme/theme.css"));
  EXPECT_FALSE(contains(names, "nested/n.txt"));
}

TEST_F(ArchiveTest, TovrelsOwnFilesAreNeverPacked) {
  // A home directory inside the project (images with HOME=/app), the
  // archive being written inside it, and the link's backup, all listed by
  // git as ordinary untracked files.
  for (bool inGit : {true, false}) {
    SCOPED_TRACE(inGit ? "in git" : "plain");
    ScratchDir project;
    if (inGit) tovrel::testing::GitRepo(project.path()).init();
    writeFile(project / "index.html", "x\n");
    writeFile(project / "home/.tovrel/profiles/default.json", "{\"token\": \"secret\"}\n");
    writeFile(project / ".tovrel.json.bak", "{}\n");
    writeFile(project / "sub/.tovrel.json.bak", "a file of the project\n");
    // Windows makes links only with a privilege: the link is left out there.
    if (!kIsWindows) {
      ASSERT_TRUE(core::makeSymlink("home/.tovrel/profiles/default.json", project / "token-link"));
    }
    // The paths as the system spells them (Windows: "\\" alone, as in its
    // temporary folder and USERPROFILE), while git and the walk list "/".
    auto native = [](std::string path) {
      if (kIsWindows) std::replace(path.begin(), path.end(), '/', '\\');
      return path;
    };
    const std::string archive = native(project / "tmp/tovrel-deploy-1.zip");
    writeFile(archive, "");

    PackReport report;
    auto status = CreateProjectZipWithProgress(
        project.path(), archive, {}, {archive, ".tovrel.json.bak", native(project / "home/.tovrel")}, &report);
    ASSERT_TRUE(status) << status.error().text();
    std::string problem;
    auto entries = readZip(archive, &problem);
    ASSERT_TRUE(entries) << problem;
    auto names = namesOf(*entries);
    for (const std::string& name : names) {
      EXPECT_FALSE(name.starts_with("home/")) << name;
      EXPECT_NE(name, ".tovrel.json.bak");
      EXPECT_NE(name, "tmp/tovrel-deploy-1.zip");
      EXPECT_NE(name, "token-link");
    }
    EXPECT_TRUE(contains(names, "index.html"));
    EXPECT_TRUE(contains(names, "sub/.tovrel.json.bak"));
    EXPECT_TRUE(report.skipped.empty());
  }
}

TEST_F(ArchiveTest, ProgressCountsSkippedPathsInTheTotal) {
  writeFile(project_ / "a", "a");
  writeFile(project_ / "b", "b");
  writeFile(project_ / "d", "d");
  ASSERT_TRUE(core::makeDirs(project_ / "dir", 0755));
  struct Case {
    std::vector<std::string> files;
    std::vector<int> progress;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {{"a", "missing", "b", "d"}, {25, 50, 75, 100}, {"a", "b", "d"}},
      {{"a", "dir", "b"}, {33, 66, 100}, {"a", "b"}},
      {{"missing", "dir"}, {100}, {}},
      {{}, {100}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.files));
    std::vector<int> progress;
    auto status = createZipFromFiles(project_.path(), c.files, zipPath_, [&](int p) { progress.push_back(p); });
    ASSERT_TRUE(status) << status.error().text();
    EXPECT_EQ(progress, c.progress);
    EXPECT_EQ(namesOf(readBack()), c.names);
  }
}

TEST_F(ArchiveTest, EmptyArchiveIsReadableByStandardTools) {
  auto status = createZipFromFiles(project_.path(), {}, zipPath_, {});
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(readBack().size(), 0u);
  auto libarchive = testing::readZipWithLibarchive(zipPath_);
  ASSERT_TRUE(libarchive);
  EXPECT_TRUE(libarchive->empty());
  if (!testing::linuxToolsRun("Python's zip reader and bsdtar")) return;
  auto python = testing::runCommand(out_.path(), "python3 -m zipfile -l project.zip");
  EXPECT_EQ(python.status, 0) << python.output;
  auto bsdtar = testing::runCommand(out_.path(), "bsdtar -tf project.zip");
  EXPECT_EQ(bsdtar.status, 0) << bsdtar.output;
  EXPECT_EQ(bsdtar.output, "");
}

TEST_F(ArchiveTest, ExistingFileAtTheArchivePathIsReplaced) {
  writeFile(zipPath_, std::string(100000, 'x'));
  writeFile(project_ / "a.txt", "a\n");
  auto entries = pack();
  EXPECT_EQ(namesOf(entries), std::vector<std::string>{"a.txt"});
  // The old file had 100000 bytes, so a size below 1000 shows that it was cut and not just
  // overwritten at the front.
  EXPECT_LT(std::filesystem::file_size(zipPath_), 1000u);
}

TEST_F(ArchiveTest, ArchivePathErrorsAreTheSystemsTexts) {
  writeFile(project_ / "a.txt", "a\n");
  struct Case {
    std::string zipPath;
    std::string error;
  };
  std::vector<Case> cases = {
      {out_ / "missing/out.zip", "open " + (out_ / "missing/out.zip") + ": no such file or directory"},
      // Windows refuses to open a folder for writing as it refuses a file
      // the user may not write.
      {out_.path(), "open " + out_.path() + (kIsWindows ? ": permission denied" : ": is a directory")},
  };
  // A device that is always full exists on Linux alone.
  if (!kIsWindows) cases.push_back({"/dev/full", "write /dev/full: no space left on device"});
  for (const auto& c : cases) {
    auto status = CreateProjectZipWithProgress(project_.path(), c.zipPath, {});
    ASSERT_FALSE(status) << c.zipPath;
    EXPECT_EQ(status.error().text(), c.error);
  }
}

// 20 MB of mixed data: random (stored), text and zeros (compressed), so one
// entry mixes compression levels across its chunks.
std::string mixedData() {
  // A fixed seed makes the data the same on every run and in each test that uses it.
  Bytes bytes(12345);
  std::string data;
  // The size is tested before a block is added, so the result overshoots. A round of three blocks
  // has 4,200,790 bytes. Four rounds, one random and one text block make 20,303,950.
  for (int block = 0; data.size() < 20'000'000; ++block) {
    switch (block % 3) {
      case 0:
        data += bytes.random(1'500'000 + 777);
        break;
      case 1:
        data += bytes.text(2'000'000 + 13);
        break;
      default:
        data += std::string(700'000, '\0');
        break;
    }
  }
  return data;
}

TEST_F(ArchiveTest, LargeFileSpanningManyChunksRoundTripsThroughEveryReader) {
  const std::string data = mixedData();
  writeFile(project_ / "big.bin", data);
  writeFile(project_ / "small.txt", "small\n");

  auto entries = pack();
  ASSERT_EQ(namesOf(entries), (std::vector<std::string>{"big.bin", "small.txt"}));
  EXPECT_TRUE(entries[0].content == data) << "big.bin differs";
  EXPECT_EQ(entries[0].crc, static_cast<std::uint32_t>(
                                crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()))));
  // Compressible parts compressed, random parts not blown up.
  EXPECT_LT(std::filesystem::file_size(zipPath_), data.size() * 6 / 10);

  auto libarchive = testing::readZipWithLibarchive(zipPath_);
  ASSERT_TRUE(libarchive);
  ASSERT_EQ(libarchive->size(), 2u);
  EXPECT_TRUE((*libarchive)[0].second == data);

  if (!testing::linuxToolsRun("unzip, Python's zip reader and bsdtar")) return;
  const std::vector<std::string> readers = {
      "unzip -tq project.zip", "python3 -m zipfile -t project.zip",
      "bsdtar -xOf project.zip big.bin | cmp - " + testing::shellQuote(project_ / "big.bin")};
  for (const auto& command : readers) {
    auto r = testing::runCommand(out_.path(), command);
    EXPECT_EQ(r.status, 0) << command << "\n" << r.output;
  }
}

TEST_F(ArchiveTest, OutputIsTheSameWhateverTheNumberOfWorkers) {
  Bytes bytes(99);
  std::vector<std::string> files;
  for (int i = 0; i < 40; ++i) {
    std::string name = "f" + std::to_string(i);
    writeFile(project_ / name, i % 5 == 0 ? bytes.random(70'000 + i) : bytes.text(static_cast<std::size_t>(i) * 3001));
    files.push_back(name);
  }
  writeFile(project_ / "large", mixedData().substr(0, 5'000'000));
  files.push_back("large");

  std::string reference;
  for (unsigned workers : {0u, 1u, 2u, 5u}) {
    SCOPED_TRACE(workers);
    PackOptions options;
    options.workers = workers;
    auto status = createZipFromFiles(project_.path(), files, zipPath_, {}, options);
    ASSERT_TRUE(status) << status.error().text();
    const std::string bytesOut = testing::readFile(zipPath_);
    if (reference.empty()) {
      reference = bytesOut;
      auto entries = readBack();
      ASSERT_EQ(entries.size(), files.size());
    } else {
      EXPECT_TRUE(bytesOut == reference);
    }
  }
}

TEST_F(ArchiveTest, OddChunkSizesRoundTrip) {
  const std::string data = mixedData().substr(0, 3'000'000);
  writeFile(project_ / "data", data);
  // Exactly as long as the middle chunk size below, the edge where an empty last chunk could slip
  // in.
  writeFile(project_ / "exact", std::string(64 * 1024, 'e'));
  // With 1000 the file "exact" makes 65 full chunks and a rest of 536 bytes, while "data" divides
  // evenly into 3000. With 64 KiB "data" makes 45 full chunks and a rest of 50,880. With 3,000,000
  // "data" fills one chunk and "exact" is shorter than one.
  for (std::size_t chunk : {std::size_t{1000}, std::size_t{64 * 1024}, std::size_t{3'000'000}}) {
    SCOPED_TRACE(chunk);
    PackOptions options;
    options.workers = 2;
    options.chunkSize = chunk;
    auto status = createZipFromFiles(project_.path(), {"data", "exact"}, zipPath_, {}, options);
    ASSERT_TRUE(status) << status.error().text();
    auto entries = readBack();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[0].content == data);
    EXPECT_EQ(entries[1].content, std::string(64 * 1024, 'e'));
  }
}

}  // namespace
}  // namespace tovrel::archive
