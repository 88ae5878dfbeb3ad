// The push command run in-process against the local service, in real git
// repositories: every printed line of a push, what the upload carried, the
// temporary archive, and how each failure ends.
#include "cmd/push.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "cmd/push_follow.h"
#include "core/format.h"
#include "core/text.h"
#include "support/git_repo.h"
#include "support/platform.h"
#include "support/scratch.h"
#include "support/service/service.h"

namespace tovrel::cmd {
namespace {

namespace fs = std::filesystem;
using testing::answerOnce;
using testing::kShopLink;
using testing::readFile;
using testing::withoutSpinnerFrames;
using testing::writeFile;

// Runs push in-process with the home and temporary directories pointed at scratch places, then
// compares the exit code, the printed text, the upload the service recorded and what is left in
// the temporary directory. A test usually calls makeRepo, writes the link, runs the command and
// uses latest to find the deployment whose id leads to the received upload. The fixture replaces
// the clock's sleep, so a pause between status polls becomes a wait for the deployment to end.
// Failure tests walk a table of cases that share one repository, so each case has to undo or reset
// what the one before it changed.
class Push : public ::testing::Test {
 protected:
  // Must stay above repo, whose initializer calls service.project(); members are constructed in
  // the order they are declared.
  testing::ServiceFixture service;
  testing::GitRepo repo{service.project()};  // the project as a git work tree
  testing::ScratchDir tmp;                   // the push's temporary directory

  void SetUp() override {
    tovrel::test::setHome(service.home().string());
    // Makes git skip the system-wide configuration, so settings of the machine running the tests
    // cannot alter the results.
    tovrel::test::setEnv("GIT_CONFIG_NOSYSTEM", "1");
    tovrel::test::setTempDir(tmp.path().string());
    // Values inherited from the shell that started the tests would otherwise be visible to the
    // command.
    for (const char* name : {"TOVREL_PROFILE", "TOVREL_WORKSPACE", "TOVREL_WORKSPACE_ID"}) tovrel::test::unsetEnv(name);
    service.signIn();
    // The requested duration is ignored: polling goes on as soon as the deployments are over, not
    // after a real pause. TimingOutEndsWithStatusOne replaces this function again, because it
    // needs a deployment that does not end.
    service.clock.sleep = [this](std::chrono::milliseconds) { settle(); };
  }

  // Undoes the setting from SetUp as well as those PackagingFailuresLeaveNothingBehind makes
  // later, so that no following test inherits a directory belonging to this one.
  void TearDown() override { tovrel::test::resetTempDir(); }

  // Waits until no deployment is under way, so the next poll sees the end.
  void settle() {
    // The sites are listed by hand. A deployment to a site missing here would not be waited for,
    // and the poll after it could still find it running.
    for (const char* site : {"site-blog", "site-shop", "site-docs", "site-api"}) {
      for (const auto& d : service.server().deployments(site)) {
        if (d.status == "queued" || d.status == "deploying") {
          // A failed ASSERT returns from settle only, not from the test that is running; the test
          // is marked as failed but its body goes on.
          ASSERT_TRUE(service.server().waitForDeployment(d.id, std::chrono::seconds(60)));
        }
      }
    }
  }

  // A repository on main with one commit; the link is ignored as init
  // would arrange.
  void makeRepo() {
    // Because the link is ignored, tests can write it after the commit and still have a clean
    // tree. Were it not, the link would count as an uncommitted change on main and bring up the
    // production question.
    writeFile(service.projectFile(".gitignore"), ".tovrel.json\nbuild/\n");
    writeFile(service.projectFile("index.html"), "<h1>Shop</h1>\n");
    writeFile(service.projectFile("src/app.js"), "console.log('shop');\n");
    repo.init().commitAll("First");
  }

  std::string head() { return core::trim(repo.git({"rev-parse", "HEAD"})); }

  // Directory iteration has no defined order. The comparisons in these tests expect at most one
  // name, so the result is not sorted.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(tmp.path())) names.push_back(entry.path().filename().string());
    return names;
  }

