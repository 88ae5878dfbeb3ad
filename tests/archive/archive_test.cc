#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cstring>

#include "archive/zip.h"
#include "archive/zip_internal.h"
#include "archive_fixture.h"
#include "support/git_repo.h"

namespace tovrel::archive {
namespace {

using testing::Bytes;
using testing::exists;
using testing::expectPlainEntries;
using testing::namesOf;
using testing::readZip;
using testing::ScratchDir;
using testing::sh;
using testing::writeFile;
using testing::ZipEntry;

class ArchiveTest : public ::testing::Test {
 protected:
  testing::GitEnvironment gitEnvironment_;
  ScratchDir project_;
  ScratchDir out_;
  std::string zipPath_ = out_ / "project.zip";

  // Packs the project and reads the archive back.
  std::vector<ZipEntry> pack(std::vector<int>* progress = nullptr) {
    auto status = CreateProjectZipWithProgress(project_.path(), zipPath_, [&](int p) {
      if (progress != nullptr) progress->push_back(p);
    });
    EXPECT_TRUE(status) << status.error().text();
    return readBack();
  }

  std::vector<ZipEntry> readBack() {
    std::string problem;
    auto entries = readZip(zipPath_, &problem);
    EXPECT_TRUE(entries) << problem;
    if (!entries) return {};
    expectPlainEntries(*entries);
    return *entries;
  }

