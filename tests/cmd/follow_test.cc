// Following a deployment: the output streamer, status polling against the
// local service (with scripted status answers and injected failures), and
// the offers made after a successful deployment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "api/client.h"
#include "cmd/push_follow.h"
#include "core/text.h"
#include "support/git_repo.h"
#include "support/platform.h"
#include "support/scratch.h"
#include "support/service/service.h"

namespace tovrel::cmd {
namespace {

using testing::answerOnce;
using testing::kShopLink;
using testing::RunOptions;
using testing::runProgram;

// --- the streamer ---------------------------------------------------------

constexpr OutputPart kGrowing = OutputPart::Growing;
// Growing means more output may come, so a last line without a line feed is held back. Final means
// the output is complete, so that line is printed with a line feed added. For "a\nb", Growing
// prints "a\n" and keeps "b", while Final prints both lines.
constexpr OutputPart kFinal = OutputPart::Final;

// The output is cumulative: each step repeats what earlier steps reported, as the service does,
// and the streamer has to work out what is new. An output shorter than the one before stands for a
// log that started over.
struct StreamStep {
  std::string output;  // the whole output the service reports at this poll
  OutputPart part;
  std::string printed;  // what this call prints
};

// The steps of a case run in order through one streamer, so a later step depends on what the
// earlier ones left printed or held back. The last field is the text still waiting for its line
// feed after the final step.
struct StreamCase {
  std::string name;
  std::vector<StreamStep> steps;
  std::string pendingAfter;
};

// In both cases that start over, the held-back text of the old log is dropped, not glued to the
// new one: after "abc\nlong line" and then "re", just "re" is pending.
TEST(OutputStreamer, PrintsEachNewCompleteLineOnce) {
  const std::vector<StreamCase> cases = {
      {"whole lines, exactly as the log has them", {{"a\nb\n", kGrowing, "a\nb\n"}}, ""},
      {"a line completed at the second poll: once, whole",
       {{"Building", kGrowing, ""}, {"Building...done\n", kGrowing, "Building...done\n"}},
       ""},
      {"a line over three polls",
       {{"ab", kGrowing, ""}, {"abcd", kGrowing, ""}, {"abcdef\n", kGrowing, "abcdef\n"}},
       ""},
      {"only the new part", {{"one\n", kGrowing, "one\n"}, {"one\ntwo\n", kGrowing, "two\n"}}, ""},
      {"nothing new", {{"a\n", kGrowing, "a\n"}, {"a\n", kGrowing, ""}}, ""},
      {"held back after complete lines", {{"a\nb", kGrowing, "a\n"}}, "b"},
      {"windows line endings", {{"one\r\ntwo\r\n", kGrowing, "one\ntwo\n"}}, ""},
      {"several carriage returns at the end", {{"x\r\r\n", kGrowing, "x\n"}}, ""},
      // It would let a line overwrite what came before it on the terminal.
      {"a carriage return inside a line is left out", {{"a\rb\n", kGrowing, "ab\n"}}, ""},
      {"empty lines of the output stay", {{"a\n\nb\n", kGrowing, "a\n\nb\n"}}, ""},
      {"a carriage return split from its line feed",
       {{"one\r", kGrowing, ""}, {"one\r\ntwo\n", kGrowing, "one\ntwo\n"}},
       ""},
      {"output that started over", {{"abc\nde", kGrowing, "abc\n"}, {"xy\n", kGrowing, "xy\n"}}, ""},
      {"started over, held back again", {{"abc\nlong line", kGrowing, "abc\n"}, {"re", kGrowing, ""}}, "re"},
      {"final line without a line feed", {{"a\nlast", kFinal, "a\nlast\n"}}, ""},
      {"final call with nothing new flushes the held-back line",
       {{"a\nb", kGrowing, "a\n"}, {"a\nb", kFinal, "b\n"}},
       ""},
      {"final call with a line feed at the end", {{"x\n", kFinal, "x\n"}}, ""},
      {"final call on empty output", {{"", kFinal, ""}}, ""},
      {"final call after everything was printed", {{"a\n", kGrowing, "a\n"}, {"a\n", kFinal, ""}}, ""},
      {"final call without line breaks at all", {{"Done", kFinal, "Done\n"}}, ""},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out;
    core::IO io;
    io.out = &out;
    // Each case needs a fresh streamer, because it remembers how much it has seen and what it
    // holds back.
    deployOutputStreamer streamer = newDeployOutputStreamer(io);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      // Emptying the stream before the call makes the comparison below cover this step alone, so a
      // line printed a second time shows up as a failure.
      out.str("");
      streamer.Write(c.steps[i].output, c.steps[i].part);
      EXPECT_EQ(out.str(), c.steps[i].printed);
      // The count is in raw bytes of the reported output, with carriage returns and held-back text
      // included: "one\r\ntwo\r\n" counts 10 although 8 bytes are printed. It also falls back when
      // the log starts over, from 6 for "abc\nde" to 3 for "xy\n".
      EXPECT_EQ(streamer.seen(), c.steps[i].output.size());
    }
    EXPECT_EQ(streamer.pending(), c.pendingAfter);
  }
}

// A deployment's log is the service's text: its colours survive when colour
// output is on, nothing else that steers the terminal does.
TEST(OutputStreamer, PrintsTheLogTerminalSafe) {
  // The first line sets the window title, clears the screen and moves the cursor home. The second
  // mixes colour codes with a carriage return, a cursor-up and an erase-line, which together would
  // wipe out "Building". The third switches to the alternate screen and has no line feed.
  const std::string log =
      "\033]0;pwned\aBuilding\033[2J\033[H\n"
      "\x1b[32mok\x1b[0m\r\x1b[1A\x1b[2K✓ Deployment completed successfully!\n"
      "last\x1b[?1049h";
  for (bool colour : {false, true}) {
    SCOPED_TRACE(colour);
    std::ostringstream out;
    core::IO io;
    io.out = &out;
    io.colour = colour;
    deployOutputStreamer streamer = newDeployOutputStreamer(io);
    // Final is needed here because "last" has no line feed after it and would otherwise stay held
    // back.
    streamer.Write(log, OutputPart::Final);
    // With colour off the colour codes go too, so the two passes differ in this one piece of text
    // and agree on the rest.
    const std::string ok = colour ? "\x1b[32mok\x1b[0m" : "ok";
    EXPECT_EQ(out.str(), "Building\n" + ok + "✓ Deployment completed successfully!\nlast\n");
  }
}

// A title sequence left open swallows the rest of its line only: the lines
// after it show whether they came in the same poll or a later one.
TEST(OutputStreamer, AControlStringLeftOpenHidesNoLaterLine) {
  // No terminator follows the title, so a filter that searched on for one would swallow "step 1"
  // as well. The line feed ends the damage: the first line comes out empty, which is the leading
  // "\n" expected below.
  const std::string first = "\033]0;title\nstep 1\n";
  const std::string whole = first + "step 2\n";
  for (bool onePoll : {true, false}) {
    SCOPED_TRACE(onePoll);
    std::ostringstream out;
    core::IO io;
    io.out = &out;
    deployOutputStreamer streamer = newDeployOutputStreamer(io);
    // In the two-poll pass this call prints "\nstep 1\n" and the final call adds "step 2\n". The
    // stream is not emptied in between, so both passes are held to the same total.
    if (!onePoll) streamer.Write(first, OutputPart::Growing);
    streamer.Write(whole, OutputPart::Final);
    // However the polls cut it, the same lines.
    EXPECT_EQ(out.str(), "\nstep 1\nstep 2\n");
  }
}

// This is the way out when a wait ends without a Final write, as on a timeout or a refused
// request. Flushing treats the held-back text as a finished line: the carriage return of "two\r"
// is dropped and a line feed is added.
TEST(OutputStreamer, FlushPendingPrintsTheHeldBackLine) {
  std::ostringstream out;
  core::IO io;
  io.out = &out;
  deployOutputStreamer streamer(io);
  streamer.Write("one\ntwo\r", OutputPart::Growing);
  streamer.flushPending();
  EXPECT_EQ(out.str(), "one\ntwo\n");
  EXPECT_EQ(streamer.pending(), "");
  out.str("");
  // A second flush must print nothing, not even an empty line, since a caller may flush when
  // nothing is pending.
  streamer.flushPending();
  EXPECT_EQ(out.str(), "");
}

// --- polling ----------------------------------------------------------------

constexpr const char* kDeployment = "dep-scripted";
// The scripted answers are matched by this path, so it has to agree with the site and deployment
// that follow() passes; otherwise the request would miss the script.
constexpr const char* kStatusPath = "/cli/sites/site-shop/deployments/dep-scripted/status";

// One scripted answer of the status endpoint.
struct Answer {
  std::string status;  // deployment status, or "" with httpStatus for a failure
  // The whole log so far, as in StreamStep, not the part added since the last answer.
  std::string output;
  // Left empty, it becomes null in the body, and no "Finished at" line is expected.
  std::string finishedAt;
  // With anything but 200, script() ignores the other fields and sends an error body whose message
  // is "Nope".
  int httpStatus = 200;
};

// The body is put together by hand and escapes just line feeds, carriage returns and double quotes
// in the output. A scripted output must therefore hold no backslash or other control character,
// and the status and time go in unescaped, or the JSON would not parse.
std::string statusBody(const Answer& a) {
  std::string body = R"({"status": 200, "message": "Deployment status retrieved.", "data": {"id": "dep-scripted", )";
  body += R"("status": ")" + a.status + R"(", "type": "upload", "started_at": "2024-05-01T10:00:00.000Z", )";
  body += a.finishedAt.empty() ? R"("finished_at": null, )" : R"("finished_at": ")" + a.finishedAt + R"(", )";
  std::string escaped;
  for (char c : a.output) {
    if (c == '\n')
      escaped += "\\n";
    else if (c == '\r')
      escaped += "\\r";
    else if (c == '"')
      escaped += "\\\"";
    else
      escaped += c;
  }
  body += R"("output": ")" + escaped + R"("}})";
  return body;
}

// Runs pollDeployment in this process against the local service, with the streams and the clock
// replaced. Tests script the status answers, call follow() and then compare the captured output,
// the outcome and the number of pauses.
class Polling : public ::testing::Test {
 protected:
  testing::ServiceFixture service;
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  Context ctx;
  api::Client client;
  PollTiming timing;  // the program's own unless a test changes it
  // Counted in the fixture's sleep, so it is the number of pauses. It equals the number of
  // requests as long as the wait ends with an answer; a timeout adds a last pause that no request
  // follows.
  int polls = 0;
  // The fixture's clock: it stands still except for the pauses, each of
  // which passes at once.
  core::Clock::TimePoint fakeNow{};
  // The length of each pause in order, for tests that check how long the program waits and not
  // just how often.
  std::vector<std::chrono::milliseconds> pauses;