  // Takes the front of the service's list as the newest deployment. Gives nullopt when the site
  // has none, so callers assert the result before they dereference it.
  std::optional<devserver::DeploymentView> latest(const std::string& site) {
    auto list = service.server().deployments(site);
    if (list.empty()) return std::nullopt;
    return list.front();
  }
};

// Mirrors the line push prints, with a megabyte as 2^20 bytes: 3145728 bytes give "3.00 MB", where
// a divisor of 10^6 would give "3.15 MB".
std::string sizeLine(std::int64_t bytes) {
  return core::format("  Package size: %.2f MB\n", static_cast<double>(bytes) / 1048576.0);
}

// The input "y\n\n" answers two questions: "y" overrides the default no of the production
// question, and the empty line accepts the default yes of "Deploy now?". The answers are not
// echoed, which is why the prompts and the first done line run together in the expected text.
TEST_F(Push, AFullPushPrintsEveryLineAndTheUploadCarriesTheProject) {
  makeRepo();
  // Incompressible, so the size line shows that a megabyte is 2^20 bytes.
  std::string noise(3 << 20, '\0');
  // A fixed seed makes the noise the same on every run; the cast keeps the low byte of each 32-bit
  // number.
  std::mt19937 random(42);
  for (char& c : noise) c = static_cast<char>(random());
  writeFile(service.projectFile("assets/blob.bin"), noise);
  writeFile(service.projectFile("build/out.txt"), "ignored\n");
  writeFile(service.projectFile("notes.txt"), "untracked but not ignored\n");
  // Adds the blob by name instead of everything, so notes.txt stays untracked. It is the single
  // change the plan counts: build/out.txt and the link are both ignored.
  repo.git({"add", "assets/blob.bin"});
  repo.git({"commit", "-q", "-m", "Assets"});
  service.writeLink(kShopLink);
  // notes.txt makes the tree on main dirty: a production risk, so both
  // questions come.
  auto r = service.run({"push"}, "y\n\n");

  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  auto deployment = latest("site-shop");
  ASSERT_TRUE(deployment);
  auto received = service.server().received(deployment->id);
  ASSERT_TRUE(received);
  // Asserted, not just expected, because the lines below index the parts. The checks also fix
  // their order: the text fields come first and the archive last.
  ASSERT_EQ(received->parts.size(), 3u);
  EXPECT_EQ(received->parts[0].name, "branch");
  EXPECT_EQ(received->parts[0].value, "main");
  EXPECT_EQ(received->parts[1].name, "commit_hash");
  EXPECT_EQ(received->parts[1].value, head());
  EXPECT_EQ(received->parts[2].name, "project_zip");
  EXPECT_EQ(received->parts[2].filename, "project.zip");
  EXPECT_EQ(received->parts[2].contentType, "application/octet-stream");
  EXPECT_FALSE(received->field("save_branch_as_default"));
  EXPECT_TRUE(received->chunked);
  const auto& entries = received->entries;
  auto has = [&](const std::string& name) { return std::find(entries.begin(), entries.end(), name) != entries.end(); };
  // Tracked files, an untracked file and the repository's own .git data all belong in the archive;
  // the two checks after the loop show that ignored files do not.
  for (const char* name : {".gitignore", "index.html", "src/app.js", "assets/blob.bin", "notes.txt", ".git/HEAD"}) {
    EXPECT_TRUE(has(name)) << name;
  }
  EXPECT_FALSE(has(".tovrel.json"));
  EXPECT_FALSE(has("build/out.txt"));

  const std::string box =
      "\n"
      "┌─ Deploy plan ──────────────────────────────────────────────\n"
      "│ Site:     shop.acme.test\n"
      "│ Alias:    shop\n"
      "│ Match:    git branch mapping\n"
      "│ Branch:   main @ " +
      head().substr(0, 7) +
      "\n"
      "│ Mode:     git merge\n"
      "│ Git:      1 uncommitted change(s) ⚠\n"
      "│ Warning:  deploying production branch with local changes ⚠\n"
      "│ Server:   idle\n"
      "└───────────────────────────────────────────────────────────\n";
  // main with a change is a production risk: the first question is that one.
  EXPECT_EQ(r.out, box +
                       "\n"
                       "  You are deploying a production branch with uncommitted changes.\n"
                       "  Continue anyway? [y/N]:   Deploy now? [Y/n]: "
                       "✓ Project packaged\n" +
                       sizeLine(received->parts[2].bytes) +
                       "\n"
                       "✓ Upload complete\n"
                       "✓ Deployment started (ID: " +
                       deployment->id +
                       ")\n"
                       "\n"
                       "⟳ Waiting for deployment to complete...\n"
                       "\n" +
                       deployment->output +
                       "\n"
                       "✓ Deployment completed successfully!\n"
                       "  Finished at: " +
                       deployment->finishedAt + "\n");
  EXPECT_EQ(deployment->status, "finished");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(leftovers().empty());
  // Looks at the files the site ended up with, so the test covers the unpacked result and not only
  // the list of archive entries.
  auto files = service.server().siteFiles("site-shop");
  EXPECT_NE(std::find(files.begin(), files.end(), "assets/blob.bin"), files.end());
  EXPECT_NE(std::find(files.begin(), files.end(), "index.html"), files.end());
}

// The branch is main, but with nothing uncommitted there is neither a plan box nor a prompt, and
// the run is given no input. The whole output is compared, so an added question would fail the
// test.
TEST_F(Push, ACleanMappedTreeDeploysWithoutAQuestion) {
  makeRepo();
  service.writeLink(kShopLink);

  auto r = service.run({"push"});

  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  auto deployment = latest("site-shop");
  ASSERT_TRUE(deployment);
  auto received = service.server().received(deployment->id);
  ASSERT_TRUE(received);
  EXPECT_EQ(r.out, "→ Deploying shop.acme.test (main @ " + head().substr(0, 7) +
                       ")...\n"
                       "✓ Project packaged\n" +
                       sizeLine(received->parts.back().bytes) +
                       "\n"
                       "✓ Upload complete\n"
                       "✓ Deployment started (ID: " +
                       deployment->id +
                       ")\n"
                       "\n"
                       "⟳ Waiting for deployment to complete...\n"
                       "\n" +
                       deployment->output +
                       "\n"
                       "✓ Deployment completed successfully!\n"
                       "  Finished at: " +
                       deployment->finishedAt + "\n");
  EXPECT_TRUE(leftovers().empty());
}

// Compared with the test above, the heading, package size, deployment id, waiting line and finish
// time are gone. Equality on the full text catches any of them coming back.
TEST_F(Push, QuietKeepsTheDoneLinesTheOutputAndTheResult) {
  makeRepo();
  service.writeLink(kShopLink);

  auto r = service.run({"push", "--quiet"});

  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  auto deployment = latest("site-shop");
  ASSERT_TRUE(deployment);
  EXPECT_EQ(r.out,
            "✓ Project packaged\n"
            "✓ Upload complete\n" +
                deployment->output + "\n✓ Deployment completed successfully!\n");
}

// --branch changes only what is deployed: the site is still matched by the checked-out branch
// main, and the commit is still HEAD. The spaces around "release" are there to show that the value
// is trimmed before it is sent and printed.
TEST_F(Push, BranchAndSaveBranchOptionsReachTheUpload) {
  makeRepo();
  service.writeLink(kShopLink);

  auto r = service.run({"push", "--branch", "  release ", "--save-branch", "--verbose"});

  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  auto deployment = latest("site-shop");
  ASSERT_TRUE(deployment);
  auto received = service.server().received(deployment->id);
  ASSERT_TRUE(received);
  ASSERT_EQ(received->parts.size(), 4u);
  EXPECT_EQ(received->parts[0].name, "branch");
  EXPECT_EQ(received->parts[0].value, "release");
  EXPECT_EQ(received->parts[1].name, "commit_hash");
  // The optional field sits between the commit hash and the archive, which moves the archive to
  // the fourth place.
  EXPECT_EQ(received->parts[2].name, "save_branch_as_default");
  EXPECT_EQ(received->parts[2].value, "1");
  EXPECT_TRUE(
      r.out.starts_with("Matched git branch 'main' to site 'shop'\n"
                        "→ Deploying shop.acme.test (release @ " +
                        head().substr(0, 7) +
                        ")...\n"
                        "  Deploy branch: release @ " +
                        head().substr(0, 7) +
                        "\n"
                        "✓ Project packaged\n"))
      << r.out;
}

// makeRepo is not called, so the project has no repository and there is no commit to send: the
// heading reads "(main)" without "@" and a hash, and the upload has two parts.
TEST_F(Push, OutsideGitTheWholeDirectoryGoesWithoutBranchOrCommit) {
  writeFile(service.projectFile("index.html"), "<h1>Plain</h1>\n");
  service.writeLink(kShopLink);

  auto r = service.run({"push", "--site", "shop", "--verbose"});

  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  auto deployment = latest("site-shop");
  ASSERT_TRUE(deployment);
  auto received = service.server().received(deployment->id);
  ASSERT_TRUE(received);
  // No head: the site's mapped branch is still the deploy branch.
  ASSERT_EQ(received->parts.size(), 2u);
  EXPECT_EQ(received->parts[0].name, "branch");
  EXPECT_EQ(received->parts[0].value, "main");
  EXPECT_EQ(received->parts[1].name, "project_zip");
  // Compares the complete list, order included. The link file is in it here, whereas in the
  // repository tests .gitignore names it and it stays out.
  EXPECT_EQ(received->entries, (std::vector<std::string>{".tovrel.json", "index.html"}));
  EXPECT_TRUE(
      r.out.starts_with("→ Deploying shop.acme.test (main)...\n"
                        "  Deploy branch: main\n"))
      << r.out;
}

TEST_F(Push, LinksToFilesOutsideTheProjectStayHomeAndAreNamed) {
  if (!testing::symlinksWork()) GTEST_SKIP() << testing::kNoSymlinks;
  makeRepo();
  const fs::path profile = service.home() / ".tovrel/profiles/default.json";
  // The target has to exist; a dangling link might be left out for a different reason than where
  // it points.
  ASSERT_TRUE(fs::exists(profile));
  // The link's text is relative to the project directory, where the link itself lies, so it
  // resolves by climbing out of the project. The second link stays inside and has to be uploaded.
  fs::create_symlink(fs::relative(profile, service.project()), service.projectFile("creds-link.json"));
  fs::create_symlink("index.html", service.projectFile("home-link.html"));
  repo.git({"add", "-A"});
  // Committing both links keeps the tree on main clean, so push asks nothing and needs no input.
  repo.git({"commit", "-q", "-m", "Links"});
  service.writeLink(kShopLink);

  auto r = service.run({"push"});

  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  auto deployment = latest("site-shop");
  ASSERT_TRUE(deployment);
  auto received = service.server().received(deployment->id);
  ASSERT_TRUE(received);
  const auto& entries = received->entries;
  EXPECT_EQ(std::find(entries.begin(), entries.end(), "creds-link.json"), entries.end());
  EXPECT_NE(std::find(entries.begin(), entries.end(), "home-link.html"), entries.end());
  // After the packing spinner is gone, before the upload's.
  EXPECT_EQ(r.err, "Skipped creds-link.json: link points outside the project\n");
}

TEST_F(Push, DryRunShowsThePlanAndStops) {
  makeRepo();
  service.writeLink(kShopLink);
  // Drops the requests recorded so far, so that the loop at the end judges only those made by the
  // dry run.
  service.server().clearRequests();

  auto r = service.run({"push", "--dry-run"});

  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out,
            "\n"
            "┌─ Deploy plan ──────────────────────────────────────────────\n"
            "│ Site:     shop.acme.test\n"
            "│ Alias:    shop\n"
            "│ Match:    git branch mapping\n"
            "│ Branch:   main @ " +
                head().substr(0, 7) +
                "\n"
                "│ Mode:     git merge\n"
                "│ Git:      clean\n"
                "│ Server:   idle\n"
                "└───────────────────────────────────────────────────────────\n"
                "\n"
                "  Dry run — no deployment started.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(service.server().deployments("site-shop").empty());
  EXPECT_TRUE(leftovers().empty());
  // Requests that merely read are allowed, since the plan needs them; a POST would mean that
  // something was being started.
  for (const auto& request : service.server().requests()) EXPECT_NE(request.method, "POST") << request.path;
}

TEST_F(Push, AFailedDeploymentEndsWithStatusOne) {
  makeRepo();
  service.writeLink(kShopLink);
  // Armed before the push, so it hits the deployment that the push starts. The upload itself
  // succeeds and the failure only shows up while waiting.
  service.server().failNextDeployment("site-shop", "Composer install failed.");

  auto r = service.run({"push"});

  EXPECT_EQ(r.exitCode, 1);
  // A failed deployment is reported on standard output as a result of the push, not as a command
  // error on standard error.
  EXPECT_EQ(r.err.find("Error"), std::string::npos);
  auto deployment = latest("site-shop");
  ASSERT_TRUE(deployment);
  EXPECT_EQ(deployment->status, "failed");
  EXPECT_TRUE(
      r.out.ends_with("⟳ Waiting for deployment to complete...\n\n" + deployment->output + "\n✗ Deployment failed.\n"))
      << r.out;
  EXPECT_NE(deployment->output.find("Composer install failed.\n"), std::string::npos);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Push, TimingOutEndsWithStatusOne) {
  makeRepo();
  service.writeLink(kShopLink);
  // The pattern matches whatever id the deployment gets, and the canned reply keeps saying
  // "deploying", even if the real deployment finishes meanwhile.
  ASSERT_TRUE(service.server().addFault(devserver::answer(
      "GET", "/cli/sites/site-shop/deployments/.*/status", 200,
      R"({"status": 200, "message": "", "data": {"id": "x", "status": "deploying", "output": "Working"}})")));
  // A clock on which every pause lasts an hour: the two-hour limit has
  // passed after the second status request.
  core::Clock::TimePoint fakeNow{};
  service.clock.now = [&] { return fakeNow; };
  // Replaces the fixture's sleep, so time moves only here: two pauses take the clock from 0 to 2
  // hours while the test itself does not wait.
  service.clock.sleep = [&](std::chrono::milliseconds) { fakeNow += std::chrono::hours(1); };

  auto r = service.run({"push"});

  EXPECT_EQ(r.exitCode, 1);
  // The status requests all return the same output, yet "Working" stands only once between the
  // waiting line and the time-out text: output already shown is not printed again.
  EXPECT_NE(r.out.find("⟳ Waiting for deployment to complete...\n\nWorking\n" + testing::kTimedOut), std::string::npos)
      << r.out;
  EXPECT_TRUE(testing::endsWithTimeOut(r.out)) << r.out;
}

TEST_F(Push, PackagingFailuresLeaveNothingBehind) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string message;  // the start of the printed line
    std::vector<std::string> inTemporaryDirectory;
  };
  // Past the limit a write fails with EFBIG instead of ending the process.
  std::optional<tovrel::test::FileSizeLimit> limit;
  // Tests run as root in CI, where permission bits do not stop reads, so the
  // failures are ones no privilege gets around: a temporary directory that
  // is a plain file, and an archive that outgrows the process's file size
  // limit halfway through.
  // Windows says a path through a file does not exist.
  const std::string notADirectory = core::kIsWindows ? ": no such file or directory\n" : ": not a directory\n";
  // The order matters: the second case starts by removing the plain file and restoring the
  // temporary directory that the first one replaced.
  std::vector<Case> cases = {
      {"the temporary directory is not a directory",
       [&] {
         writeFile(tmp / "not-a-dir", "");
         tovrel::test::setTempDir((tmp / "not-a-dir").string());
       },
       "Failed to package project: open " + (tmp / "not-a-dir").string() + core::kPathSeparator + "tovrel-deploy-",
       {"not-a-dir"}},
  };
  if (tovrel::test::FileSizeLimit::available()) {
    cases.push_back({"the archive cannot be written",
                     [&] {
                       fs::remove(tmp / "not-a-dir");
                       tovrel::test::setTempDir(tmp.path().string());
                       // Noise hardly compresses, so 2 MiB of it cannot fit in an archive limited
                       // to 1 MiB. A file of repeated bytes would shrink below the limit and the
                       // push would succeed.
                       std::string noise(2 << 20, '\0');
                       std::mt19937 random(7);
                       for (char& c : noise) c = static_cast<char>(random());
                       writeFile(service.projectFile("noise.bin"), noise);
                       // Has to be the last step, because noise.bin is itself larger than the
                       // limit and could not be written once the limit is in force.
                       limit.emplace(1 << 20);
                     },
                     "Failed to package project: write " + tmp.path().string() + "/tovrel-deploy-",
                     {}});
  }
  makeRepo();
  service.writeLink(kShopLink);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    // The answers are for the second case, where the untracked noise.bin makes main dirty and both
    // questions come. The first case has a clean tree and asks nothing.
    auto r = service.run({"push"}, "y\n\n");
    // Lifts the limit before anything else is written by the test process. In a case that set
    // none, resetting the empty optional does nothing.
    limit.reset();
    EXPECT_EQ(r.exitCode, 1);
    auto at = r.out.find("Failed to package project: ");
    ASSERT_NE(at, std::string::npos) << r.out;
    // The expected message stops at "tovrel-deploy-" because the rest of the archive's name
    // depends on the clock; the next check covers the end of the line.
    EXPECT_TRUE(r.out.substr(at).starts_with(c.message)) << r.out;
    EXPECT_TRUE(r.out.ends_with(notADirectory) || r.out.ends_with(": file too large\n")) << r.out;
    EXPECT_EQ(r.out.find("Project packaged"), std::string::npos);
    EXPECT_EQ(withoutSpinnerFrames(r.err).find("Error"), std::string::npos);
    // In the first case only the file the test made itself may remain. In the second the list must
    // be empty, so the partly written archive has to be gone.
    EXPECT_EQ(leftovers(), c.inTemporaryDirectory);
    EXPECT_TRUE(service.server().deployments("site-shop").empty());
  }
}