  std::string contentOf(const std::vector<ZipEntry>& entries, const std::string& name) {
    for (const auto& e : entries) {
      if (e.name == name) return e.content;
    }
    ADD_FAILURE() << "no entry " << name;
    return {};
  }
};

// The paths a packing left out because they lead outside the project.
std::vector<std::string> skippedOutside(const PackReport& report) {
  std::vector<std::string> paths;
  for (const SkippedPath& s : report.skipped) {
    if (s.reason == SkipReason::LinkOutside) paths.push_back(s.path);
  }
  return paths;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST_F(ArchiveTest, GitWorkingCopyPacksTrackedUntrackedAndGitDirectoryButNotIgnored) {
  tovrel::testing::GitRepo(project_.path()).init();
  writeFile(project_ / ".gitignore", ".tovrel.json\nbuild/\nnode_modules/\n");
  writeFile(project_ / "index.html", "<h1>hello</h1>\n");
  writeFile(project_ / "src/app/site.css", "body { color: red; }\n");
  sh(project_.path(), "git add -A && git commit -q -m first");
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
  sh(project_.path(), "git add -A && git commit -q -m first && rm gone.txt");

  std::vector<int> progress;
  auto entries = pack(&progress);
  auto names = namesOf(entries);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 2), (std::vector<std::string>{"a.txt", "z.txt"}));
  EXPECT_FALSE(contains(names, "gone.txt"));
  EXPECT_EQ(progress.back(), 100);
}

TEST_F(ArchiveTest, NamesThatGitQuotesArePackedUnderTheirRealNames) {
  tovrel::testing::GitRepo(project_.path()).init();
  const std::vector<std::string> odd = {"caf\xC3\xA9.txt", "tab\tname", "q\"uote", " leading blank"};
  for (const auto& name : odd) writeFile(project_ / name, "content of " + name);
  sh(project_.path(), "git add -A && git commit -q -m first");

  auto entries = pack();
  auto names = namesOf(entries);
  for (const auto& name : odd) {
    EXPECT_TRUE(contains(names, name)) << name;
    EXPECT_EQ(contentOf(entries, name), "content of " + name);
  }
}

TEST_F(ArchiveTest, NamesWithABackslashAreLeftOutAndSaid) {
  // The service reads a backslash as a folder separator: "dir\page.html"
  // would replace the real dir/page.html there, "..\x" land above its folder.
  for (bool inGit : {true, false}) {
    SCOPED_TRACE(inGit ? "in git" : "plain");
    ScratchDir project;
    if (inGit) tovrel::testing::GitRepo(project.path()).init();
    writeFile(project / "dir/page.html", "the real page\n");
    writeFile(project / "dir\\page.html", "an impostor\n");
    writeFile(project / "..\\x", "above\n");
    if (inGit) sh(project.path(), "git add -A && git commit -q -m names");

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
  writeFile(project_ / "plain.html", "plain\n");
  writeFile(project_ / "latin1-\xE9.html", "not UTF-8\n");
  auto entries = pack();  // checks the flag of each entry
  // Python's reader takes a name without the UTF-8 flag for code page 437.
  const std::string listing =
      "import sys, zipfile; print(*sorted(zipfile.ZipFile(sys.argv[1]).namelist()), sep=chr(10))";
  std::string listed = sh(out_.path(), "python3 -c '" + listing + "' project.zip");
  EXPECT_NE(listed.find("caf\xC3\xA9.html\n"), std::string::npos) << listed;
  EXPECT_NE(listed.find("plain.html\n"), std::string::npos) << listed;
}

TEST_F(ArchiveTest, ConflictedPathIsPackedOnce) {
  tovrel::testing::GitRepo(project_.path()).init();
  writeFile(project_ / "f.txt", "base\n");
  sh(project_.path(),
     "git add f.txt && git commit -q -m base && git checkout -q -b other && echo theirs > f.txt && "
     "git commit -q -am theirs && git checkout -q main && echo ours > f.txt && git commit -q -am ours && "
     "(git merge -q other >/dev/null 2>&1 || true)");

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
  sh(project_.path(), "git add -A && git commit -q -m first");

  auto status = CreateProjectZipWithProgress(project_ / "web", zipPath_, {});
  ASSERT_TRUE(status) << status.error().text();
  // No .git below the top, so nothing of the repository itself.
  EXPECT_EQ(namesOf(readBack()), (std::vector<std::string>{"css/site.css", "index.html"}));
}

TEST_F(ArchiveTest, LinkedWorktreeWithGitFilePacksGitsListOnly) {
  tovrel::testing::GitRepo(project_.path()).init();
  writeFile(project_ / "a.txt", "a\n");
  sh(project_.path(), "git add -A && git commit -q -m first && git worktree add -q " +
                          testing::shellQuote(out_ / "tree") + " -b side 2>&1");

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
  std::filesystem::create_directories(project_ / "empty-dir");

  auto entries = pack();
  EXPECT_EQ(namesOf(entries), (std::vector<std::string>{".gitignore", ".tovrel.json", "B.txt", "debug.log", "empty.txt",
                                                        "src/app/site.css", "src/app.js", "src/z/deep/x.txt"}));
  EXPECT_EQ(contentOf(entries, ".tovrel.json"), "{\"sites\":{}}\n");
  EXPECT_EQ(contentOf(entries, "empty.txt"), "");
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
    sh(repo.path(), "git add -A && git commit -q -m first");
    c.breakIt(repo.path());
    std::filesystem::remove(zipPath_);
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
  sh(project_.path(),
     "git add -A && git commit -q -m first && "
     "git remote add origin https://alice:TOKEN@host/x.git && "
     "git config http.https://github.com/.extraheader 'AUTHORIZATION: basic c2VjcmV0' && "
     "git config credential.helper 'store --file /tmp/creds'");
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
  sh(project_.path(), "git -c protocol.file.allow=always submodule -q add " + testing::shellQuote(theme.path()) +
                          " theme && git -c protocol.file.allow=always submodule -q add " +
                          testing::shellQuote(theme.path()) +
                          " skin && git add -A && git commit -q -m first && git submodule -q deinit -f skin");
  tovrel::testing::GitRepo(project_ / "nested").init().commitFile("n.txt", "n\n");
  ASSERT_EQ(::symlink("loop", (project_ / "loop").c_str()), 0);  // a link to itself cannot be examined

  PackReport report;
  auto status = CreateProjectZipWithProgress(project_.path(), zipPath_, {}, {}, &report);
  ASSERT_TRUE(status) << status.error().text();
  std::vector<std::string> said;
  for (const SkippedPath& s : report.skipped) {
    said.push_back(s.path + " " + std::to_string(static_cast<int>(s.reason)) + " " + s.detail);
  }
  std::vector<std::string> expected = {
      "loop " + std::to_string(static_cast<int>(SkipReason::Unexaminable)) + " too many levels of symbolic links",
      "nested " + std::to_string(static_cast<int>(SkipReason::NestedRepository)) + " ",
      "skin " + std::to_string(static_cast<int>(SkipReason::Submodule)) + " ",
      "theme " + std::to_string(static_cast<int>(SkipReason::Submodule)) + " ",
  };
  std::sort(said.begin(), said.end());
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
    ASSERT_EQ(::symlink("home/.tovrel/profiles/default.json", (project / "token-link").c_str()), 0);
    std::filesystem::create_directories(project / "tmp");
    const std::string archive = project / "tmp/tovrel-deploy-1.zip";
    writeFile(archive, "");

    PackReport report;
    auto status = CreateProjectZipWithProgress(
        project.path(), archive, {}, {archive, ".tovrel.json.bak", (project / "home/.tovrel").string()}, &report);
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

// Links behave the same whichever way the list was made.
class SymlinkTest : public ArchiveTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SymlinkTest, LinkToFileCarriesTheTargetsContentOtherLinksAreLeftOut) {
  bool inGit = GetParam();
  if (inGit) tovrel::testing::GitRepo(project_.path()).init();
  writeFile(project_ / "real/target.txt", "target content\n");
  ASSERT_EQ(::symlink("real/target.txt", (project_ / "link-to-file").c_str()), 0);
  ASSERT_EQ(::symlink("real", (project_ / "link-to-dir").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (project_ / "broken-link").c_str()), 0);
  if (inGit) sh(project_.path(), "git add -A && git commit -q -m links");

  auto entries = pack();
  auto names = namesOf(entries);
  std::vector<std::string> outside(names.begin(), std::find_if(names.begin(), names.end(), [](const std::string& n) {
                                     return n.starts_with(".git/");
                                   }));
  EXPECT_EQ(outside, (std::vector<std::string>{"link-to-file", "real/target.txt"}));
  EXPECT_EQ(contentOf(entries, "link-to-file"), "target content\n");
}

INSTANTIATE_TEST_SUITE_P(GitAndPlain, SymlinkTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) { return param.param ? "InGit" : "Plain"; });

// A project whose links lead out to the user's credentials, in a layout
// where relative links can climb to them: <base>/home/.tovrel/... and the
// project at <base>/work/site.
class LinkOutsideTest : public ::testing::Test {
 protected:
  testing::GitEnvironment gitEnvironment_;
  ScratchDir base_;
  ScratchDir out_;
  std::string project_ = base_ / "work/site";
  std::string zipPath_ = out_ / "project.zip";
  const std::string secret_ = "{\"token\": \"secret-token\"}\n";

