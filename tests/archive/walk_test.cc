/*
 * Builds small folder trees in scratch directories and compares the walk's result with exact
 * lists, which pins down the order as well as the names. Two table tests then cover the string
 * helpers for names: one turns a path into an archive entry name, the other undoes git's quoting,
 * and neither needs any files.
 */
#include "archive/walk.h"

#include "archive/zip_internal.h"
#include "archive_fixture.h"
#include "core/platform.h"

namespace tovrel::archive {
namespace {

using testing::ScratchDir;
using testing::writeFile;

TEST(WalkTest, ListsFilesInLexicalDepthFirstOrderWithoutFollowingDirectoryLinks) {
  ScratchDir root;
  for (const char* name : {"b.txt", "a/z.txt", "a/b/c.txt", ".hidden", "A.txt", "a.b/x", "real/target"}) {
    writeFile(root / name, name);
  }
  ASSERT_TRUE(core::makeDirs(root / "empty", 0755));
  // Names are sorted folder by folder, not as whole paths: "a" comes before "a.b", so a/z.txt
  // precedes a.b/x, although '.' sorts before '/' as a character. The empty folder gives no entry.
  std::vector<std::string> want = {".hidden", "A.txt", "a/b/c.txt", "a/z.txt", "a.b/x", "b.txt", "real/target"};
  // Links are listed as entries of their own, never descended into. Windows
  // makes them only with a privilege (and Wine's are partial): none there.
  if (!core::kIsWindows) {
    ASSERT_TRUE(core::makeSymlink("real", root / "dirlink"));
    ASSERT_TRUE(core::makeSymlink("missing", root / "broken"));
    // Goes in just before real/target, the last element, which keeps the list sorted.
    want.insert(want.end() - 1, {"broken", "dirlink"});
  }

  DirListing listing = walkFiles(root.path(), "", OnWalkError::Stop);
  EXPECT_FALSE(listing.error);
  EXPECT_EQ(listing.files, want);
}

TEST(WalkTest, OneDirectoryBelowTheRootIsListedRelativeToTheRoot) {
  ScratchDir root;
  writeFile(root / "outside.txt", "x");
  writeFile(root / ".git/HEAD", "ref\n");
  writeFile(root / ".git/refs/heads/main", "abc\n");
  EXPECT_EQ(collectDirFiles(root.path(), ".git"), (std::vector<std::string>{".git/HEAD", ".git/refs/heads/main"}));
  // A missing folder gives an empty list here, not an error.
  EXPECT_EQ(collectDirFiles(root.path(), "missing"), std::vector<std::string>{});
}

TEST(WalkTest, EmptyRootIsTheCurrentDirectory) {
  ScratchDir root;
  writeFile(root / "a/b.txt", "b");
  writeFile(root / "c.txt", "c");
  // The current directory belongs to the whole process, so it is put back before the checks and
  // before the scratch directory goes away.
  std::string saved = std::filesystem::current_path().string();
  std::filesystem::current_path(root.path());
  DirListing listing = walkFiles("", "", OnWalkError::Stop);
  std::filesystem::current_path(saved);
  EXPECT_FALSE(listing.error);
  EXPECT_EQ(listing.files, (std::vector<std::string>{"a/b.txt", "c.txt"}));
}

TEST(WalkTest, MissingRootIsAnError) {
  ScratchDir root;
  DirListing listing = walkFiles(root / "missing", "", OnWalkError::Stop);
  ASSERT_TRUE(listing.error);
  EXPECT_EQ(listing.error->text(), "open " + (root / "missing") + ": no such file or directory");
}

TEST(EntryNameTest, UsesForwardSlashesWithoutLeadingDotSlashOrSeparator) {
  // Prefixes are stripped until none is left: .//./x loses "./", then "/", then "./". In ..hidden
  // the dots are part of the name and stay.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"src/app/site.css", "src/app/site.css"},
      {"src\\app\\site.css", "src/app/site.css"},
      {"./index.html", "index.html"},
      {"/abs/x", "abs/x"},
      {".//./x", "x"},
      {".git/HEAD", ".git/HEAD"},
      {"..hidden", "..hidden"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(entryName(path), name) << path;
}

TEST(UnquoteGitPathTest, UndoesGitsCQuoting) {
  // Octal escapes stand for single bytes: \303\251 is C3 A9, the UTF-8 form of é. Text that is not
  // valid quoting comes back whole, with its quote marks.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain.txt", "plain.txt"},
      {"\"caf\\303\\251.txt\"", "caf\xC3\xA9.txt"},
      {"\"tab\\tname\"", "tab\tname"},
      {"\"q\\\"uote\"", "q\"uote"},
      {"\"back\\\\slash\"", "back\\slash"},
      {"\"a\\nb\\rc\\ad\\be\\ff\\vg\"", "a\nb\rc\ad\be\ff\vg"},
      // Not git's quoting: kept as it is.
      {"\"unterminated", "\"unterminated"},
      {"\"bad\\escape\"", "\"bad\\escape\""},
      {"\"short\\30\"", "\"short\\30\""},
      {"\"", "\""},
      {"\"\"", ""},
  };
  for (const auto& [quoted, plain] : cases) EXPECT_EQ(unquoteGitPath(quoted), plain) << quoted;
}

}  // namespace
}  // namespace tovrel::archive