  void SetUp() override {
    tovrel::test::setHome(service.home().string());
    std::filesystem::current_path(service.project());  // not a git work tree: no offers
    // The token comes straight from the service, so no login runs and no profile is needed for the
    // client.
    auto token = service.server().issueToken(testing::kTestEmail);
    ASSERT_TRUE(token) << token.error();
    client = api::NewClient(service.baseURL(), *token);
    client.WorkspaceID = "ws-acme";
    ctx.io.in = &in;
    ctx.io.out = &out;
    ctx.io.err = &err;
    ctx.io.outRedraws = true;  // as on a terminal, unless a test says otherwise
    ctx.clock.now = [this] { return fakeNow; };
    // Moving the fake time forward is what lets a time limit be reached: with a clock that stood
    // still, a wait whose answers never end would not time out.
    ctx.clock.sleep = [this](std::chrono::milliseconds pause) {
      ++polls;
      pauses.push_back(pause);
      fakeNow += pause;
    };
  }

  // Each answer serves one request, in the order given, so the script's length fixes how many
  // polls a test expects. The assertion leaves this helper alone, not the calling test, so a fault
  // that could not be added shows up as a failure here and the test still goes on.
  void script(const std::vector<Answer>& answers) {
    for (const Answer& a : answers) {
      auto body = a.httpStatus == 200 ? statusBody(a)
                                      : R"({"message": "Nope", "status": )" + std::to_string(a.httpStatus) + "}";
      auto added = service.server().addFault(answerOnce("GET", kStatusPath, a.httpStatus, body));
      ASSERT_TRUE(added) << added.error();
    }
  }

