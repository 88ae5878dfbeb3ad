// Packing and walking what only POSIX systems have, or have in this form:
// symbolic links (Windows makes them only with a privilege, and Wine does
// not make them all), FIFOs and Unix sockets, /proc, and permission bits that make a
// file or folder unreadable (Windows has access lists instead, which Wine
// does not enforce). CMake leaves this file out of the Windows build.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "archive/walk.h"
#include "archive/zip.h"
#include "archive/zip_internal.h"
#include "pack_fixture.h"
#include "permissions_posix.h"
#include "support/git_repo.h"

namespace tovrel::archive {
namespace {

using testing::ArchiveTest;
using testing::contains;
using testing::exists;
using testing::expectPlainEntries;
using testing::git;
using testing::namesOf;
using testing::readZip;
using testing::ScratchDir;
using testing::sh;
using testing::skippedOutside;
using testing::writeFile;

// Links behave the same whichever way the list was made.
class SymlinkTest : public ArchiveTest, public ::testing::WithParamInterface<bool> {};

// The list comes from git in one run and from walking the folder in the other, and both must give
// the same entries. A link to a file becomes an ordinary entry under the link's own name, holding
// the target's bytes. A link to a folder and a link to nothing give no entry and no error.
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
  // Keeps the names before the first .git/ entry, which works because the project's own files come
  // ahead of .git in the archive. In the plain run nothing matches, find_if returns the end, and
  // the whole list is compared.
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
  // Built from base_, as zipPath_ is from out_, so the scratch directories must stay declared
  // above: members are initialized in the order of declaration.
  std::string project_ = base_ / "work/site";
  std::string zipPath_ = out_ / "project.zip";
  // The check on the finished archive searches for the words secret-token, so no file that belongs
  // in the archive may contain them.
  const std::string secret_ = "{\"token\": \"secret-token\"}\n";

  // The target is stored as given, and a relative one is resolved from the folder that holds the
  // link, not from the current directory. From work/site, ../../home reaches base_'s home. A
  // failed ASSERT leaves only this helper, and the calling test goes on.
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
  // Makes .cache in the plain run. In git the folder already exists after init, and the call
  // changes nothing.
  std::filesystem::create_directories(project_ + "/" + folder);
  link("../../home/.tovrel/profiles/default.json", "creds-link.json");
  // Resolves to work/site/index.html. What decides is where the link ends, not whether its text
  // contains "..".
  link("../site/index.html", "inside-link");          // leaves and comes back in
  link(project_ + "/index.html", "absolute-inside");  // absolute, but inside
  link("../../home/.tovrel", "linked-dir");           // a folder: left out silently, as any
  // One folder deeper than the other links, so it needs three steps up instead of two to reach
  // base_.
  link("../../../home/.tovrel/profiles/default.json", folder + "/creds-link");
  // git does not track what lies inside .git, so .git/creds-link is never committed. It is met
  // only because that folder is packed whole.
  if (inGit) sh(project_, "git add -A && git commit -q -m links");

