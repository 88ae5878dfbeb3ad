/*
 * Checks how the program file is taken out of a release archive: extractZip looks for tovrel.exe,
 * extractTarGz for tovrel, and extractBinary picks between them by a system name. A test typically
 * builds a small archive in a scratch directory, or writes raw bytes where a broken one is needed,
 * extracts to a path beside it, and compares the bytes written or the error text. Entries match by
 * the last part of their name, letter case included. The first word of an error tells a failure to
 * open from a failure while reading.
 */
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
  ASSERT_TRUE(extractZip((dir / "a.zip").string(), (dir / "out.exe").string()));
  EXPECT_EQ(tovrel::testing::readFile(dir / "out.exe"), "MZ program");
}

TEST(ExtractZip, FindsTheProgramInsideFolders) {
  ScratchDir dir;
  tovrel::testing::writeZip(dir / "a.zip", {{"tovrel_windows_amd64/", "", Kind::Directory, 0755},
                                            {"tovrel_windows_amd64/tovrel.exe", "nested"}});
  ASSERT_TRUE(extractZip((dir / "a.zip").string(), (dir / "out.exe").string()));
  EXPECT_EQ(tovrel::testing::readFile(dir / "out.exe"), "nested");
}

TEST(ExtractZip, BackslashesSeparateFoldersToo) {
  ScratchDir dir;
  // The C++ literal holds one backslash, so the stored name is dist\tovrel.exe. A search splitting
  // only at forward slashes would take the whole name as the file name and find nothing.
  tovrel::testing::writeZip(dir / "a.zip", {{"dist\\tovrel.exe", "windows-made"}});
  ASSERT_TRUE(extractZip((dir / "a.zip").string(), (dir / "out.exe").string()));
  EXPECT_EQ(tovrel::testing::readFile(dir / "out.exe"), "windows-made");
}

TEST(ExtractZip, TakesTheFirstMatch) {
  ScratchDir dir;
  // The nested entry comes first in the archive and wins over the one at the top: order decides,
  // not depth.
  tovrel::testing::writeZip(dir / "a.zip", {{"a/tovrel.exe", "first"}, {"tovrel.exe", "second"}});
  ASSERT_TRUE(extractZip((dir / "a.zip").string(), (dir / "out.exe").string()));
  EXPECT_EQ(tovrel::testing::readFile(dir / "out.exe"), "first");
}

TEST(ExtractZip, LetterCaseMatters) {
  ScratchDir dir;
  // One name differs in letter case, the other only begins with the wanted name, so neither a
  // case-blind nor a prefix comparison would pass here.
  tovrel::testing::writeZip(dir / "a.zip", {{"TOVREL.EXE", "upper"}, {"tovrel.exe.bak", "backup"}});
  auto got = extractZip((dir / "a.zip").string(), (dir / "out.exe").string());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "tovrel.exe not found in archive");
  EXPECT_FALSE(std::filesystem::exists(dir / "out.exe"));
}

TEST(ExtractZip, ANonZipIsAnError) {
  ScratchDir dir;
  tovrel::testing::writeFile(dir / "a.zip", "this is not a zip file at all");
  auto got = extractZip((dir / "a.zip").string(), (dir / "out.exe").string());
  ASSERT_FALSE(got);
  // Only the start is compared, because the reason after the path is not fixed by this test; the
  // full text is printed if the check fails.
  EXPECT_TRUE(got.error().text().starts_with("open " + (dir / "a.zip").string() + ": ")) << got.error().text();
}

TEST(ExtractTarGz, FindsTheProgramInsideFolders) {
  ScratchDir dir;
  tovrel::testing::writeTarGz(dir / "a.tar.gz", {{"tovrel_linux_amd64/", "", Kind::Directory, 0755},
                                                 {"tovrel_linux_amd64/LICENSE", "license"},
                                                 {"tovrel_linux_amd64/tovrel", "#!/bin/sh\n", Kind::File, 0755}});
  ASSERT_TRUE(extractTarGz((dir / "a.tar.gz").string(), (dir / "out").string()));
  EXPECT_EQ(tovrel::testing::readFile(dir / "out"), "#!/bin/sh\n");
}