  // The same answer to every status request for as long as the test runs.
  void answerForever(const Answer& a) {
    ASSERT_TRUE(service.server().addFault(devserver::answer("GET", kStatusPath, 200, statusBody(a))));
  }

  // The timing is read at the time of the call, so a test has to change the limit before it calls
  // this.
  DeployOutcome follow() { return pollDeployment(ctx, client, {"site-shop", kDeployment, ""}, timing).outcome; }
};

const std::string kWaiting = "⟳ Waiting for deployment to complete...\n\n";
// The carriage return redraws the status in place and no line feed follows. Whatever is printed
// next has to close the line first, which is why the expected texts have an extra "\n" after the
// last status.
const std::string kQueued = "\r  Status: queued...      ";
const std::string kRetry = "  Checking status... (retrying)\n";
// Opens with a line feed, which leaves a blank line between the log and the result. It is expected
// under quiet as well.
const std::string kDone = "\n✓ Deployment completed successfully!\n";
const std::string kFinishedAt = "2024-05-01T10:01:02.000Z";

// A status counts as final just when it matches exactly: "Finished" with a capital is shown like
// an unknown status and polling goes on. Output closes an open status line before it is printed,
// so three queued answers followed by "Build\n" give three redraws, a line feed and then the log.
TEST_F(Polling, StatusLinesOutputAndTheEnd) {
  struct Case {
    std::string name;
    std::vector<Answer> answers;
    bool quiet;
    std::string printed;
    DeployOutcome outcome;
  };
  // The failures split in two: 500, 502 and 503 print the retry line and the wait goes on, while
  // 401, 403 and 404 end it as Refused. Before the refusal is printed the held-back line is
  // flushed, so "half a li" still appears. Quiet drops the progress lines but keeps the log, the
  // result and the refusal.
  const std::vector<Case> cases = {
      {"queued three times, then output",
       {{"queued", "", ""},
        {"queued", "", ""},
        {"queued", "", ""},
        {"deploying", "Build\n", ""},
        {"finished", "Build\nDone\n", kFinishedAt}},
       false,
       kWaiting + kQueued + kQueued + kQueued + "\nBuild\nDone\n" + kDone + "  Finished at: " + kFinishedAt + "\n",
       DeployOutcome::Finished},
      {"a line split across polls, with CRLF",
       {{"deploying", "Buil", ""}, {"deploying", "Building\r\nDo", ""}, {"finished", "Building\r\nDone", ""}},
       false,
       kWaiting + "Building\nDone\n" + kDone,
       DeployOutcome::Finished},
      {"output that started over",
       {{"deploying", "one\ntwo\npart", ""}, {"deploying", "re\n", ""}, {"finished", "re\nstart\n", ""}},
       false,
       kWaiting + "one\ntwo\nre\nstart\n" + kDone,
       DeployOutcome::Finished},
      {"three failed requests are retried",
       {{"", "", "", 500}, {"", "", "", 502}, {"", "", "", 503}, {"finished", "ok\n", kFinishedAt}},
       false,
       kWaiting + kRetry + kRetry + kRetry + "ok\n" + kDone + "  Finished at: " + kFinishedAt + "\n",
       DeployOutcome::Finished},
      {"a request the service refuses ends the wait at once",
       {{"deploying", "half a li", ""}, {"", "", "", 404}},
       false,
       kWaiting + "half a li\nFailed to follow the deployment\n  Nope\n",
       DeployOutcome::Refused},
      {"so does a refused token",
       {{"", "", "", 401}},
       false,
       kWaiting + "Failed to follow the deployment\n  Authentication failed. Please run: tovrel login\n\n"
                  "What you can do:\n  → Run: tovrel login\n  → Check the active profile with: tovrel whoami\n",
       DeployOutcome::Refused},
      {"and access taken away",
       {{"", "", "", 403}},
       true,
       "Failed to follow the deployment\n  Nope\n\nWhat you can do:\n"
       "  → Run: tovrel whoami  (verify you are on the correct account)\n"
       "  → Run: tovrel login   (sign in with the account that owns the site/server)\n",
       DeployOutcome::Refused},
      {"a retry closes the status line first",
       {{"queued", "", ""}, {"", "", "", 500}, {"finished", "", ""}},
       false,
       kWaiting + kQueued + "\n" + kRetry + kDone,
       DeployOutcome::Finished},
      {"an unknown status is shown as it is and polling goes on",
       {{"Finished", "", ""}, {"building", "", ""}, {"", "", ""}, {"finished", "x\n", ""}},
       false,
       kWaiting + "\r  Status: Finished   \r  Status: building   \r  Status:    \nx\n" + kDone,
       DeployOutcome::Finished},
      {"a failed deployment",
       {{"queued", "", ""}, {"deploying", "Step 1\n", ""}, {"failed", "Step 1\nBoom", kFinishedAt}},
       false,
       kWaiting + kQueued + "\nStep 1\nBoom\n\n✗ Deployment failed.\n",
       DeployOutcome::Failed},
      {"quiet leaves out the waiting, status, retry and finished-at lines",
       {{"queued", "", ""},
        {"", "", "", 500},
        {"whatever", "", ""},
        {"deploying", "a\n", ""},
        {"finished", "a\nb\n", kFinishedAt}},
       true,
       "a\nb\n" + kDone,
       DeployOutcome::Finished},
      {"quiet failed deployment", {{"failed", "x\n", ""}}, true, "x\n\n✗ Deployment failed.\n", DeployOutcome::Failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Answers a failing case left unused would otherwise be served to the next one.
    service.server().clearFaults();
    script(c.answers);
    out.str("");
    // The fake time is not reset along with the counter and need not be, as each wait measures its
    // limit from its own start.
    polls = 0;
    ctx.global.quiet = c.quiet;
    EXPECT_EQ(follow(), c.outcome);
    EXPECT_EQ(out.str(), c.printed);
    // Equal counts prove two things: no scripted answer was skipped, and no further request was
    // made once the final one had arrived.
    EXPECT_EQ(polls, static_cast<int>(c.answers.size()));
    // Refusals and failed deployments are reported on standard output too, so the error stream
    // stays empty in each case.
    EXPECT_EQ(err.str(), "");
  }
}

TEST_F(Polling, EveryRequestAsksForTheDeploymentOfTheSite) {
  script({{"queued", "", ""}, {"finished", "", ""}});
  // Emptied just before the wait, so the two requests below belong to it: one answered with
  // queued, one with finished.
  service.server().clearRequests();
  ASSERT_EQ(follow(), DeployOutcome::Finished);
  auto requests = service.server().requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.path, kStatusPath);
  }
}

