#include "update/extract.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "release_server.h"
#include "support/scratch.h"

namespace tovrel::update {
namespace {

using tovrel::testing::ArchiveEntry;
using tovrel::testing::ScratchDir;
using Kind = ArchiveEntry::Kind;

TEST(ExtractZip, FindsTheProgramAtTheTop) {
  ScratchDir dir;
  tovrel::testing::writeZip(dir / "a.zip", {{"README.md", "read me"}, {"tovrel.exe", "MZ program"}});
  ASSERT_TRUE(extractZip(dir / "a.zip", dir / "out.exe"));
  EXPECT_EQ(tovrel::testing::readFile(dir / "out.exe"), "MZ program");
}

TEST(ExtractZip, FindsTheProgramInsideFolders) {
  ScratchDir dir;
  tovrel::testing::writeZip(dir / "a.zip", {{"tovrel_windows_amd64/", "", Kind::Directory, 0755},
                                            {"tovrel_windows_amd64/tovrel.exe", "nested"}});
  ASSERT_TRUE(extractZip(dir / "a.zip", dir / "out.exe"));
  EXPECT_EQ(tovrel::testing::readFile(dir / "out.exe"), "nested");
}

TEST(ExtractZip, BackslashesSeparateFoldersToo) {
  ScratchDir dir;
  tovrel::testing::writeZip(dir / "a.zip", {{"dist\\tovrel.exe", "windows-made"}});
  ASSERT_TRUE(extractZip(dir / "a.zip", dir / "out.exe"));
  EXPECT_EQ(tovrel::testing::readFile(dir / "out.exe"), "windows-made");
}

TEST(ExtractZip, TakesTheFirstMatch) {
  ScratchDir dir;
  tovrel::testing::writeZip(dir / "a.zip", {{"a/tovrel.exe", "first"}, {"tovrel.exe", "second"}});
  ASSERT_TRUE(extractZip(dir / "a.zip", dir / "out.exe"));
  EXPECT_EQ(tovrel::testing::readFile(dir / "out.exe"), "first");
}

TEST(ExtractZip, LetterCaseMatters) {
  ScratchDir dir;
  tovrel::testing::writeZip(dir / "a.zip", {{"TOVREL.EXE", "upper"}, {"tovrel.exe.bak", "backup"}});
  auto got = extractZip(dir / "a.zip", dir / "out.exe");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "tovrel.exe not found in archive");
  EXPECT_FALSE(std::filesystem::exists(dir / "out.exe"));
}

TEST(ExtractZip, ANonZipIsAnError) {
  ScratchDir dir;
  tovrel::testing::writeFile(dir / "a.zip", "this is not a zip file at all");
  auto got = extractZip(dir / "a.zip", dir / "out.exe");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().text().starts_with("open " + (dir / "a.zip").string() + ": ")) << got.error().text();
}

TEST(ExtractTarGz, FindsTheProgramInsideFolders) {
  ScratchDir dir;
  tovrel::testing::writeTarGz(dir / "a.tar.gz", {{"tovrel_linux_amd64/", "", Kind::Directory, 0755},
                                                 {"tovrel_linux_amd64/LICENSE", "license"},
                                                 {"tovrel_linux_amd64/tovrel", "#!/bin/sh\n", Kind::File, 0755}});
  ASSERT_TRUE(extractTarGz(dir / "a.tar.gz", dir / "out"));
  EXPECT_EQ(tovrel::testing::readFile(dir / "out"), "#!/bin/sh\n");
}

TEST(ExtractTarGz, PassesOverDirectoriesAndLinksNamedTovrel) {
  ScratchDir dir;
  tovrel::testing::writeTarGz(dir / "a.tar.gz", {{"tovrel/", "", Kind::Directory, 0755},
                                                 {"bin/tovrel", "/usr/bin/evil", Kind::Symlink, 0777},
                                                 {"x/tovrel", "the real one"}});
  ASSERT_TRUE(extractTarGz(dir / "a.tar.gz", dir / "out"));
  EXPECT_EQ(tovrel::testing::readFile(dir / "out"), "the real one");
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "out"));
}

