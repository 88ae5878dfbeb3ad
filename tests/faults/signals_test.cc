// A push ended by a signal at each of its stages: Ctrl-C, a supervisor's
// SIGTERM and a closed terminal's SIGHUP while it brings the link in step
// with the service, while it packs, while it uploads and while it follows
// the deployment. While the temporary archive exists the program deletes it
// and ends with status 130; before, the signal ends it as it ends any
// program (128 + the signal); while following, each ends it with 130 after
// saying how to follow the deployment again. Nothing is left behind either
// way.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "faults/world.h"

namespace tovrel::testing {
namespace {

devserver::FaultRule stall(std::string method, std::string path) {
  devserver::FaultRule rule;
  rule.method = std::move(method);
  rule.path = std::move(path);
  rule.delay = 120s;
  rule.times = 0;
  return rule;
}

// Whether the service has seen a request whose path ends with `end`.
bool requested(FaultWorld& world, const std::string& end) {
  for (const auto& request : world.server().requests()) {
    if (request.path.ends_with(end)) return true;
  }
  return false;
}

// The last line that holds something.
std::string lastLine(std::string text) {
  while (text.ends_with('\n')) text.pop_back();
  const auto start = text.rfind('\n');
  return start == std::string::npos ? text : text.substr(start + 1);
}

struct Stage {
  std::string name;
  // Sets the world up so the push stays in this stage.
  std::function<void(FaultWorld&)> arrange;
  // True once the push is in the stage.
  std::function<bool(FaultWorld&, const RunningProgram&)> reached;
  // Whether the temporary archive exists then (the program ends with 130).
  bool archiveExists;
  // The last line printed on standard output before the signal.
  std::string lastLine;
  // The last line after Ctrl-C, when the program says something then.
  std::string lastLineAfterCtrlC = lastLine;
  // Following the deployment: every one of the signals ends with 130.
  bool followed = false;
};

TEST(Signals, AtEachStageOfAPush) {
  const std::vector<Stage> stages = {
      {"syncing the link", [](FaultWorld& world) { world.fault(stall("GET", kCatalog)); },
       [](FaultWorld& world, const RunningProgram&) { return requested(world, kCatalog); }, false, ""},
      {"packing", [](FaultWorld& world) { world.holdAfterListing(); },
       [](FaultWorld& world, const RunningProgram&) { return world.listed(); }, true,
       "→ Deploying shop.acme.test (main @ "},
      {"uploading", [](FaultWorld& world) { world.fault(stall("POST", kDeploy)); },
       // Packed, with the size said: the upload comes next and the service
       // holds it.
       [](FaultWorld&, const RunningProgram& push) { return push.out.find("  Package size: ") != std::string::npos; },
       true, "  Package size: "},
      // SIGTERM and SIGHUP (a CI job cancelled) end it like Ctrl-C: the
      // deployment goes on without the program, which says how to follow it.
      {"following the deployment", [](FaultWorld& world) { world.fault(stall("GET", kStatus)); },
       [](FaultWorld& world, const RunningProgram&) { return requested(world, "/status"); }, false, "Deployment ",
       "Deployment ", true},
  };
  for (const Stage& stage : stages) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(stage.name + ", " + strsignal(sig));
      FaultWorld world;
      stage.arrange(world);
      world.remember();
      auto push = world.start({"push", "--yes"});
      ASSERT_TRUE(push->waitUntil([&] { return stage.reached(world, *push); }, 120s)) << push->out << push->err;
      const auto archives = world.temporaryFiles();
      EXPECT_EQ(archives.size(), stage.archiveExists ? 1u : 0u);

      push->signal(sig);
      RunResult r = push->finish(60s);
      world.continueAfterListing();

      EXPECT_EQ(r.exitCode, stage.archiveExists || stage.followed ? 130 : 128 + sig) << r.out << r.err;
      EXPECT_TRUE(lastLine(r.out).starts_with(sig == SIGINT ? stage.lastLineAfterCtrlC : stage.lastLine)) << r.out;
      world.expectNothingLostOrLeftBehind();
    }
  }
}

}  // namespace
}  // namespace tovrel::testing