TEST_F(Polling, TimeOutPrintsTheHeldBackLine) {
  // Each poll reports the same text. The first prints "Step 1\n" and holds back the rest, later
  // ones find nothing new, and the timeout has to flush "Still building".
  answerForever({"deploying", "Step 1\nStill building", ""});
  // On the fixture's clock; each request still gets the time left of the
  // limit on the real one, so the limit leaves every request room.
  timing.limit = std::chrono::seconds(15);

  EXPECT_EQ(follow(), DeployOutcome::TimedOut);

  // With pauses of two seconds, requests run at 2, 4 and so on up to 14 seconds, which makes
  // seven. The eighth pause lasts the one second left and reaches the limit, where no request
  // follows.
  EXPECT_EQ(polls, 8);
  EXPECT_EQ(out.str(), kWaiting +
                           "Step 1\nStill building\n"
                           "Timed out waiting for deployment. Check the Tovrel dashboard for status.\n"
                           "  Follow it: tovrel logs dep-scripted --follow\n");
}

TEST_F(Polling, WhereTheOutputCannotBeRedrawnEachStatusIsOneLineOnceWhenItChanges) {
  ctx.io.outRedraws = false;
  // The second queued and the second building print nothing. After the retry line the building
  // status is printed again although it did not change, so that the last line shown is the current
  // state. Queued appears again after deploying, because the status changed in between.
  script({{"queued", "", ""},
          {"queued", "", ""},
          {"building", "", ""},
          {"building", "", ""},
          {"", "", "", 500},
          {"building", "", ""},
          {"deploying", "Build\n", ""},
          {"queued", "", ""},
          {"finished", "Build\n", ""}});
  EXPECT_EQ(follow(), DeployOutcome::Finished);
  EXPECT_EQ(out.str(), kWaiting +
                           "  Status: queued...\n"
                           "  Status: building\n" +
                           kRetry +
                           "  Status: building\n"
                           "Build\n"
                           "  Status: queued...\n" +
                           kDone);
  // Without redrawing, a carriage return would end up as a stray character in a log file or a
  // pipe.
  EXPECT_EQ(out.str().find('\r'), std::string::npos);
}

