// Deployment output that is not what a terminal expects: bytes that are not
// UTF-8, and lines a megabyte long, also when such a line arrives in pieces
// over several polls. The push prints it all, whole and in order, and ends
// as the deployment did.
#include <gtest/gtest.h>

#include <string>

#include "faults/world.h"

namespace tovrel::testing {
namespace {

// A status answer; `output` is put into the JSON string as it is, so bytes
// that are not UTF-8 reach the client raw.
std::string statusAnswer(const std::string& state, const std::string& output) {
  return R"({"status": 200, "message": "", "data": {"id": "dep-fake", "status": ")" + state +
         R"(", "type": "upload", "started_at": "2024-05-01T10:00:00Z", "finished_at": )" +
         (state == "finished" || state == "failed" ? std::string(R"("2024-05-01T10:01:00Z")") : "null") +
         R"(, "output": ")" + output + "\"}}";
}

TEST(DeploymentOutput, InvalidTextAndMegabyteLines) {
  const std::string longLine(1 << 20, 'x');
  const std::string otherLongLine = std::string(1 << 20, 'y');
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> polls;  // state and output of each answer, in order
    int exitCode;
    std::string printed;  // the log as printed, between the waiting line and the end
  };
  const std::string replacement = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      {"bytes that are not UTF-8",
       {{"finished", "Build \xff\xfe started\\nUnpacking caf\xc3 au lait\\nDone \xed\xa0\x80.\\n"}},
       0,
       "Build " + replacement + replacement + " started\nUnpacking caf" + replacement + " au lait\nDone " +
           replacement + replacement + replacement + ".\n"},
      {"a megabyte line in one answer",
       {{"finished", "start\\n" + longLine + "\\nend\\n"}},
       0,
       "start\n" + longLine + "\nend\n"},
      {"megabyte lines that arrive in pieces",
       {{"deploying", "start\\n" + longLine.substr(0, 1000)},
        {"deploying", "start\\n" + longLine + "\\n" + otherLongLine.substr(0, 700000)},
        {"failed", "start\\n" + longLine + "\\n" + otherLongLine + "\\nBroken \xc0\xaf pipe"}},
       1,
       "start\n" + longLine + "\n" + otherLongLine + "\nBroken " + replacement + replacement + " pipe\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultWorld world;
    for (std::size_t i = 0; i < c.polls.size(); ++i) {
      const bool last = i + 1 == c.polls.size();
      world.fault(answer("GET", kStatus, 200, statusAnswer(c.polls[i].first, c.polls[i].second), "application/json",
                         last ? 0 : 1));
    }
    world.remember();
    RunResult r = world.run({"push", "--yes"});

    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    const std::string waiting = "⟳ Waiting for deployment to complete...\n\n";
    auto from = r.out.find(waiting);
    ASSERT_NE(from, std::string::npos) << r.out;
    std::string log = r.out.substr(from + waiting.size());
    const std::string end = c.exitCode == 0 ? "\n✓ Deployment completed successfully!\n" : "\n✗ Deployment failed.\n";
    auto to = log.find(end);
    ASSERT_NE(to, std::string::npos) << log.substr(0, 2000);
    log.resize(to);
    EXPECT_EQ(log.size(), c.printed.size());
    EXPECT_TRUE(log == c.printed) << log.substr(0, 300) << "…";
    world.expectNothingLostOrLeftBehind();
  }
}

}  // namespace
}  // namespace tovrel::testing