TEST_F(Push, UploadFailuresAreShownAndEndWithStatusOne) {
  struct Case {
    std::string name;
    devserver::FaultRule fault;
    std::string printedStart;
  };
  const auto serverError =
      answerOnce("POST", "/cli/sites/site-shop/deploy", 500, R"({"message": "Storage is full.", "status": 500})");
  devserver::FaultRule cut;
  cut.method = "POST";
  cut.path = "/cli/sites/site-shop/deploy";
  // Breaks the connection after 100 bytes, far less than the upload holds, so the failure comes in
  // the middle of sending and no reply arrives.
  cut.cutAfterBytes = 100;
  const std::vector<Case> cases = {
      {"the service refuses", serverError, "Deployment failed\n  Storage is full.\n"},
      {"the connection is cut", cut, "Deployment failed: request failed: "},
  };
  makeRepo();
  service.writeLink(kShopLink);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous case's rule, so each push meets only its own fault.
    service.server().clearFaults();
    ASSERT_TRUE(service.server().addFault(c.fault));
    auto r = service.run({"push"});
    EXPECT_EQ(r.exitCode, 1);
    auto at = r.out.find("✓ Project packaged\n");
    ASSERT_NE(at, std::string::npos) << r.out;
    // The first blank line after "Project packaged" follows the size line; adding 2 steps over
    // both newlines, so afterSize begins with the error text. This avoids having to know the
    // package size, as there is no deployment to read it from.
    std::string afterSize = r.out.substr(r.out.find("\n\n", at) + 2);
    EXPECT_TRUE(afterSize.starts_with(c.printedStart)) << afterSize;
    EXPECT_EQ(afterSize.find("Upload complete"), std::string::npos);
    EXPECT_TRUE(leftovers().empty());
    EXPECT_TRUE(service.server().deployments("site-shop").empty());
  }
}