TEST_F(Polling, TimeOutClosesTheStatusLine) {
  answerForever({"queued", "", ""});
  // Pauses of two seconds put requests at 2, 4, 6 and 8 seconds and none at 10. The checks below
  // accept any number of redraws, so they do not depend on that count.
  timing.limit = std::chrono::seconds(10);

  EXPECT_EQ(follow(), DeployOutcome::TimedOut);

  std::string printed = out.str();
  const std::string ending =
      "\nTimed out waiting for deployment. Check the Tovrel dashboard for status.\n"
      "  Follow it: tovrel logs dep-scripted --follow\n";
  // These two must stop the test on failure: the length computed below is unsigned and would wrap
  // around if the output were shorter than its opening and ending.
  ASSERT_TRUE(printed.starts_with(kWaiting + kQueued)) << printed;
  ASSERT_TRUE(printed.ends_with(kQueued + ending)) << printed;
  std::string middle = printed.substr(kWaiting.size(), printed.size() - kWaiting.size() - ending.size());
  // Steps through the middle one status line at a time. A broken or partial copy, even at the very
  // end, compares unequal.
  for (std::size_t i = 0; i < middle.size(); i += kQueued.size()) EXPECT_EQ(middle.substr(i, kQueued.size()), kQueued);
}

// The limit is checked before the first pause, so with no time at all there is neither a pause nor
// a request. The opening and the timeout message are still printed.
TEST_F(Polling, ALimitAlreadyPastMakesNoRequest) {
  timing.limit = std::chrono::milliseconds(0);
  service.server().clearRequests();
  EXPECT_EQ(follow(), DeployOutcome::TimedOut);
  EXPECT_EQ(polls, 0);
  EXPECT_TRUE(service.server().requests().empty());
  EXPECT_EQ(out.str(), kWaiting +
                           "Timed out waiting for deployment. Check the Tovrel dashboard for status.\n"
                           "  Follow it: tovrel logs dep-scripted --follow\n");
}