  void link(const std::string& target, const std::string& name) {
    ASSERT_EQ(::symlink(target.c_str(), (project_ + "/" + name).c_str()), 0) << name;
  }
};

// The same whichever way the list was made.
class LinkOutsideGitAndPlainTest : public LinkOutsideTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LinkOutsideGitAndPlainTest, LinksLeavingTheProjectAreSkippedAndReportedInsideLinksKeepTheirTargetsContent) {
  bool inGit = GetParam();
  writeFile(base_ / "home/.tovrel/profiles/default.json", secret_);
  writeFile(project_ + "/index.html", "<h1>site</h1>\n");
  // In git the folder packed whole is ".git"; the walk packs every folder.
  const std::string folder = inGit ? ".git" : ".cache";
  if (inGit) tovrel::testing::GitRepo(project_).init();
  std::filesystem::create_directories(project_ + "/" + folder);
  link("../../home/.tovrel/profiles/default.json", "creds-link.json");
  link("../site/index.html", "inside-link");          // leaves and comes back in
  link(project_ + "/index.html", "absolute-inside");  // absolute, but inside
  link("../../home/.tovrel", "linked-dir");           // a folder: left out silently, as any
  link("../../../home/.tovrel/profiles/default.json", folder + "/creds-link");
  if (inGit) sh(project_, "git add -A && git commit -q -m links");

  PackReport report;
  auto status = CreateProjectZipWithProgress(project_, zipPath_, {}, {}, &report);
  ASSERT_TRUE(status) << status.error().text();

