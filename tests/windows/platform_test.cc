// The Windows forms of the platform layer, under Wine: names beyond ASCII
// reach the file system as they are, the owner-only access list stands for
// mode 0600, files replace each other, children get their arguments
// unchanged, and the home is USERPROFILE.
#include "support/platform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config.h"
#include "core/environment.h"
#include "core/file.h"
#include "core/process.h"
#include "core/system.h"

namespace tovrel::core {
namespace {

using tovrel::test::windowsPath;

// Gives each test an empty folder of its own, so tests can reuse file names and count the entries
// they expect to find.
class WindowsPlatform : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = makeTempDirectory(Environment().tempDirectory(), "tovrel-platform-");
    ASSERT_TRUE(made.has_value());
    dir_ = *made;
  }
  void TearDown() override { removeTree(dir_); }
  std::string dir_;
};

TEST_F(WindowsPlatform, NamesBeyondASCIIAreKeptByteForByte) {
  // The name has to survive the way from UTF-8 to the file system's UTF-16 and back. A conversion
  // through an ANSI code page could lose the Japanese characters.
  const std::string name = "grüße-ünï 日本.txt";
  const std::string path = joinPath(dir_, name);
  ASSERT_TRUE(writeFileAtomic(path, "ü", 0644).has_value());
  auto listed = listDirectory(dir_);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().name, name);
  EXPECT_EQ(listed->front().kind, FileKind::File);
  EXPECT_EQ(*readFile(path), "ü");
}

TEST_F(WindowsPlatform, AtomicWritesReplaceAndRenameReplaces) {
  const std::string path = joinPath(dir_, "settings.json");
  ASSERT_TRUE(writeFileAtomic(path, "one", 0600).has_value());
  ASSERT_TRUE(writeFileAtomic(path, "two", 0600).has_value());
  EXPECT_EQ(*readFile(path), "two");
  const std::string other = joinPath(dir_, "other");
  ASSERT_TRUE(writeFileAtomic(other, "three", 0644).has_value());
  // The target exists on purpose: the C runtime's rename refuses that on Windows, while callers
  // here rely on the POSIX behaviour of replacing it.
  EXPECT_TRUE(renameFile(other, path));
  EXPECT_EQ(*readFile(path), "three");
  auto listed = listDirectory(dir_);
  ASSERT_TRUE(listed.has_value());
  // Three writes and a rename leave settings.json alone, since the rename also took away the name
  // other.
  EXPECT_EQ(listed->size(), 1u) << "no temporary file is left behind";
}

TEST_F(WindowsPlatform, ReadingAFolderOrAMissingFileFailsWithTheirErrors) {
  EXPECT_TRUE(hasErrno(readFile(dir_).error(), EISDIR));
  EXPECT_TRUE(hasErrno(readFile(joinPath(dir_, "missing")).error(), ENOENT));
  FileDescriptor created = createFile(joinPath(dir_, "x"), Create::Exclusive, 0600);
  ASSERT_TRUE(created.valid());
  EXPECT_FALSE(createFile(joinPath(dir_, "x"), Create::Exclusive, 0600).valid());
  // Read straight after the failed creation, before another call can change errno.
  EXPECT_EQ(errno, EEXIST);
}

TEST_F(WindowsPlatform, WriteAtLeavesTheRestInPlace) {
  const std::string path = joinPath(dir_, "zip");
  FileDescriptor file = createFile(path, Create::Truncate, 0644);
  ASSERT_TRUE(file.valid());
  ASSERT_TRUE(writeAt(file.get(), "abcdef", 6, 0));
  // Two bytes at offset 2 overwrite "cd", so "abcdef" becomes "abXYef" and the size stays 6.
  ASSERT_TRUE(writeAt(file.get(), "XY", 2, 2));
  ASSERT_TRUE(file.close());
  EXPECT_EQ(*readFile(path), "abXYef");
  EXPECT_EQ(fileInfo(path, Links::Follow)->size, 6u);
}

