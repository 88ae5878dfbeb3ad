// The built program pushing to the local service as a user would: a whole
// push with its streamed log, how a failed deployment ends, and an
// interrupted upload (Ctrl-C and SIGTERM) that must leave nothing behind.
// What it shows on a terminal is in terminal_posix_test.cc.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>

#include "core/text.h"
#include "e2e/push_program.h"
#include "support/git_repo.h"
#include "support/scratch.h"
#include "support/service/service.h"

namespace tovrel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST_F(PushProgram, PushesAndStreamsTheDeploymentLog) {
  RunOptions options;
  options.env = {{"TMPDIR", tmp.path().string()}};
  auto r = service.runBinary({"push", "--yes"}, options);

  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  auto list = service.server().deployments("site-shop");
  ASSERT_EQ(list.size(), 1u);
  const auto& d = list.front();
  EXPECT_EQ(d.status, "finished");
  const std::string commit = core::trim(run({"git", "rev-parse", "HEAD"}));
  auto received = service.server().received(d.id);
  ASSERT_TRUE(received);
  char size[64];
  std::snprintf(size, sizeof size, "%.2f", static_cast<double>(received->parts.back().bytes) / 1048576.0);

  // A slow machine may catch the deployment still queued at the first poll.
  // Neither the status nor the log carries a carriage return or an empty
  // line of the polls' making: the output is no terminal.
  std::string out = std::regex_replace(r.out, std::regex("  Status: queued\\.\\.\\.\n"), "");
  EXPECT_EQ(out, "→ Deploying shop.acme.test (main @ " + commit.substr(0, 7) +
                     ")...\n"
                     "✓ Project packaged\n"
                     "  Package size: " +
                     std::string(size) +
                     " MB\n"
                     "\n"
                     "✓ Upload complete\n"
                     "✓ Deployment started (ID: " +
                     d.id +
                     ")\n"
                     "\n"
                     "⟳ Waiting for deployment to complete...\n"
                     "\n" +
                     d.output +
                     "\n"
                     "✓ Deployment completed successfully!\n"
                     "  Finished at: " +
                     d.finishedAt + "\n");
  EXPECT_NE(d.output.find("Commit: " + commit + "\n"), std::string::npos);
  // No spinner frame, carriage return or erase sequence in a log.
  EXPECT_EQ(r.err, "");
  auto files = service.server().siteFiles("site-shop");
  for (const char* name : {".gitignore", "css/site.css", "index.html"}) {
    EXPECT_NE(std::find(files.begin(), files.end(), name), files.end()) << name;
  }
  EXPECT_EQ(std::find(files.begin(), files.end(), ".tovrel.json"), files.end());
  EXPECT_TRUE(leftovers().empty());
}

