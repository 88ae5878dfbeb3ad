// The config tests that only POSIX systems can run, left out of the Windows
// build: a check run by a child process that has dropped root's privileges
// (fork and setuid; Windows has no such thing, and its counterpart, the
// owner-only access list, is checked by the Windows tests), and a FIFO or a
// device in the place of the project's file (neither exists on Windows). Also
// the POSIX forms of the helpers scratch.h declares.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/project.h"
#include "core/file.h"
#include "fixtures.h"
#include "scratch.h"

namespace tovrel::config {

namespace testing {

void setUmask(unsigned mask) { ::umask(static_cast<mode_t>(mask)); }

std::string accessOf(const std::string& path) {
  const int mode = modeOf(path);
  if (mode < 0) return "missing";
  return (mode & 077) == 0 ? "owner only" : "shared";
}

// Runs `check` in a child process without root's privileges (permission bits
// mean nothing to root) and returns what it reported: empty for success, or a
// description of the failure. The caller makes the paths it needs reachable.
std::string runUnprivileged(const std::function<std::string()>& check) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    ::close(fds[0]);
    std::string report;
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) report = "cannot drop privileges";
    if (report.empty()) report = check();
    if (!report.empty() && ::write(fds[1], report.data(), report.size()) < 0) ::_exit(2);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string report;
  char buf[512];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) report.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) report += " (child did not exit cleanly)";
  return report;
}

}  // namespace testing

namespace {

using testing::ConfigTest;
using testing::hasMode;
using testing::kAlice;
using testing::kLink;
using testing::listDir;
using testing::ProjectFileTest;
using testing::readBytes;
using testing::removeAll;
using testing::ScratchDir;
using testing::writeBytes;

TEST(WriteFileAtomicTest, UnwritableDirectoryKeepsTheExistingFile) {
  ScratchDir dir;
  const std::string sub = dir / "locked";
  const std::string path = sub + "/f.json";
  writeBytes(path, "precious", 0666);
  ::chmod(dir.path().c_str(), 0755);
  ::chmod(sub.c_str(), 0555);
  std::string report = testing::runUnprivileged([&]() -> std::string {
    auto written = core::writeFileAtomic(path, "replacement", 0600);
    if (written) return "write succeeded";
    if (written.error().text() != "open " + path + ": permission denied") return "error: " + written.error().text();
    return "";
  });
  EXPECT_EQ(report, "");
  EXPECT_EQ(readBytes(path), "precious");
  EXPECT_TRUE(hasMode(path, 0666));
  EXPECT_EQ(listDir(sub), std::vector<std::string>{"f.json"});
}

TEST_F(ConfigTest, UnwritableProfilesDirectoryKeepsTheProfile) {
  ASSERT_TRUE(SaveCredentials(env_, "p", kAlice));
  const std::string before = readBytes(home(".tovrel/profiles/p.json"));
  for (const std::string& d : {scratch_.path(), home_, home(".tovrel")}) ::chmod(d.c_str(), 0755);
  ::chmod(home(".tovrel/profiles").c_str(), 0555);
  ::chmod(home(".tovrel/profiles/p.json").c_str(), 0666);
  std::string report = testing::runUnprivileged([&]() -> std::string {
    auto saved = SaveCredentials(env_, "p", {"other", "", "", "", "", ""});
    if (saved) return "save succeeded";
    return saved.error().text();
  });
  EXPECT_EQ(report, "open " + home(".tovrel/profiles/p.json") + ": permission denied");
  EXPECT_EQ(readBytes(home(".tovrel/profiles/p.json")), before);
  EXPECT_EQ(listDir(home(".tovrel/profiles")), std::vector<std::string>{"p.json"});
}

TEST_F(ProjectFileTest, UnwritableProjectDirectoryKeepsTheLink) {
  writeBytes(scratch_ / ".tovrel.json", "{\"default\": \"old\"}", 0666);
  ::chmod(scratch_.path().c_str(), 0555);
  std::string report = testing::runUnprivileged([this]() -> std::string {
    auto saved = SaveProjectConfig(dir_, kLink);
    if (saved) return "save succeeded";
    return saved.error().text();
  });
  ::chmod(scratch_.path().c_str(), 0755);
  EXPECT_EQ(report, "open .tovrel.json: permission denied");
  EXPECT_EQ(readBytes(scratch_ / ".tovrel.json"), "{\"default\": \"old\"}");
  EXPECT_EQ(listDir(scratch_.path()), std::vector<std::string>{".tovrel.json"});
}

TEST_F(ProjectFileTest, UnreadableLinkFileKeepsTheOlderBackup) {
  writeBytes(scratch_ / ".tovrel.json", "secret", 0000);
  writeBytes(scratch_ / ".tovrel.json.bak", "older backup", 0666);
  ::chmod(scratch_.path().c_str(), 0777);
  std::string report = testing::runUnprivileged([this]() -> std::string {
    auto backup = BackupProjectConfig(dir_);
    if (backup) return "backup succeeded";
    return backup.error().text();
  });
  ::chmod(scratch_.path().c_str(), 0755);
  EXPECT_EQ(report, "open .tovrel.json: permission denied");
  EXPECT_EQ(readBytes(scratch_ / ".tovrel.json.bak"), "older backup");
  EXPECT_EQ(listDir(scratch_.path()), (std::vector<std::string>{".tovrel.json", ".tovrel.json.bak"}));
}

// Opening a FIFO for reading waits for a writer, and a device may never end:
// neither is read, and neither is waited for.
TEST_F(ProjectFileTest, NoRegularFileInPlaceOfTheFile) {
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"FIFO", [&] { ASSERT_EQ(::mkfifo((scratch_ / ".tovrel.json").c_str(), 0644), 0); }},
      {"link to a device", [&] { std::filesystem::create_symlink("/dev/zero", scratch_ / ".tovrel.json"); }},
  };
  for (const auto& [name, make] : cases) {
    SCOPED_TRACE(name);
    removeAll(scratch_ / ".tovrel.json");
    make();
    auto link = LoadProjectConfig(dir_);
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().text(), "read .tovrel.json: not a regular file");
  }
}

}  // namespace
}  // namespace tovrel::config
