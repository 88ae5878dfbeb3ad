// The program's own files in a state it did not leave them in: the project
// link replaced by a directory, a FIFO or a link that leads to itself, and a
// home directory the user cannot write to. Commands say what is wrong, end
// with the right status, never wait for a writer that does not come, and
// leave what they found as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "faults/world.h"

namespace tovrel::testing {
namespace {

namespace fs = std::filesystem;

struct Command {
  std::vector<std::string> words;
  int exitCode;
  // A piece of standard output, and the first line of standard error
  // (empty: nothing on it); "{home}" stands for the home directory.
  std::string shows;
  std::string firstErrorLine;
};

std::string withHome(std::string text, const fs::path& home) {
  const std::string mark = "{home}";
  if (auto at = text.find(mark); at != std::string::npos) text.replace(at, mark.size(), home.string());
  return text;
}

void expectShown(const Command& command, const RunResult& r, const fs::path& home) {
  EXPECT_EQ(r.exitCode, command.exitCode) << r.out << r.err;
  EXPECT_NE(r.out.find(withHome(command.shows, home)), std::string::npos) << r.out;
  const std::string err = withoutSpinnerFrames(r.err);
  EXPECT_EQ(err.substr(0, err.find('\n')), withHome(command.firstErrorLine, home)) << r.err;
}

TEST(Surroundings, TheProjectLinkIsNoFile) {
  struct Kind {
    std::string name;
    std::function<void(const fs::path&)> make;
  };
  const std::vector<Kind> kinds = {
      {"a directory", [](const fs::path& link) { fs::create_directory(link); }},
      {"a FIFO", [](const fs::path& link) { ASSERT_EQ(::mkfifo(link.c_str(), 0644), 0); }},
      {"a link to itself", [](const fs::path& link) { fs::create_symlink(link.filename(), link); }},
  };
  const std::string notLinked = "Project not initialized. Run: tovrel init\n";
  const std::vector<Command> commands = {
      {{"push", "--yes"}, 1, notLinked, ""},   {{"status"}, 1, notLinked, ""},
      {{"link", "show"}, 1, notLinked, ""},    {{"link", "sync"}, 1, notLinked, "Error: push cancelled"},
      {{"use", "shop"}, 1, notLinked, ""},     {{"deployments"}, 1, notLinked, ""},
      {{"git-merge", "on"}, 1, notLinked, ""},
  };
  for (const Kind& kind : kinds) {
    for (const Command& command : commands) {
      SCOPED_TRACE(kind.name + ": " + command.words[0]);
      FaultWorld world;
      fs::remove(world.project() / ".tovrel.json");
      kind.make(world.project() / ".tovrel.json");
      world.remember();

      RunResult r = world.run(command.words, "", 60s);

      expectShown(command, r, world.home());
      if (command.firstErrorLine.empty()) {
        EXPECT_EQ(r.out, notLinked);
      }
      world.expectNothingLostOrLeftBehind();
    }
  }
}

// Gives everything below `root` to `uid` and takes every write permission
// away, the root's own included.
void handOverReadOnly(const fs::path& root, uid_t uid) {
  std::vector<fs::path> paths = {root};
  for (const auto& entry : fs::recursive_directory_iterator(root)) paths.push_back(entry.path());
  for (const fs::path& path : paths) {
    ASSERT_EQ(::lchown(path.c_str(), uid, uid), 0) << path;
    if (fs::is_symlink(path)) continue;
    const auto writable = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    fs::permissions(path, writable, fs::perm_options::remove);
  }
}

void handOver(const fs::path& root, uid_t uid) {
  ASSERT_EQ(::chown(root.c_str(), uid, uid), 0) << root;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), uid, uid), 0) << entry.path();
  }
}

// Root may write anywhere, so as root the program runs as nobody, who owns
// the project and the home directory but may not write to the latter.
TEST(Surroundings, AHomeTheUserCannotWriteTo) {
  const bool asNobody = ::geteuid() == 0;
  if (asNobody && !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs setpriv to run the program as nobody";
  const uid_t user = asNobody ? 65534 : ::geteuid();
  const std::vector<Command> commands = {
      {{"whoami"}, 0, "  Email:     dev@tovrel.test\n", ""},
      // Nothing on standard error: no terminal, so no spinner either.
      {{"push", "--yes"}, 0, "✓ Deployment completed successfully!\n", ""},
      {{"workspace", "use", "acme"},
       1,
       "",
       "Error: failed to save workspace preference: open {home}/.tovrel/profiles/default.json: permission denied"},
      {{"__set-api-url", "http://127.0.0.1:9"},
       1,
       "",
       "Error: failed to save API URL: open {home}/.tovrel/tovrel.json: permission denied"},
      {{"logout"},
       1,
       "Failed to remove local credentials: remove {home}/.tovrel/profiles/default.json: permission denied\n",
       ""},
  };
  for (const Command& command : commands) {
    SCOPED_TRACE(command.words[0]);
    FaultWorld world;
    handOver(world.project(), user);
    handOver(world.tmp.path(), user);
    handOverReadOnly(world.home(), user);
    world.remember();

    std::vector<std::string> argv = world.argv(command.words);
    if (asNobody) argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    RunningProgram program(argv, world.options());
    RunResult r = program.finish(60s);

    expectShown(command, r, world.home());
    world.expectNothingLostOrLeftBehind();
  }
}

}  // namespace
}  // namespace tovrel::testing