  // git's list comes before .git; the walk puts ".cache" first.
  EXPECT_EQ(skippedOutside(report), inGit ? (std::vector<std::string>{"creds-link.json", ".git/creds-link"})
                                          : (std::vector<std::string>{".cache/creds-link", "creds-link.json"}));
  std::string problem;
  auto entries = readZip(zipPath_, &problem);
  ASSERT_TRUE(entries) << problem;
  expectPlainEntries(*entries);
  auto names = namesOf(*entries);
  std::vector<std::string> project(names.begin(), std::find_if(names.begin(), names.end(), [](const std::string& n) {
                                     return n.starts_with(".git/");
                                   }));
  EXPECT_EQ(project, (std::vector<std::string>{"absolute-inside", "index.html", "inside-link"}));
  EXPECT_FALSE(contains(names, folder + "/creds-link"));
  auto other = testing::readZipWithLibarchive(zipPath_);
  ASSERT_TRUE(other);
  for (const auto& [name, content] : *other) {
    EXPECT_EQ(content.find("secret-token"), std::string::npos) << name;
    if (name == "inside-link" || name == "absolute-inside") {
      EXPECT_EQ(content, "<h1>site</h1>\n") << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(GitAndPlain, LinkOutsideGitAndPlainTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) { return param.param ? "InGit" : "Plain"; });

TEST_F(LinkOutsideTest, FileReachedThroughALinkedFolderIsSkippedToo) {
  writeFile(base_ / "home/.ssh/id_ed25519", "private key\n");
  writeFile(project_ + "/a.txt", "a\n");
  link("../../home/.ssh", "keys");

  PackReport report;
  std::vector<int> progress;
  auto status = createZipFromFiles(
      project_, {"a.txt", "keys/id_ed25519"}, zipPath_, [&](int p) { progress.push_back(p); }, defaultPackOptions(), {},
      &report);
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(skippedOutside(report), std::vector<std::string>{"keys/id_ed25519"});
  auto entries = readZip(zipPath_);
  ASSERT_TRUE(entries);
  EXPECT_EQ(namesOf(*entries), std::vector<std::string>{"a.txt"});
  // Counted like any skipped path.
  EXPECT_EQ(progress, (std::vector<int>{50, 100}));
}

TEST_F(ArchiveTest, PipesAndSocketsAreLeftOutWithoutBlocking) {
  writeFile(project_ / "a.txt", "a\n");
  ASSERT_EQ(::mkfifo((project_ / "pipe").c_str(), 0644), 0);
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string socketPath = project_ / "sock";
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  auto entries = pack();
  ::close(sock);
  EXPECT_EQ(namesOf(entries), std::vector<std::string>{"a.txt"});
}

TEST_F(ArchiveTest, ProgressCountsSkippedPathsInTheTotal) {
  writeFile(project_ / "a", "a");
  writeFile(project_ / "b", "b");
  writeFile(project_ / "d", "d");
  std::filesystem::create_directories(project_ / "dir");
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
  EXPECT_LT(std::filesystem::file_size(zipPath_), 1000u);
}

TEST_F(ArchiveTest, ArchivePathErrorsAreTheSystemsTexts) {
  writeFile(project_ / "a.txt", "a\n");
  struct Case {
    std::string zipPath;
    std::string error;
  };
  const std::vector<Case> cases = {
      {(out_ / "missing/out.zip").string(),
       "open " + (out_ / "missing/out.zip").string() + ": no such file or directory"},
      {out_.path().string(), "open " + out_.path().string() + ": is a directory"},
      {"/dev/full", "write /dev/full: no space left on device"},
  };
  for (const auto& c : cases) {
    auto status = CreateProjectZipWithProgress(project_.path(), c.zipPath, {});
    ASSERT_FALSE(status) << c.zipPath;
    EXPECT_EQ(status.error().text(), c.error);
  }
}

TEST_F(ArchiveTest, ReadFailureKeepsAValidArchiveOfTheEntriesBefore) {
  // Reading /proc/self/mem at offset 0 fails with EIO, for root too. A link
  // to it would lead out of the project, so the project is the whole tree
  // and the paths are listed from its top.
  writeFile(project_ / "a.txt", "first\n");
  writeFile(project_ / "b.txt", std::string(300000, 'b'));
  writeFile(project_ / "d.txt", "never reached\n");
  const std::string dir = project_.path().string().substr(1);
  const std::vector<std::string> files = {dir + "/a.txt", dir + "/b.txt", "proc/self/mem", dir + "/d.txt"};

  std::vector<int> progress;
  auto status = createZipFromFiles("/", files, zipPath_, [&](int p) { progress.push_back(p); });
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().text(), "read /proc/self/mem: input/output error");
  EXPECT_EQ(progress, (std::vector<int>{25, 50}));
  auto entries = readBack();
  EXPECT_EQ(namesOf(entries), (std::vector<std::string>{files[0], files[1]}));
  EXPECT_EQ(contentOf(entries, files[1]), std::string(300000, 'b'));
  auto unzip = testing::runCommand(out_.path(), "unzip -tq project.zip");
  EXPECT_EQ(unzip.status, 0) << unzip.output;
}

TEST_F(ArchiveTest, UnreadableFileStopsPackingWithAValidPartialArchive) {
  writeFile(project_ / "a.txt", "a\n");
  writeFile(project_ / "b-secret.txt", "secret\n");
  writeFile(project_ / "c.txt", "c\n");
  ::chmod((project_ / "b-secret.txt").c_str(), 0);

  auto result = testing::withPermissionsEnforced(project_ / "b-secret.txt", [&] {
    auto status = CreateProjectZipWithProgress(project_.path(), zipPath_, {});
    return status ? std::string("ok") : status.error().text();
  });
  if (!result) GTEST_SKIP() << "permission bits cannot be enforced here";
  EXPECT_EQ(*result, "open " + (project_ / "b-secret.txt").string() + ": permission denied");
  EXPECT_EQ(namesOf(readBack()), std::vector<std::string>{"a.txt"});
}

TEST_F(ArchiveTest, UnreadableDirectoryOutsideGitFailsWithoutAnArchive) {
  writeFile(project_ / "a.txt", "a\n");
  writeFile(project_ / "locked/inner.txt", "x\n");
  writeFile(project_ / "z.txt", "z\n");
  ::chmod((project_ / "locked").c_str(), 0);

  auto result = testing::withPermissionsEnforced(project_ / "locked", [&] {
    auto status = CreateProjectZipWithProgress(project_.path(), zipPath_, {});
    return status ? std::string("ok") : status.error().text();
  });
  if (!result) GTEST_SKIP() << "permission bits cannot be enforced here";
  EXPECT_EQ(*result, "open " + (project_ / "locked").string() + ": permission denied");
  EXPECT_FALSE(exists(zipPath_));
}

TEST_F(ArchiveTest, UnreadableDirectoryInsideGitIsPassedOver) {
  tovrel::testing::GitRepo(project_.path()).init();
  writeFile(project_ / "a.txt", "a\n");
  sh(project_.path(), "git add -A && git commit -q -m first");
  writeFile(project_ / ".git/locked/inner", "x\n");
  ::chmod((project_ / ".git/locked").c_str(), 0);

  auto result = testing::withPermissionsEnforced(project_ / ".git/locked", [&] {
    auto status = CreateProjectZipWithProgress(project_.path(), zipPath_, {});
    return status ? std::string("ok") : status.error().text();
  });
  if (!result) GTEST_SKIP() << "permission bits cannot be enforced here";
  EXPECT_EQ(*result, "ok");
  auto names = namesOf(readBack());
  EXPECT_TRUE(contains(names, "a.txt"));
  EXPECT_FALSE(contains(names, ".git/locked/inner"));
  // What sorts after the locked directory is still there.
  EXPECT_TRUE(contains(names, ".git/refs/heads/main"));
  EXPECT_TRUE(contains(names, ".git/HEAD"));
}

// 20 MB of mixed data: random (stored), text and zeros (compressed), so one
// entry mixes compression levels across its chunks.
std::string mixedData() {
  Bytes bytes(12345);
  std::string data;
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
    std::ifstream in(zipPath_, std::ios::binary);
    std::string bytesOut((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
  writeFile(project_ / "exact", std::string(64 * 1024, 'e'));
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