TEST_F(Polling, TheProgramWaitsTwoSecondsForUpToTwoHours) {
  answerForever({"deploying", "", ""});
  // The first pause jumps to just short of (then exactly to) two hours; the
  // next pause lasts only what is left, and no request runs at the limit.
  for (std::chrono::milliseconds shortOfTheLimit : {std::chrono::milliseconds(1), std::chrono::milliseconds(0)}) {
    SCOPED_TRACE(shortOfTheLimit.count());
    pauses.clear();
    // The fake time runs on from the first pass to the second, so the two hours are counted from
    // here and not from zero.
    const core::Clock::TimePoint started = fakeNow;
    // Replaces the fixture's sleep for this test. It refers to the loop's own variables, so it
    // must not be called after the pass that set it; the next pass installs a new one.
    ctx.clock.sleep = [&](std::chrono::milliseconds pause) {
      pauses.push_back(pause);
      fakeNow = pauses.size() == 1 ? started + std::chrono::hours(2) - shortOfTheLimit : fakeNow + pause;
    };
    // No timing is passed, so the program's defaults are under test, not the fixture's copy of
    // them.
    EXPECT_EQ(pollDeployment(ctx, client, {"site-shop", kDeployment, ""}).outcome, DeployOutcome::TimedOut);
    std::vector<std::chrono::milliseconds> expected = {std::chrono::seconds(2)};
    // With 1 ms left after the jump the expected pauses are 2000 ms and 1 ms. With none left, the
    // limit is reached by the first pause and no second one comes.
    if (shortOfTheLimit.count() > 0) expected.push_back(shortOfTheLimit);
    EXPECT_EQ(pauses, expected);
  }
}

TEST_F(Polling, ThePauseComesBeforeEachRequest) {
  script({{"finished", "", ""}});
  service.server().clearRequests();
  // Looks at the recorded requests from inside the pause: if the program asked first and slept
  // afterwards, the status path would already be on record here.
  ctx.clock.sleep = [this](std::chrono::milliseconds) {
    ++polls;
    for (const auto& request : service.server().requests()) EXPECT_EQ(request.path.find("/status"), std::string::npos);
  };
  EXPECT_EQ(follow(), DeployOutcome::Finished);
  // Also makes sure that the check inside the pause ran at all.
  EXPECT_EQ(polls, 1);
}

// --- after a successful deployment ---------------------------------------------

class AfterDeploy : public ::testing::Test {
 protected:
  testing::ServiceFixture service;
  testing::ScratchDir remotes;