TEST(ExtractTarGz, OnlyLinksIsNotFound) {
  ScratchDir dir;
  tovrel::testing::writeTarGz(dir / "a.tar.gz", {{"payload", "data"},
                                                 {"tovrel", "/etc/passwd", Kind::Symlink, 0777},
                                                 {"dist/tovrel", "payload", Kind::Hardlink}});
  auto got = extractTarGz(dir / "a.tar.gz", dir / "out");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "tovrel binary not found in archive");
}

TEST(ExtractTarGz, LetterCaseMatters) {
  ScratchDir dir;
  tovrel::testing::writeTarGz(dir / "a.tar.gz", {{"Tovrel", "x"}, {"tovrel.exe", "y"}});
  auto got = extractTarGz(dir / "a.tar.gz", dir / "out");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "tovrel binary not found in archive");
}

TEST(ExtractTarGz, APlainTarIsNotAccepted) {
  ScratchDir dir;
  tovrel::testing::writeTarGz(dir / "a.tar.gz", {{"tovrel", "x"}});
  // Decompress it: a tar without gzip is not a release archive.
  auto run = tovrel::testing::runProgram(
      {"/bin/sh", "-c", "cd \"$0\" && gzip -dc a.tar.gz > plain.tar.gz", dir.path().string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  auto got = extractTarGz(dir / "plain.tar.gz", dir / "out");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "open " + (dir / "plain.tar.gz").string() + ": not in gzip format");
}

TEST(ExtractTarGz, DamagedDataIsAnError) {
  ScratchDir dir;
  tovrel::testing::writeFile(dir / "junk.tar.gz", std::string("\x1f\x8b\x08\x00garbage after a gzip magic", 30));
  EXPECT_FALSE(extractTarGz(dir / "junk.tar.gz", dir / "out"));
  tovrel::testing::writeFile(dir / "text.tar.gz", "plain text");
  EXPECT_FALSE(extractTarGz(dir / "text.tar.gz", dir / "out"));
  auto missing = extractTarGz(dir / "missing.tar.gz", dir / "out");
  ASSERT_FALSE(missing);
}

TEST(ExtractTarGz, TruncatedArchiveIsAReadError) {
  ScratchDir dir;
  std::string big(512 * 1024, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  tovrel::testing::writeTarGz(dir / "a.tar.gz", {{"tovrel", big}});
  std::string whole = tovrel::testing::readFile(dir / "a.tar.gz");
  tovrel::testing::writeFile(dir / "cut.tar.gz", whole.substr(0, whole.size() / 2));
  auto got = extractTarGz(dir / "cut.tar.gz", dir / "out");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().text().starts_with("read " + (dir / "cut.tar.gz").string() + ": ")) << got.error().text();
}

TEST(ExtractBinary, ChoosesTheReaderBySystemName) {
  ScratchDir dir;
  tovrel::testing::writeZip(dir / "a.zip", {{"tovrel.exe", "zip content"}});
  tovrel::testing::writeTarGz(dir / "a.tar.gz", {{"tovrel", "tar content"}});
  ASSERT_TRUE(extractBinary(dir / "a.zip", "windows", dir / "from-zip"));
  EXPECT_EQ(tovrel::testing::readFile(dir / "from-zip"), "zip content");
  ASSERT_TRUE(extractBinary(dir / "a.tar.gz", "linux", dir / "from-tar"));
  EXPECT_EQ(tovrel::testing::readFile(dir / "from-tar"), "tar content");
  EXPECT_FALSE(extractBinary(dir / "a.zip", "darwin", dir / "wrong"));
}

TEST(ExtractTarGz, ADestinationThatCannotBeCreated) {
  ScratchDir dir;
  tovrel::testing::writeTarGz(dir / "a.tar.gz", {{"tovrel", "x"}});
  std::string dest = (dir / "missing" / "out").string();
  auto got = extractTarGz(dir / "a.tar.gz", dest);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "open " + dest + ": no such file or directory");
}

}  // namespace
}  // namespace tovrel::update