TEST(ExtractTarGz, PassesOverDirectoriesAndLinksNamedTovrel) {
  ScratchDir dir;
  // All three names end in the part "tovrel", but the first two are a directory and a symlink. The
  // search has to go on past them to the regular file instead of stopping at the first matching
  // name.
  tovrel::testing::writeTarGz(dir / "a.tar.gz", {{"tovrel/", "", Kind::Directory, 0755},
                                                 {"bin/tovrel", "/usr/bin/evil", Kind::Symlink, 0777},
                                                 {"x/tovrel", "the real one"}});
  ASSERT_TRUE(extractTarGz((dir / "a.tar.gz").string(), (dir / "out").string()));
  EXPECT_EQ(tovrel::testing::readFile(dir / "out"), "the real one");
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "out"));
}

TEST(ExtractTarGz, OnlyLinksIsNotFound) {
  ScratchDir dir;
  // The hardlink points at an entry that does hold data, yet it is not followed: an archive
  // offering the name only through links counts as having no program.
  tovrel::testing::writeTarGz(dir / "a.tar.gz", {{"payload", "data"},
                                                 {"tovrel", "/etc/passwd", Kind::Symlink, 0777},
                                                 {"dist/tovrel", "payload", Kind::Hardlink}});
  auto got = extractTarGz((dir / "a.tar.gz").string(), (dir / "out").string());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "tovrel binary not found in archive");
}

TEST(ExtractTarGz, LetterCaseMatters) {
  ScratchDir dir;
  // tovrel.exe is the name wanted from a zip; in a tar it is as foreign as the capitalised one.
  tovrel::testing::writeTarGz(dir / "a.tar.gz", {{"Tovrel", "x"}, {"tovrel.exe", "y"}});
  auto got = extractTarGz((dir / "a.tar.gz").string(), (dir / "out").string());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "tovrel binary not found in archive");
}

TEST(ExtractTarGz, APlainTarIsNotAccepted) {
  ScratchDir dir;
  // The same tar without gzip is not a release archive.
  tovrel::testing::writeArchive(dir / "plain.tar.gz", {{"tovrel", "x"}}, tovrel::testing::ArchiveFormat::Tar);
  auto got = extractTarGz((dir / "plain.tar.gz").string(), (dir / "out").string());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "open " + (dir / "plain.tar.gz").string() + ": not in gzip format");
}

TEST(ExtractTarGz, DamagedDataIsAnError) {
  ScratchDir dir;
  // The explicit length is needed because the literal contains a zero byte, where a plain C string
  // would end: 4 escaped bytes plus 26 characters make 30. If the text changes, the number must
  // change with it.
  tovrel::testing::writeFile(dir / "junk.tar.gz", std::string("\x1f\x8b\x08\x00garbage after a gzip magic", 30));
  EXPECT_FALSE(extractTarGz((dir / "junk.tar.gz").string(), (dir / "out").string()));
  tovrel::testing::writeFile(dir / "text.tar.gz", "plain text");
  EXPECT_FALSE(extractTarGz((dir / "text.tar.gz").string(), (dir / "out").string()));
  auto missing = extractTarGz((dir / "missing.tar.gz").string(), (dir / "out").string());
  ASSERT_FALSE(missing);
}

TEST(ExtractTarGz, TruncatedArchiveIsAReadError) {
  ScratchDir dir;
  std::string big(512 * 1024, '\0');
  // Keeps bits 13 to 20 of the product, so i = 0 gives 0 and i = 1 gives 187. Such varied bytes do
  // not shrink to almost nothing as a run of zeros would, which leaves plenty of compressed data
  // to cut through.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  tovrel::testing::writeTarGz(dir / "a.tar.gz", {{"tovrel", big}});
  std::string whole = tovrel::testing::readFile(dir / "a.tar.gz");
  // The first half keeps the gzip header and loses the end of the stream. The file therefore still
  // opens, and the error has to begin with "read" rather than "open".
  tovrel::testing::writeFile(dir / "cut.tar.gz", whole.substr(0, whole.size() / 2));
  auto got = extractTarGz((dir / "cut.tar.gz").string(), (dir / "out").string());
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().text().starts_with("read " + (dir / "cut.tar.gz").string() + ": ")) << got.error().text();
}