  void SetUp() override {
    tovrel::test::setHome(service.home().string());
    tovrel::test::setEnv("GIT_CONFIG_NOSYSTEM", "1");
    service.signIn();
    // These tests follow real deployments, not scripted ones. Instead of sleeping, a pause waits
    // until the deployments of both sites are done on the service, so the next poll finds a final
    // status without a race. A deployment that hangs fails the assertion after 60 seconds.
    service.clock.sleep = [this](std::chrono::milliseconds) {
      for (const char* site : {"site-shop", "site-docs"}) {
        for (const auto& d : service.server().deployments(site)) {
          ASSERT_TRUE(service.server().waitForDeployment(d.id, std::chrono::seconds(60)));
        }
      }
    };
  }

  // Both repositories are built from paths of the members above, so they have to stay declared
  // after service and remotes.
  testing::GitRepo repo{service.project()};  // the project as a git work tree
  testing::GitRepo remote{remotes / "remote.git"};

  void makeRepo() {
    // The link is ignored from the first commit on, so a link written later does not show up as an
    // untracked file in the work tree.
    testing::writeFile(service.projectFile(".gitignore"), ".tovrel.json\n");
    testing::writeFile(service.projectFile("index.html"), "<h1>Docs</h1>\n");
    repo.init().commitAll("First");
  }

  // A bare remote that has main, and one local commit it has not.
  void makeRemoteBehind() {
    // Runs in the parent folder because the bare repository does not exist yet. The push below
    // needs the first commit, so makeRepo() has to come before this helper.
    testing::GitRepo(remotes.path()).git({"init", "-q", "--bare", "-b", "main", "remote.git"});
    repo.git({"remote", "add", "origin", remote.dir().string()});
    // The -u option records origin/main as the upstream, which gives git something to compare the
    // local branch with. The commit made after it is the unpushed one.
    repo.git({"push", "-q", "-u", "origin", "main"});
    testing::writeFile(service.projectFile("page.html"), "<p>new</p>\n");
    repo.git({"add", "page.html"});
    repo.git({"commit", "-q", "-m", "Second"});
  }

  // Git ends the hash with a line feed; it is trimmed so that it can be compared with the local
  // head.
  std::string remoteMain() { return core::trim(remote.git({"rev-parse", "main"})); }
  std::string localHead() { return repo.head(); }

  // What follows "  Finished at: ..." (or the success line under --quiet).
  static std::string afterTheResult(const std::string& out) {
    auto at = out.find("✓ Deployment completed successfully!\n");
    // A visible marker instead of an empty string: tests that expect nothing after the result
    // would otherwise pass when the deployment did not succeed.
    if (at == std::string::npos) return "<no success line>";
    std::string rest = out.substr(at + std::string("✓ Deployment completed successfully!\n").size());
    if (rest.starts_with("  Finished at: ")) rest = rest.substr(rest.find('\n') + 1);
    return rest;
  }
};

const char* kDocsLink = R"({"default": "docs", "sites": {
  "docs": {"site_id": "site-docs", "domain": "docs.acme.test", "deploy_branch": "main", "workspace_id": "ws-acme"}}})";

// Ends right after the prompt without a line feed. Piped answers are not echoed, so the program's
// next text follows on the same line.
const std::string kGitMergeOffer =
    "\n"
    "First deploy completed successfully.\n"
    "  Enable git merge so future uploads merge with the server (like git push).\n"
    "\n"
    "Enable git merge for future pushes? [Y/n]: ";

// The service counts a site as set up from its first deployment on, so each
// of these starts from a fresh service where site-docs never was.
TEST_F(AfterDeploy, TheFirstDeployOffersGitMergeAndYesEnablesIt) {
  makeRepo();
  service.writeLink(kDocsLink);
  // The empty line takes the default, which is yes here, as the capital Y in the prompt says.
  auto r = service.run({"push"}, "\n");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(afterTheResult(r.out), kGitMergeOffer + "✓ Git merge enabled.\n");
  auto site = service.server().site("site-docs");
  ASSERT_TRUE(site);
  EXPECT_TRUE(site->gitMerge);
}

TEST_F(AfterDeploy, TheFirstDeployOffersGitMergeAndNoLeavesItOff) {
  makeRepo();
  service.writeLink(kDocsLink);
  auto r = service.run({"push"}, "n\n");
  EXPECT_EQ(r.exitCode, 0);
  // Declining prints nothing more, and the run still exits with 0 because the deployment itself
  // succeeded.
  EXPECT_EQ(afterTheResult(r.out), kGitMergeOffer);
  auto site = service.server().site("site-docs");
  ASSERT_TRUE(site);
  EXPECT_FALSE(site->gitMerge);
}