TEST_F(Push, FailuresBeforeTheUploadEndWithStatusOne) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::vector<std::string> words;
    std::string printed;
  };
  const auto catalogDown = answerOnce("GET", "/cli/catalog", 503, R"({"message": "Maintenance.", "status": 503})");
  const auto infoDown =
      answerOnce("GET", "/cli/sites/site-shop/info", 500, R"({"message": "Database unavailable.", "status": 500})");
  const std::vector<Case> cases = {
      {"not logged in",
       [&] {
         fs::remove_all(service.home() / ".tovrel/profiles");
         service.writeLink(kShopLink);
       },
       {"push"},
       "You are not logged in. Run: tovrel login\n"},
      {"not initialised", [] {}, {"push"}, "Project not initialized. Run: tovrel init\n"},
      {"no site left after the sync",
       [&] {
         // The site id is unknown to the service, so the sync removes the only entry. The push
         // then has to report both the pruned link and that no site is left.
         service.writeLink(
             R"({"default": "gone", "sites": {"gone": {"site_id": "site-deleted", "domain": "gone.test"}}})");
       },
       {"push"},
       "\nRemoved stale sites from .tovrel.json (no longer on Tovrel):\n  • gone\n"
       "  The previous link is kept as .tovrel.json.bak\n✓ Updated .tovrel.json\n\n"
       "No sites configured. Run: tovrel init\n"},
      {"the sync fails",
       [&] {
         service.writeLink(kShopLink);
         // ASSERT_TRUE may be used here because the lambda returns void; if it fails, it leaves
         // the lambda and not the test.
         ASSERT_TRUE(service.server().addFault(catalogDown));
       },
       {"push"},
       "Failed to sync project config\n  Maintenance.\n"},
      {"branch mappings incomplete",
       [&] {
         // This link names no deploy_branch for its site, which is what makes the mappings
         // incomplete.
         service.writeLink(
             R"({"default": "blog", "sites": {"blog": {"site_id": "site-blog", "domain": "blog.example.test"}}})");
       },
       {"push"},
       "Branch mappings are incomplete.\n  Run: tovrel link sync\n"},
      {"unknown --site",
       [&] { service.writeLink(kShopLink); },
       {"push", "--site", "Shop"},
       "Site 'Shop' not found in .tovrel.json\nAvailable sites:\n  • shop\nCancelled.\n"},
      {"the site's workspace cannot be resolved",
       [&] {
         // The link is complete apart from pointing at a workspace the service does not know, so
         // the push gets past the mapping check and stops at the workspace.
         service.writeLink(R"({"default": "shop", "sites": {"shop": {"site_id": "site-shop", "domain": "shop.acme.test",
           "deploy_branch": "main", "workspace_id": "ws-nowhere"}}})");
       },
       {"push"},
       "workspace not found: ws-nowhere (run: tovrel workspace list)\n"},
      {"the site info cannot be fetched",
       [&] {
         service.writeLink(kShopLink);
         ASSERT_TRUE(service.server().addFault(infoDown));
       },
       {"push"},
       "Failed to fetch site info\n  Database unavailable.\n"},
  };
  makeRepo();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without a link, without faults and signed in. Signing in again is needed
    // because the first case deletes the profiles; the "not initialised" case relies on the link
    // being gone.
    fs::remove(service.projectFile(".tovrel.json"));
    service.server().clearFaults();
    service.signIn();
    c.arrange();
    auto r = service.run(c.words);
    EXPECT_EQ(r.exitCode, 1);
    // The whole output is compared, so a failing push may not print a plan or a packaging line
    // before its message.
    EXPECT_EQ(r.out, c.printed);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(service.server().deployments("site-shop").empty());
  }
}