// A push asks git what it needs once: the working tree's state with HEAD
// (one status) and the files to pack (one ls-files). A git first on PATH
// that notes each of its runs before handing over to the real one counts
// them.
TEST_F(PushProgram, APushStartsTwoGitProcesses) {
  if (core::kIsWindows) GTEST_SKIP() << "counts git runs through a shell script standing in for git: " << kNeedsLinux;
  const std::string realGit = core::trim(run({"sh", "-c", "command -v git"}));
  ASSERT_FALSE(realGit.empty());
  const fs::path bin = tmp.path() / "bin";
  const fs::path runs = tmp.path() / "git-runs";
  writeFile(bin / "git", "#!/bin/sh\necho \"$*\" >> '" + runs.string() + "'\nexec '" + realGit + "' \"$@\"\n");
  fs::permissions(bin / "git", fs::perms::owner_all);

  RunOptions options;
  options.env = {{"TMPDIR", tmp.path().string()}, {"PATH", bin.string() + ":" + std::string(std::getenv("PATH"))}};
  auto r = service.runBinary({"push", "--yes"}, options);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

  std::vector<std::string> lines = core::split(core::trim(readFile(runs)), '\n');
  ASSERT_EQ(lines.size(), 2u) << readFile(runs);
  EXPECT_NE(lines[0].find("status --porcelain=v2 --branch"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("ls-files"), std::string::npos) << lines[1];
  for (const auto& line : lines) EXPECT_EQ(line.rfind("--no-pager -c core.fsmonitor=false ", 0), 0u) << line;
}

TEST_F(PushProgram, AFailedDeploymentEndsWithStatusOneAndNoShellReport) {
  service.server().failNextDeployment("site-shop", "Build step exploded.");
  RunOptions options;
  options.env = {{"TMPDIR", tmp.path().string()}};
  auto r = service.runBinary({"push"}, options);

  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.out.ends_with("Build step exploded.\nDeployment failed.\n\n✗ Deployment failed.\n")) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(PushProgram, InterruptingTheUploadDeletesTheArchiveAndEndsWith130) {
  if (core::kIsWindows) GTEST_SKIP() << kNoSignals;
  // Ctrl-C, kill, a terminal that closes, Ctrl-\.
  for (const auto& [sig, name] : tovrel::test::interruptionSignals()) {
    SCOPED_TRACE(name);
    // The service holds the upload long enough to interrupt it.
    devserver::FaultRule slow;
    slow.method = "POST";
    slow.path = "/cli/sites/site-shop/deploy";
    slow.delay = std::chrono::milliseconds(20000);
    service.server().clearFaults();
    ASSERT_TRUE(service.server().addFault(slow));

    RunningProgram push(pushArgv(), pushOptions());
    // Packed and on its way: the upload is held by the service.
    ASSERT_TRUE(push.waitForOut("  Package size: ", 120s)) << push.out << push.err;
    // The archive exists while it is being uploaded.
    auto during = leftovers();
    ASSERT_EQ(during.size(), 1u);
    EXPECT_TRUE(std::regex_match(during[0], std::regex("tovrel-deploy-[0-9]+\\.zip"))) << during[0];
    EXPECT_EQ(fs::status(tmp / during[0]).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    push.signal(sig);
    int status = push.finish(120s).exitCode;

    EXPECT_EQ(status, 130);
    EXPECT_EQ(push.err, "");
    EXPECT_NE(push.out.find("✓ Project packaged\n"), std::string::npos) << push.out;
    EXPECT_EQ(push.out.find("Upload complete"), std::string::npos) << push.out;
    EXPECT_TRUE(leftovers().empty());
  }
}

// The reader of standard output goes away while the archive exists (during
// the upload): the program must not die of SIGPIPE with the archive left
// behind; the failed write ends the push with status 1 and no archive.
TEST_F(PushProgram, AReaderThatGoesAwayEndsThePushWithStatusOneAndNoArchive) {
  devserver::FaultRule slow;
  slow.method = "POST";
  slow.path = "/cli/sites/site-shop/deploy";
  slow.delay = std::chrono::milliseconds(1500);
  ASSERT_TRUE(service.server().addFault(slow));

  RunningProgram push(pushArgv(), pushOptions());
  ASSERT_TRUE(push.waitForOut("  Package size: ", 120s)) << push.out << push.err;
  push.closeOutput();
  int status = push.finish(120s).exitCode;

  EXPECT_EQ(status, 1) << push.err;
  EXPECT_EQ(push.err, "");
  EXPECT_TRUE(leftovers().empty());
}

// The same as a shell runs it: `tovrel push --yes | head -c 10`.
TEST_F(PushProgram, PipedIntoHeadItEndsWithStatusOneAndNoArchive) {
  if (core::kIsWindows) GTEST_SKIP() << "pipes through bash and head: " << kNeedsLinux;
  RunOptions options;
  options.cwd = service.project();
  for (const auto& [name, value] : env()) options.env[name] = value;
  options.env["TOVREL"] = tovrelBinary();
  auto r = runProgram({"bash", "-c", "set -o pipefail; \"$TOVREL\" push --yes | head -c 10"}, options);

  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_EQ(r.out, "→ Deploy");
  EXPECT_TRUE(leftovers().empty());
}

// Closed input is nobody's answer: on a site whose git merge is off, the
// menu's default (enable it) is not taken; the push deploys as the site is.
TEST_F(PushProgram, EndOfInputNeverEnablesGitMerge) {
  service.writeLink(R"({"default": "blog", "sites": {
    "blog": {"site_id": "site-blog", "domain": "blog.example.test", "deploy_branch": "main"}}})");
  RunOptions options;
  options.env = {{"TMPDIR", tmp.path().string()}};
  auto r = service.runBinary({"push"}, options);  // standard input: empty and closed

  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("  Choose an option [E/d/c]: "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Git merge enabled"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("✓ Deployment completed successfully!\n"), std::string::npos) << r.out;
  auto site = service.server().site("site-blog");
  ASSERT_TRUE(site);
  EXPECT_FALSE(site->gitMerge);
  EXPECT_EQ(service.server().deployments("site-blog").size(), 1u);
}

// What the service sends is printed without the terminal controls in it: no
// retitling, clearing, cursor moves or overwritten lines, in the followed
// status, the log, the finishing time and a refused upload alike.
TEST_F(PushProgram, ServiceTextCannotSteerTheTerminal) {
  const std::string statusPath = "/cli/sites/site-shop/deployments/[^/]+/status";
  auto waiting = answerOnce("GET", statusPath, 200, R"({"data": {"status": "queued\u001b]0;pwned\u0007\u001b[2J"}})");
  auto done = waiting;
  done.body = R"({"data": {"status": "finished",
      "output": "\u001b]0;pwned\u0007Building\u001b[2J\u001b[H\n\u001b[31mred\u001b[0m\r\u001b[1A\u001b[2K\u009b2J! done\n",
      "finished_at": "2030-01-01\u001b]2;x\u0007 10:00:00"}})";
  ASSERT_TRUE(service.server().addFault(waiting));
  ASSERT_TRUE(service.server().addFault(done));

  RunOptions options;
  options.env = {{"TMPDIR", tmp.path().string()}};
  auto r = service.runBinary({"push", "--yes"}, options);

  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string tail =
      "  Status: queued\n"
      "Building\n"
      "red2J! done\n"
      "\n"
      "✓ Deployment completed successfully!\n"
      "  Finished at: 2030-01-01 10:00:00\n";
  EXPECT_TRUE(r.out.ends_with(tail)) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;

  service.server().clearFaults();
  ASSERT_TRUE(service.server().addFault(
      answerOnce("POST", "/cli/sites/site-shop/deploy", 422,
                 R"({"message": "Bad\u001b]0;t\u0007 upload\u001b[2J", "errors": {"file": ["too \u001b[5mbig\r"]}})")));
  auto failed = service.runBinary({"push", "--yes"}, options);
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_TRUE(failed.out.ends_with("Deployment failed\n  Bad upload\n  • file: too big\n")) << failed.out;
  EXPECT_TRUE(leftovers().empty());
}

// Another account's profile finds none of the linked sites: the sync drops
// them all, but the link as it was is kept beside it, and the removal lines
// say where.
TEST_F(PushProgram, PruningWithAnotherAccountKeepsThePreviousLink) {
  service.signIn("other@tovrel.test", "work", "Other Person");
  const std::string before = readFile(service.projectFile(".tovrel.json"));
  RunOptions options;
  options.env = {{"TMPDIR", tmp.path().string()}};
  auto r = service.runBinary({"--profile", "work", "push", "--dry-run"}, options);

  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_EQ(r.out,
            "\n"
            "Removed stale sites from .tovrel.json (no longer on Tovrel):\n"
            "  • shop\n"
            "  The previous link is kept as .tovrel.json.bak\n"
            "✓ Updated .tovrel.json\n"
            "\n"
            "No sites configured. Run: tovrel init\n");
  EXPECT_EQ(readFile(service.projectFile(".tovrel.json.bak")), before);
}

}  // namespace
}  // namespace tovrel::testing