  PackReport report;
  // Skipped links are no failure: the status is still success, and only the report tells what was
  // left out.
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
  // linked-dir is missing here and also from the report's list above, unlike creds-link.json,
  // which is reported.
  EXPECT_EQ(project, (std::vector<std::string>{"absolute-inside", "index.html", "inside-link"}));
  EXPECT_FALSE(contains(names, folder + "/creds-link"));
  // A second reader goes over the whole archive, .git entries included, so the credentials would
  // be found under any entry name.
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

// The last part of keys/id_ed25519 is an ordinary file; the link is the folder before it. Looking
// at the file alone would miss this, so the whole path has to be resolved. The list is given by
// hand because the walk does not descend into linked folders.
TEST_F(LinkOutsideTest, FileReachedThroughALinkedFolderIsSkippedToo) {
  writeFile(base_ / "home/.ssh/id_ed25519", "private key\n");
  writeFile(project_ + "/a.txt", "a\n");
  link("../../home/.ssh", "keys");

  PackReport report;
  // Two paths, so each is worth 50: packing a.txt reports 50, and skipping the other still reports
  // 100.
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

// Opening a FIFO for reading normally waits until someone opens it for writing, and here nobody
// does. A packer that opened it would hang the test instead of failing it.
TEST_F(ArchiveTest, PipesAndSocketsAreLeftOutWithoutBlocking) {
  writeFile(project_ / "a.txt", "a\n");
  ASSERT_EQ(::mkfifo((project_ / "pipe").c_str(), 0644), 0);
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string socketPath = project_ / "sock";
  // The path must be shorter than the fixed array, not equal to it, because the copy below takes
  // size() + 1 bytes to include the closing zero.
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  // Binding is what creates the socket file in the project folder.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  auto entries = pack();
  ::close(sock);
  EXPECT_EQ(namesOf(entries), std::vector<std::string>{"a.txt"});
}

TEST_F(ArchiveTest, ReadFailureKeepsAValidArchiveOfTheEntriesBefore) {
  // Reading /proc/self/mem at offset 0 fails with EIO, for root too. A link
  // to it would lead out of the project, so the project is the whole tree
  // and the paths are listed from its top.
  writeFile(project_ / "a.txt", "first\n");
  writeFile(project_ / "b.txt", std::string(300000, 'b'));
  writeFile(project_ / "d.txt", "never reached\n");
  // Drops the leading slash, so that the path is relative to the root "/" given to the packer:
  // /tmp/p would become tmp/p.
  const std::string dir = project_.path().substr(1);
  // The order matters: two good files, then the one that fails to read, then one that must not
  // appear in the archive.
  const std::vector<std::string> files = {dir + "/a.txt", dir + "/b.txt", "proc/self/mem", dir + "/d.txt"};

  std::vector<int> progress;
  auto status = createZipFromFiles("/", files, zipPath_, [&](int p) { progress.push_back(p); });
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().text(), "read /proc/self/mem: input/output error");
  // Four paths, so each is worth 25. The third fails before it is counted, and 75 is never
  // reported.
  EXPECT_EQ(progress, (std::vector<int>{25, 50}));
  auto entries = readBack();
  EXPECT_EQ(namesOf(entries), (std::vector<std::string>{files[0], files[1]}));
  EXPECT_EQ(contentOf(entries, files[1]), std::string(300000, 'b'));
  // unzip -t reads each entry and compares its CRC, which needs the central directory at the end
  // of the archive. So the archive is completed even when packing fails.
  auto unzip = testing::runCommand(out_.path(), "unzip -tq project.zip");
  EXPECT_EQ(unzip.status, 0) << unzip.output;
}

TEST_F(ArchiveTest, UnreadableFileStopsPackingWithAValidArchiveSoFar) {
  writeFile(project_ / "a.txt", "a\n");
  writeFile(project_ / "b-secret.txt", "secret\n");
  writeFile(project_ / "c.txt", "c\n");
  ::chmod((project_ / "b-secret.txt").c_str(), 0);

  // Packing runs in the child process, where a failed EXPECT would be lost when the child exits.
  // So the body only returns text, with "ok" for success, and the parent does the checking. The
  // archive is on disk, where the parent can read it.
  auto result = testing::withPermissionsEnforced(project_ / "b-secret.txt", [&] {
    auto status = CreateProjectZipWithProgress(project_.path(), zipPath_, {});
    return status ? std::string("ok") : status.error().text();
  });
  if (!result) GTEST_SKIP() << "permission bits cannot be enforced here";
  EXPECT_EQ(*result, "open " + (project_ / "b-secret.txt") + ": permission denied");
  // Files are packed in name order, so a.txt is already written when b-secret.txt fails, and c.txt
  // is never reached.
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
  EXPECT_EQ(*result, "open " + (project_ / "locked") + ": permission denied");
  // Unlike an unreadable file, an unreadable folder leaves no archive at all, not even one with
  // a.txt, which sorts before "locked".
  EXPECT_FALSE(exists(zipPath_));
}

TEST_F(ArchiveTest, UnreadableDirectoryInsideGitIsPassedOver) {
  tovrel::testing::GitRepo(project_.path()).init();
  writeFile(project_ / "a.txt", "a\n");
  // The commit is needed for the check at the end: the branch file refs/heads/main exists only
  // once there is a first commit.
  sh(project_.path(), "git add -A && git commit -q -m first");
  // Added after the commit, so that git itself never meets the locked folder.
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

TEST(WalkTest, UnreadableDirectoryStopsOrIsSkipped) {
  ScratchDir root;
  writeFile(root / "a.txt", "a");
  writeFile(root / "m/locked/x", "x");
  writeFile(root / "z.txt", "z");
  ::chmod((root / "m/locked").c_str(), 0);

  auto result = testing::withPermissionsEnforced(root / "m/locked", [&] {
    std::string out;
    // Both policies run in one child. Each gives one line: the files, each followed by a comma,
    // then the error's text or "no error".
    for (OnWalkError policy : {OnWalkError::Stop, OnWalkError::Skip}) {
      DirListing listing = walkFiles(root.path(), "", policy);
      for (const auto& f : listing.files) out += f + ",";
      out += listing.error ? listing.error->text() : "no error";
      out += "\n";
    }
    return out;
  });
  if (!result) GTEST_SKIP() << "permission bits cannot be enforced here";
  // With Stop the files found before the error are kept and z.txt is missing. With Skip the walk
  // goes on to z.txt and reports no error, so a caller cannot tell that a folder was passed over.
  EXPECT_EQ(*result, "a.txt,open " + (root / "m/locked") + ": permission denied\na.txt,z.txt,no error\n");
}

}  // namespace
}  // namespace tovrel::archive