TEST_F(Push, TheArchiveIsNamedByTheClockInTheTemporaryDirectory) {
  if (core::kIsWindows) {
    // The directory is given without and with a trailing separator; both must yield exactly one
    // between directory and name.
    EXPECT_EQ(deployArchivePath("C:\\Temp", 7), "C:\\Temp\\tovrel-deploy-7.zip");
    EXPECT_EQ(deployArchivePath("C:\\Temp\\", 7), "C:\\Temp\\tovrel-deploy-7.zip");
    EXPECT_EQ(core::Environment::of({{"TMP", "D:\\scratch"}}).tempDirectory(), "D:\\scratch");
    return;  // the POSIX forms below
  }
  // The number needs 64 bits and must appear in the name in full.
  EXPECT_EQ(deployArchivePath("/tmp", 1715000000123456789), "/tmp/tovrel-deploy-1715000000123456789.zip");
  EXPECT_EQ(deployArchivePath("/var/tmp/", 7), "/var/tmp/tovrel-deploy-7.zip");
  EXPECT_EQ(core::Environment::of({{"TMPDIR", "/somewhere/else"}}).tempDirectory(), "/somewhere/else");
  // An empty TMPDIR counts as unset and falls back to /tmp; taken literally, it would leave the
  // archive's path without a directory.
  EXPECT_EQ(core::Environment::of({{"TMPDIR", ""}}).tempDirectory(), "/tmp");
  EXPECT_EQ(core::Environment::of({}).tempDirectory(), "/tmp");
}

}  // namespace
}  // namespace tovrel::cmd
