// Packing while the ground moves under it: files that are gone, or no longer
// files, by the time they are read; a file that keeps growing while it is
// read; a temporary directory whose disk fills up. The push either deploys
// what could be read or fails saying why, and leaves no archive behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "faults/world.h"

namespace tovrel::testing {
namespace {

namespace fs = std::filesystem;

const std::string kDeployed = "✓ Deployment completed successfully!\n";

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Runs a push that stops once git has listed the files to pack, lets
// `change` act on the project, and lets the push go on.
RunResult pushChangingAfterListing(FaultWorld& world, const std::function<void()>& change,
                                   const std::vector<std::string>& words = {"push", "--yes"}) {
  world.holdAfterListing();
  auto push = world.start(words);
  const bool listed = push->waitUntil([&] { return world.listed(); }, 120s);
  EXPECT_TRUE(listed) << push->out << push->err;
  if (listed) change();
  world.continueAfterListing();
  RunResult r = push->finish(120s);
  EXPECT_NE(r.exitCode, -1) << "still running: " << r.out << r.err;
  return r;
}

TEST(Packing, AListedFileThatIsNoLongerAFileIsLeftOut) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> replace;
  };
  const std::vector<Case> cases = {
      {"deleted", [](const fs::path& path) { fs::remove(path); }},
      {"replaced by a directory",
       [](const fs::path& path) {
         fs::remove(path);
         fs::create_directory(path);
       }},
      // Reading a pipe would wait for a writer that never comes.
      {"replaced by a FIFO",
       [](const fs::path& path) {
         fs::remove(path);
         ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
       }},
      {"replaced by a link to itself",
       [](const fs::path& path) {
         fs::remove(path);
         fs::create_symlink(path.filename(), path);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultWorld world;
    writeFile(world.project() / "notes/draft.txt", "First draft\n");
    world.git({"add", "-A"});
    world.git({"commit", "-q", "-m", "Draft"});
    world.remember();

    RunResult r = pushChangingAfterListing(world, [&] { c.replace(world.project() / "notes/draft.txt"); });

    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(kDeployed), std::string::npos) << r.out;
    const auto deployed = world.server().siteFiles("site-shop");
    EXPECT_TRUE(contains(deployed, "index.html"));
    EXPECT_TRUE(contains(deployed, "assets/payload.bin"));
    EXPECT_FALSE(contains(deployed, "notes/draft.txt"));
    world.expectNothingLostOrLeftBehind({"notes/draft.txt"});
  }
}

// A log being written into the project while it is packed: the archive
// holds a clean beginning of the file, what it held when packing reached
// its end, and the push goes through.
TEST(Packing, AFileThatGrowsWhileItIsRead) {
  FaultWorld world;
  const fs::path log = world.project() / "logs/app.log";
  writeFile(log, "Started\n");
  world.remember();

  std::atomic<bool> stop = false;
  std::thread writer;
  RunResult r = pushChangingAfterListing(world,
                                         [&] {
                                           writer = std::thread([&] {
                                             // A quarter of a megabyte every 10 ms until the push has ended (at
                                             // most 200 MB).
                                             std::ofstream out(log, std::ios::binary | std::ios::app);
                                             const std::string lines = std::string(255, 'x') + "\n";
                                             for (int i = 0; i < 800 && !stop; ++i) {
                                               for (int j = 0; j < 1024; ++j) out << lines;
                                               out.flush();
                                               std::this_thread::sleep_for(10ms);
                                             }
                                           });
                                           // The log is a change on the production branch.
                                         },
                                         {"push", "--yes", "--force"});
  stop = true;
  if (writer.joinable()) writer.join();

  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(kDeployed), std::string::npos) << r.out;
  const std::string packed = readFile(world.server().siteDir("site-shop") / "logs/app.log");
  const std::string now = readFile(log);
  EXPECT_GE(packed.size(), std::string("Started\n").size());
  EXPECT_LT(packed.size(), now.size()) << "the file grew on after it was packed";
  EXPECT_TRUE(now.starts_with(packed)) << "the packed file is the file as it was";
  world.expectNothingLostOrLeftBehind({"logs/app.log"});
}

// The reason a test of a full disk cannot run here, or empty when it can:
// it needs a small file system of its own, mounted in a private mount
// namespace so nothing outside the test sees it.
std::string whySmallDisksCannotBeMade() {
  if (::geteuid() != 0) return "mounting a small temporary file system needs root";
  ScratchDir probe;
  auto r = runProgram(
      {"unshare", "-m", "sh", "-c", "mount -t tmpfs -o size=64k tovrel-probe \"$1\"", "sh", probe.path().string()});
  if (r.exitCode != 0) return "no private mount namespace with a tmpfs here: " + r.err;
  return "";
}

TEST(Packing, TheTemporaryDiskFillsUp) {
  if (const std::string why = whySmallDisksCannotBeMade(); !why.empty()) GTEST_SKIP() << why;
  FaultWorld world;
  world.remember();
  ScratchDir reports;
  const fs::path leftInTmp = reports.path() / "left-in-tmp";

  // The archive (about 2 MB) does not fit the half megabyte of the
  // temporary directory. What the program left there is listed before the
  // file system goes away with the namespace.
  const std::string script = R"(mount -t tmpfs -o size=512k,mode=1777 tovrel-full "$TMPDIR" || exit 125
"$@"
status=$?
ls -A "$TMPDIR" >"$FAULT_LEFT_IN_TMP"
exit $status)";
  std::vector<std::string> argv = {"unshare", "-m", "sh", "-c", script, "sh"};
  const auto push = world.argv({"push", "--yes"});
  argv.insert(argv.end(), push.begin(), push.end());
  RunOptions options = world.options();
  options.env["FAULT_LEFT_IN_TMP"] = leftInTmp.string();
  RunningProgram program(argv, options);
  RunResult r = program.finish(120s);

  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  const std::regex failed("\nFailed to package project: write " + world.tmp.path().string() +
                          "/tovrel-deploy-[0-9]+\\.zip: no space left on device\n$");
  EXPECT_TRUE(std::regex_search(r.out, failed)) << r.out;
  ASSERT_TRUE(fs::exists(leftInTmp));
  EXPECT_EQ(readFile(leftInTmp), "") << "left in the temporary directory";
  EXPECT_TRUE(world.server().deployments("site-shop").empty());
  world.expectNothingLostOrLeftBehind();
}

}  // namespace
}  // namespace tovrel::testing