TEST(ExtractTarGz, AProgramOver256MiBIsRefusedBeforeWriting) {
  // 142 bytes from GNU tar --sparse: "bin/tovrel", 2 GiB of which one byte
  // is data and the rest a hole that reading would fill with zeros.
  const unsigned char sparse[] = {
      0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0xed, 0xd0, 0x4b, 0x0a, 0x83, 0x30, 0x10, 0x80,
      0xe1, 0x1c, 0x25, 0x37, 0x68, 0x26, 0x4d, 0xe2, 0x41, 0x7a, 0x02, 0x85, 0x2e, 0x0a, 0x62, 0x20, 0x4d, 0x4b,
      0x8f, 0xaf, 0xe8, 0x42, 0xaa, 0x60, 0xa9, 0x12, 0x4a, 0xe1, 0xff, 0x36, 0x33, 0xcc, 0x03, 0x86, 0x69, 0x6e,
      0xdd, 0x29, 0xc7, 0x67, 0xba, 0xb6, 0xaa, 0x18, 0x33, 0x08, 0xce, 0x8d, 0x71, 0xb0, 0x88, 0x32, 0xe6, 0xe2,
      0xcf, 0x62, 0xac, 0x93, 0x2a, 0x78, 0x65, 0x24, 0x54, 0xce, 0x2b, 0x7d, 0x29, 0x77, 0xd2, 0xec, 0x71, 0xcf,
      0x75, 0xd2, 0x5a, 0xa5, 0x18, 0xf3, 0xd6, 0xdc, 0xa7, 0xfe, 0x6e, 0x66, 0xf6, 0xf6, 0x11, 0xbb, 0xaa, 0x4f,
      0xf9, 0xd7, 0xec, 0x91, 0x65, 0x00, 0xff, 0xef, 0xf5, 0xeb, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x50, 0x44, 0x0f, 0x24, 0x60, 0x0a, 0xf0, 0x00, 0x28, 0x00, 0x00};
  ScratchDir dir;
  // The size is passed along because the array is full of zero bytes; built from the pointer
  // alone, the string would stop at the first of them.
  tovrel::testing::writeFile(dir / "a.tar.gz", std::string(reinterpret_cast<const char*>(sparse), sizeof sparse));
  auto got = extractTarGz((dir / "a.tar.gz").string(), (dir / "out").string());
  ASSERT_FALSE(got);
  // The entry claims 2 GiB, eight times the limit, although the archive itself is tiny. The size
  // of the download therefore says nothing about the size of the program.
  EXPECT_EQ(got.error().text(),
            "read " + (dir / "a.tar.gz").string() + ": the program in the archive is larger than 256 MiB");
  EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

TEST(ExtractBinary, ChoosesTheReaderBySystemName) {
  ScratchDir dir;
  tovrel::testing::writeZip(dir / "a.zip", {{"tovrel.exe", "zip content"}});
  tovrel::testing::writeTarGz(dir / "a.tar.gz", {{"tovrel", "tar content"}});
  ASSERT_TRUE(extractBinary((dir / "a.zip").string(), "windows", (dir / "from-zip").string()));
  EXPECT_EQ(tovrel::testing::readFile(dir / "from-zip"), "zip content");
  ASSERT_TRUE(extractBinary((dir / "a.tar.gz").string(), "linux", (dir / "from-tar").string()));
  EXPECT_EQ(tovrel::testing::readFile(dir / "from-tar"), "tar content");
  // The same zip that was read above fails under "darwin": the system name chooses the reader, not
  // the file's extension or content.
  EXPECT_FALSE(extractBinary((dir / "a.zip").string(), "darwin", (dir / "wrong").string()));
}

TEST(ExtractTarGz, ADestinationThatCannotBeCreated) {
  ScratchDir dir;
  tovrel::testing::writeTarGz(dir / "a.tar.gz", {{"tovrel", "x"}});
  // The parent directory does not exist and extraction does not create it. The error names the
  // destination, not the archive, which opened without trouble.
  std::string dest = (dir / "missing" / "out").string();
  auto got = extractTarGz((dir / "a.tar.gz").string(), dest);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "open " + dest + ": no such file or directory");
}

}  // namespace
}  // namespace tovrel::update
