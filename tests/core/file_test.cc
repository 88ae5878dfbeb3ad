/*
 * Checks the owner type for file descriptors, reading and writing through raw descriptors, the
 * path functions and errors that carry an errno. The descriptor tests open real pipes and then ask
 * the system about the raw number, so they see whether a close truly happened and not just what
 * the owner believes. The path tests work on text alone and choose their table by platform.
 */
#include "core/file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/error.h"
#include "support/platform.h"

namespace tovrel::core {
namespace {

// Asks about the number, not its owner. The system reuses numbers, so the answer is meaningful
// only while nothing else has been opened since the close.
bool isOpen(int fd) { return test::isOpenDescriptor(fd); }

// A pipe whose two ends are owned, so a test cannot leak them.
struct Pipe {
  FileDescriptor read;
  FileDescriptor write;
};

// Uses EXPECT because ASSERT can't be used in a function that returns a value. Both ends pass
// straight to owners.
Pipe openPipe() {
  int fds[2];
  EXPECT_TRUE(test::makePipe(fds));
  return {FileDescriptor(fds[0]), FileDescriptor(fds[1])};
}

TEST(FileDescriptor, ClosesOnceWhenTheLastOwnerGoes) {
  // Kept outside the block so the number can still be checked once every owner is gone.
  int raw = -1;
  {
    Pipe pipe = openPipe();
    raw = pipe.read.get();
    FileDescriptor moved = std::move(pipe.read);
    // A moved-from owner must be empty, or two destructors would close the same number.
    EXPECT_FALSE(pipe.read.valid());
    EXPECT_EQ(moved.get(), raw);
    FileDescriptor assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.get(), raw);
    EXPECT_TRUE(isOpen(raw));
  }
  EXPECT_FALSE(isOpen(raw));
}

TEST(FileDescriptor, ReleaseResetAndClose) {
  Pipe pipe = openPipe();
  const int readEnd = pipe.read.get();
  // From here nobody owns the descriptor until `owner` takes it below.
  int given = pipe.read.release();
  EXPECT_EQ(given, readEnd);
  EXPECT_FALSE(pipe.read.valid());
  EXPECT_TRUE(isOpen(given));  // released, not closed

  // reset closes what was held and keeps the caller's errno.
  FileDescriptor owner(given);
  // An arbitrary marker: reset must be usable while handling an error without hiding the errno
  // that is still to be reported.
  errno = ENOSPC;
  owner.reset();
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_FALSE(isOpen(given));

  const int writeEnd = pipe.write.get();
  EXPECT_TRUE(pipe.write.close());
  EXPECT_FALSE(pipe.write.valid());
  EXPECT_FALSE(isOpen(writeEnd));
  EXPECT_TRUE(pipe.write.close()) << "closing an empty owner succeeds";

  // A descriptor closed behind the owner's back: close reports it.
  FileDescriptor stale(writeEnd);
  // Cleared so that the EBADF below comes from this close. The number is stale because pipe.write
  // closed it above.
  errno = 0;
  EXPECT_FALSE(stale.close());
  EXPECT_EQ(errno, EBADF);
  // A failed close empties the owner too, so its destructor does not try the same number again.
  EXPECT_FALSE(stale.valid());
}

TEST(FileDescriptor, OpenAndWriteAll) {
  errno = 0;
  FileDescriptor missing = openForReading("/nonexistent-dir/file");
  EXPECT_FALSE(missing.valid());
  EXPECT_EQ(errno, ENOENT);

  Pipe pipe = openPipe();
  const std::string bytes(100000, 'x');  // more than a pipe buffer holds at once
  std::string got;
  // Reading needs its own thread: once the pipe is full the writer blocks until somebody drains
  // it.
  std::thread reader([&] {
    char buffer[4096];
    long n;
    while ((n = readSome(pipe.read.get(), buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<std::size_t>(n));
  });
  EXPECT_TRUE(writeAll(pipe.write.get(), bytes));
  // Closing the write end is what gives the reader its end of input; without it join would wait
  // forever.
  pipe.write.reset();
  reader.join();
  EXPECT_EQ(got, bytes);

  EXPECT_FALSE(writeAll(-1, "x"));
  EXPECT_EQ(errno, EBADF);
}

TEST(Paths, JoinPutsOneSlashAndChangesNothingElse) {
  struct Case {
    std::string dir, name, want;
  };
  // An empty directory adds no slash, since "/a.txt" would name the root. An empty name still gets
  // one: "dir" gives "dir/".
  const std::vector<Case> posix = {
      {"", "a.txt", "a.txt"},      {".", "a.txt", "./a.txt"}, {"/", "etc", "/etc"},
      {"dir", "a", "dir/a"},       {"dir/", "a", "dir/a"},    {"a/../b", "c", "a/../b/c"},
      {"a//b", "./c", "a//b/./c"}, {"dir", "", "dir/"},       {"proj", "sub/x.txt", "proj/sub/x.txt"},
  };
  // Windows reads both separators and writes "\\".
  const std::vector<Case> windows = {
      {"", "a.txt", "a.txt"},       {".", "a.txt", ".\\a.txt"}, {"C:\\", "etc", "C:\\etc"},
      {"dir", "a", "dir\\a"},       {"dir/", "a", "dir/a"},     {"dir\\", "a", "dir\\a"},
      {"a//b", "./c", "a//b\\./c"}, {"dir", "", "dir\\"},       {"proj", "sub/x.txt", "proj\\sub/x.txt"},
  };
  const std::vector<Case>& cases = kIsWindows ? windows : posix;
  for (const Case& c : cases) EXPECT_EQ(joinPath(c.dir, c.name), c.want) << c.dir << " + " << c.name;
}

TEST(Paths, CleanParentAndBase) {
  struct Case {
    std::string path, clean, parent, base;
  };
  // Only cleanPath resolves anything; the other two cut the text at its last slash. For
  // "a//b/../c/" the clean path is "a/c", yet the parent keeps "a//b/../c" and the base is empty,
  // as nothing follows the slash.
  const std::vector<Case> posix = {
      {"a//b/../c/", "a/c", "a//b/../c", ""},
      {"/home/u/./.tovrel", "/home/u/.tovrel", "/home/u/.", ".tovrel"},
      {"./.tovrel", ".tovrel", ".", ".tovrel"},
      {"file", "file", ".", "file"},
      {"/file", "/file", "/", "file"},
      {"a/..", ".", "a", ".."},
      {"", ".", ".", ""},
  };
  // Drives stay in front, a drive's root is its own parent, "\\" is written.
  const std::vector<Case> windows = {
      {"a//b/../c/", "a\\c", "a//b/../c", ""},
      {"C:\\Users\\u\\.\\.tovrel", "C:\\Users\\u\\.tovrel", "C:\\Users\\u\\.", ".tovrel"},
      {"C:/x/../y", "C:\\y", "C:/x/..", "y"},
      {"C:\\file", "C:\\file", "C:\\", "file"},
      {"\\file", "\\file", "\\", "file"},
      {"file", "file", ".", "file"},
      {"a/..", ".", "a", ".."},
      {"", ".", ".", ""},
  };
  const std::vector<Case>& cases = kIsWindows ? windows : posix;
  for (const Case& c : cases) {
    EXPECT_EQ(cleanPath(c.path), c.clean) << c.path;
    EXPECT_EQ(parentDir(c.path), c.parent) << c.path;
    EXPECT_EQ(baseName(c.path), c.base) << c.path;
  }
}

TEST(ErrorValues, PathErrorsKeepTheirNumberThroughWrapping) {
  Error err = pathError("open", "/x/y", ENOENT);
  EXPECT_EQ(err.text(), "open /x/y: no such file or directory");
  Error wrapped = Error::wrap("failed to load: %w", err);
  EXPECT_TRUE(hasErrno(wrapped, ENOENT));
  EXPECT_FALSE(hasErrno(wrapped, EACCES));
  // The same text without a stored number does not match: hasErrno never reads the message.
  EXPECT_FALSE(hasErrno(Error("open /x/y: no such file or directory"), ENOENT));
  EXPECT_EQ(errnoText(EACCES), "permission denied");
}

}  // namespace
}  // namespace tovrel::core