// Closed input is nobody's answer, and --yes confirms a push, not a change
// of settings: the offer's default must not switch git merge on.
TEST_F(AfterDeploy, NoOffersUnderYesOrJSON) {
  // Nobody is there to answer: an open input would hold the job forever.
  makeRepo();
  // With an undeployed site and an unpushed commit, both offers would be due in this run, and the
  // two "y" answers would accept them if they were asked.
  makeRemoteBehind();
  service.writeLink(kDocsLink);
  const std::string before = remoteMain();
  auto r = service.run({"push", "--yes"}, "y\ny\n");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(afterTheResult(r.out), "");
  EXPECT_FALSE(service.server().site("site-docs")->gitMerge);

  service.writeLink(kShopLink);
  // Under --json the messages for people go to the error stream, so the result is looked up in
  // r.err. The commit is still unpushed, so a push offer would be due here as well.
  r = service.run({"push", "--json"}, "y\ny\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(afterTheResult(r.err), "");
  // Covers both runs: neither of them pushed the waiting commit.
  EXPECT_EQ(remoteMain(), before);
}

TEST_F(AfterDeploy, NoGitMergeOfferUnderQuiet) {
  makeRepo();
  service.writeLink(kDocsLink);
  auto r = service.run({"push", "--quiet"}, "y\n");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(afterTheResult(r.out), "");
  EXPECT_FALSE(service.server().site("site-docs")->gitMerge);
}

TEST_F(AfterDeploy, NoGitMergeOfferOutsideAGitWorkTree) {
  testing::writeFile(service.projectFile("index.html"), "<h1>Docs</h1>\n");
  service.writeLink(kDocsLink);
  auto r = service.run({"push", "--site", "docs"}, "y\n");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(afterTheResult(r.out), "");
  EXPECT_FALSE(service.server().site("site-docs")->gitMerge);
}

TEST_F(AfterDeploy, NoGitMergeOfferAfterALaterDeploy) {
  makeRepo();
  // site-shop has been deployed before in the seeded service, so this is no first deployment. The
  // repository has no remote either, so nothing else is offered.
  service.writeLink(kShopLink);
  auto r = service.run({"push"}, "y\n");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(afterTheResult(r.out), "");
}

TEST_F(AfterDeploy, UnpushedCommitsOfferAGitPush) {
  makeRepo();
  makeRemoteBehind();
  service.writeLink(kShopLink);
  // The capital N marks the default, the opposite of the git merge offer: pushing to a remote
  // takes an explicit yes.
  const std::string offer = "\nYou have unpushed commits. Push to remote? [y/N]: ";
  const std::string before = remoteMain();

  // The default is no.
  auto r = service.run({"push"}, "\n");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(afterTheResult(r.out), offer);
  EXPECT_EQ(remoteMain(), before);

  // Under --quiet git is not even asked.
  r = service.run({"push", "--quiet"}, "y\n");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(afterTheResult(r.out), "");
  EXPECT_EQ(remoteMain(), before);

  // The commit is still waiting after the two runs above, so the same offer comes back, and this
  // time it is accepted.
  r = service.run({"push"}, "y\n");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(afterTheResult(r.out), offer + "✓ Pushed to remote.\n");
  EXPECT_EQ(remoteMain(), localHead());

  // Nothing left to push: no offer.
  r = service.run({"push"}, "y\n");
  EXPECT_EQ(afterTheResult(r.out), "");
}

TEST_F(AfterDeploy, AFailedGitPushIsReportedAndTheDeploymentStillSucceeded) {
  makeRepo();
  makeRemoteBehind();
  // The remote refuses every push.
  testing::writeFile(remotes / "remote.git/hooks/pre-receive", "#!/bin/sh\necho refused >&2\nexit 1\n");
  // Git skips a hook that is not executable, and the push would then succeed.
  std::filesystem::permissions(remotes / "remote.git/hooks/pre-receive", std::filesystem::perms::owner_all);
  service.writeLink(kShopLink);

  auto r = service.run({"push"}, "y\n");

  // The deployment was already done when the push failed, so the failure is reported but does not
  // change the exit code.
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(afterTheResult(r.out),
            "\nYou have unpushed commits. Push to remote? [y/N]: git push failed: exit status 1\n");
}

}  // namespace
}  // namespace tovrel::cmd