TEST_F(WindowsPlatform, ChildrenGetTheirArgumentsUnchanged) {
  const std::string record = joinPath(dir_, "record.txt");
  test::setEnv("TOVREL_RECORD", record);
  ChildProcess child;
  child.program = windowsPath(TOVREL_TEST_RECORD_PATH);
  // Windows passes a child one command line that it splits itself, so each of these needs care.
  // The empty argument vanishes unless quoted, and the last backslash of "C:\dir with space\" must
  // be doubled, or it would escape the closing quote.
  child.args = {"", "two words", "quote \" inside", "trailing\\", "C:\\dir with space\\", "ü & %x%", "a\\\\\"b"};
  child.output = ChildOutput::Capture;
  ASSERT_TRUE(runChild(child).has_value());
  std::string want = "[" + baseName(child.program) + "]\n";
  for (const std::string& a : child.args) want += a + "\n";
  EXPECT_EQ(*readFile(record), want);
  test::unsetEnv("TOVREL_RECORD");
}

TEST_F(WindowsPlatform, ExitStatusAndCapturedOutputOfAChild) {
  ChildProcess child;
  child.program = windowsPath(TOVREL_TEST_RECORD_PATH);
  child.args = {"--version"};
  child.setEnvironment = {{"TOVREL_RECORD_VERSION", "v1.2.3"}, {"TOVREL_RECORD_STATUS", "0"}};
  auto answer = runChild(child);
  ASSERT_TRUE(answer.has_value()) << answer.error().text();
  EXPECT_EQ(*answer, "tovrel version v1.2.3\n") << "bytes as written, no \\r added";
  // Replaces the whole set, so the version variable is gone and the recorder just exits with 3.
  child.setEnvironment = {{"TOVREL_RECORD_STATUS", "3"}};
  auto failed = runChild(child);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text(), "exit status 3");
  child.program = "no-such-program-anywhere";
  // A program that never started has no exit status, so the error names the program and the cause
  // instead.
  EXPECT_EQ(runChild(child).error().text(), "start no-such-program-anywhere: no such file or directory");
}

TEST(WindowsHome, TheHomeIsUSERPROFILE) {
  // HOME is set as well to show that it is passed over; the next check shows that it does not
  // serve as a fallback either.
  EXPECT_EQ(Environment::of({{"USERPROFILE", "C:\\Users\\ann"}, {"HOME", "/home/x"}}).homeDirectory(),
            "C:\\Users\\ann");
  EXPECT_FALSE(Environment::of({{"HOME", "/home/x"}}).homeDirectory().has_value());
  auto dir = config::TovrelDir(Environment::of({}));
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error().text(), "%USERPROFILE% is not defined");
  // The trailing backslash of the variable must not be doubled in the joined path.
  EXPECT_EQ(*config::TovrelDir(Environment::of({{"USERPROFILE", "C:\\Users\\ann\\"}})), "C:\\Users\\ann\\.tovrel");
}

TEST(WindowsSystem, LocalTimeOffsetAndRandomBytes) {
  long offset = 1;
  const std::tm t = localTime(0, offset);
  // tm_year counts from 1900, so time 0 gives 70. West of Greenwich the offset is negative and the
  // local date is still 31 December 1969, which gives 69.
  EXPECT_EQ(t.tm_year, 70 - (offset < 0 ? 1 : 0));
  unsigned char a[16] = {};
  unsigned char b[16] = {};
  ASSERT_TRUE(randomBytes(a, sizeof a));
  ASSERT_TRUE(randomBytes(b, sizeof b));
  // Both buffers start as zeros, so a source that reports success without filling them is caught
  // here. Two equal random draws of 16 bytes are too unlikely to matter.
  EXPECT_NE(std::string(a, a + 16), std::string(b, b + 16));
  EXPECT_FALSE(startedFromFileManager()) << "started by ctest through Wine, not by explorer.exe";
}

}  // namespace
}  // namespace tovrel::core
