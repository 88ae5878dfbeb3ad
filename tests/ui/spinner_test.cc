/*
 * Checks the progress spinner by the exact bytes it leaves on two in-memory streams: frames and
 * erase sequences on the error stream, the closing line on the output stream. The drawing thread
 * writes while the test thread reads, so the error stream sits on a locked buffer, and framesIn
 * cuts a snapshot of it into single frames. Where a test needs frames it polls with waitForFrames,
 * since the moment of a tick is not exact. The two death tests raise SIGINT in a child process and
 * look at its real standard error instead.
 */
#include "ui/spinner.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <csignal>
#include <mutex>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <thread>
#include <vector>

namespace tovrel::ui {
namespace {

using namespace std::chrono_literals;

// The order matters: frame number i must show entry i % 10.
const std::array<std::string, 10> kFrames = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
const std::string kErase = "\r\x1b[K";

// An error stream the drawing thread writes to while the test reads what
// arrived so far: every write and read takes the same lock.
class SharedBuffer : public std::streambuf {
 public:
  std::string text() {
    std::lock_guard lock(mu_);
    return text_;
  }

 protected:
  // The buffer has no put area, so each single character lands here. An end-of-file argument
  // carries no character: nothing is added, and not_eof reports success.
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    std::lock_guard lock(mu_);
    text_.push_back(traits_type::to_char_type(ch));
    return ch;
  }
  // Takes a whole block under one lock; the inherited version would pass it on character by
  // character and let a reader see half of it.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard lock(mu_);
    text_.append(s, static_cast<std::size_t>(n));
    return n;
  }

 private:
  std::mutex mu_;
  std::string text_;
};

// Streams as on a terminal, unless `redraws` says otherwise.
struct Streams {
  // `io` points at the members beside it, so it is valid only as long as this object stays where
  // it is. `errBuffer` is declared before `errStream`, so it is built first and outlives the
  // stream that writes to it.
  explicit Streams(bool colour = false, bool redraws = true) : errStream(&errBuffer) {
    io.in = &in;
    io.out = &out;
    io.err = &errStream;
    io.colour = colour;
    io.stdoutIsTerminal = colour;
    io.errRedraws = redraws;
  }
  std::string err() { return errBuffer.text(); }

  std::istringstream in;
  std::ostringstream out;
  SharedBuffer errBuffer;
  std::ostream errStream;
  core::IO io;
};

// The frames drawn, in order, from what the error stream received: the text
// between carriage returns, each up to the erase sequence if one follows.
std::vector<std::string> framesIn(const std::string& err) {
  std::vector<std::string> frames;
  std::size_t pos = 0;
  while ((pos = err.find('\r', pos)) != std::string::npos) {
    std::size_t next = err.find('\r', pos + 1);
    // With err = "\r⠋ A\r⠙ A\r\x1b[K" the pieces are "⠋ A", "⠙ A" and "\x1b[K"; the last has no
    // further carriage return and runs to the end of the text.
    std::string piece = err.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1);
    // The closing erase stands alone after its carriage return and is not a frame, so "\r\x1b[K"
    // by itself gives an empty list.
    if (piece != "\x1b[K") frames.push_back(piece);
    pos = pos + 1;
  }
  return frames;
}

// Waits (generously, for a loaded machine) until at least `count` frames were
// drawn, or until `needle` arrived when one is given.
bool waitForFrames(Streams& s, std::size_t count, const std::string& needle = "") {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    // One snapshot serves both conditions, so the count and the needle are judged on the same
    // text. With a needle both must hold, not just one.
    std::string err = s.err();
    if (framesIn(err).size() >= count && (needle.empty() || err.find(needle) != std::string::npos)) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST(SpinnerTest, QuickWorkShowsNoFrameButErasesAndPrintsTheDoneLine) {
  struct Case {
    bool colour;
    std::string out;
  };
  std::vector<Case> cases = {
      {false, "✓ Project packaged\n"},
      {true, "\x1b[32m✓ Project packaged\x1b[0m\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.colour ? "colour" : "plain");
    Streams s(c.colour);
    auto started = std::chrono::steady_clock::now();
    core::Status result = RunWithProgress(s.io, "Packaging project...", "Project packaged",
                                          [](const std::function<void(int)>&) -> core::Status { return {}; });
    auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(result.has_value());
    EXPECT_EQ(s.out.str(), c.out);
    // A badly stalled machine may let a tick pass; only then may a frame appear.
    if (elapsed < 60ms) {
      // Equality leaves no room for a frame; the slower branch checks the ending alone.
      EXPECT_EQ(s.err(), kErase);
    } else {
      EXPECT_TRUE(s.err().ends_with(kErase));
    }
  }
}

TEST(SpinnerTest, NothingIsDrawnBeforeTheFirstTick) {
  Streams s;
  // With a tick of 10 s no frame can be due during the pause, so one drawn straight away by Start
  // would show up.
  auto spinner = Spinner::Start(s.io, "Packaging project...", 10s);
  std::this_thread::sleep_for(100ms);
  auto started = std::chrono::steady_clock::now();
  spinner->Stop(Outcome::Success, "");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);  // Stop does not wait for a tick
  EXPECT_EQ(s.err(), kErase);
  EXPECT_EQ(s.out.str(), "");
}

TEST(SpinnerTest, FramesFollowTheListEveryTick) {
  Streams s;
  auto spinner = Spinner::Start(s.io, "Packaging project...");
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(waitForFrames(s, 2));
  spinner->Stop(Outcome::Success, "Project packaged");

  std::string err = s.err();
  ASSERT_TRUE(err.starts_with("\r⠋ Packaging project...\r⠙ Packaging project...")) << err;
  std::vector<std::string> frames = framesIn(err);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i], kFrames[i % 10] + " Packaging project...");
  }
  EXPECT_TRUE(err.ends_with(kErase));
  // The sequence is three bytes long, so a first match at size - 3 is also the last one.
  EXPECT_EQ(err.find("\x1b[K"), err.size() - 3);  // erased once, at the end
  EXPECT_EQ(s.out.str(), "✓ Project packaged\n");
}

TEST(SpinnerTest, TheEleventhFrameStartsTheListAgain) {
  Streams s;
  auto spinner = Spinner::Start(s.io, "Working", 2ms);
  // Twelve frames reach past the end of the list: index 9 is its last entry, 10 and 11 are again
  // entries 0 and 1.
  ASSERT_TRUE(waitForFrames(s, 12));
  spinner->Stop(Outcome::Success, "");
  std::vector<std::string> frames = framesIn(s.err());
  ASSERT_GE(frames.size(), 12u);
  EXPECT_EQ(frames[9], "⠏ Working");
  EXPECT_EQ(frames[10], "⠋ Working");
  EXPECT_EQ(frames[11], "⠙ Working");
}

TEST(SpinnerTest, OnlyTheFrameIsColoured) {
  Streams s(true);
  auto spinner = Spinner::Start(s.io, "Uploading and starting deployment...", 5ms);
  // Set before the first tick is due, so that even frame 0 carries the percentage.
  spinner->SetProgress(42);
  ASSERT_TRUE(waitForFrames(s, 1));
  spinner->Stop(Outcome::Failure, "Upload failed");
  std::vector<std::string> frames = framesIn(s.err());
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames[0], "\x1b[33m⠋\x1b[0m Uploading and starting deployment... (42%)");
  EXPECT_TRUE(s.err().ends_with(kErase));
  EXPECT_EQ(s.out.str(), "\x1b[31m✗ Upload failed\x1b[0m\n");
}

TEST(SpinnerTest, PercentagesAreClampedToZeroThroughHundred) {
  struct Case {
    int set;
    std::string shown;
  };
  std::vector<Case> cases = {{-5, "(0%)"}, {-1, "(0%)"}, {0, "(0%)"}, {42, "(42%)"}, {100, "(100%)"}, {250, "(100%)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    Streams s;
    auto spinner = Spinner::Start(s.io, "Uploading...", 5ms);
    spinner->SetProgress(c.set);
    ASSERT_TRUE(waitForFrames(s, 1, c.shown));
    spinner->Stop(Outcome::Success, "");
    std::vector<std::string> frames = framesIn(s.err());
    const std::string& last = frames.back();
    // Earlier frames may predate SetProgress, so the last one is compared. Its symbol depends on
    // timing, so the comparison starts at the first space: "⠙ Uploading... (100%)" gives "
    // Uploading... (100%)" for an input of 250.
    EXPECT_EQ(last.substr(last.find(' ')), " Uploading... " + c.shown);
  }
}

TEST(SpinnerTest, FramesWithoutAPercentageUntilOneIsSet) {
  Streams s;
  auto spinner = Spinner::Start(s.io, "Uploading...", 5ms);
  // Two frames must be out before the percentage is set; this makes the plain text of frames 0 and
  // 1 certain.
  ASSERT_TRUE(waitForFrames(s, 2));
  spinner->SetProgress(7);
  ASSERT_TRUE(waitForFrames(s, 3, "(7%)"));
  spinner->Stop(Outcome::Success, "");
  std::vector<std::string> frames = framesIn(s.err());
  EXPECT_EQ(frames[0], "⠋ Uploading...");
  EXPECT_EQ(frames[1], "⠙ Uploading...");
  bool sawPercentage = false;
  for (const std::string& f : frames) {
    bool has = f.ends_with(" Uploading... (7%)");
    // `sawPercentage` latches: plain frames are allowed up to the first one with 7%, and after
    // that every frame must have it.
    EXPECT_TRUE(has || !sawPercentage) << "a frame lost its percentage: " << f;
    sawPercentage = sawPercentage || has;
  }
}

TEST(SpinnerTest, ProgressFromAnotherThread) {
  Streams s;
  core::Status result = RunWithProgress(s.io, "Uploading and starting deployment...", "Upload complete",
                                        [&](const std::function<void(int)>& progress) -> core::Status {
                                          std::thread producer([&] {
                                            for (int i = 0; i <= 100; ++i) {
                                              progress(i);
                                              std::this_thread::sleep_for(1ms);
                                            }
                                          });
                                          producer.join();
                                          progress(100);
                                          // The work holds on until 100% was really drawn;
                                          // returning at once could stop the spinner before the
                                          // next tick and leave an older percentage last.
                                          EXPECT_TRUE(waitForFrames(s, 1, "(100%)"));
                                          return {};
                                        });
  EXPECT_TRUE(result.has_value());
  EXPECT_EQ(s.out.str(), "✓ Upload complete\n");
  std::string err = s.err();
  EXPECT_TRUE(err.ends_with(" Uploading and starting deployment... (100%)" + kErase)) << err;
}

TEST(SpinnerTest, FailingWorkErasesTheLineAndReturnsItsErrorUnchanged) {
  for (auto wait : {0ms, 200ms}) {
    SCOPED_TRACE(wait.count());
    Streams s(true);
    core::Error failure("upload failed: connection refused");
    core::Status result = RunWithProgress(s.io, "Uploading...", "Upload complete",
                                          [&](const std::function<void(int)>& progress) -> core::Status {
                                            progress(30);
                                            std::this_thread::sleep_for(wait);
                                            return core::fail(failure);
                                          });
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().is(failure));
    EXPECT_EQ(result.error().text(), "upload failed: connection refused");
    // RunWithProgress leaves the reporting of an error to its caller: neither stream gets a ✗
    // line, unlike Stop with Failure and a message.
    EXPECT_EQ(s.out.str(), "");
    std::string err = s.err();
    EXPECT_TRUE(err.ends_with(kErase));
    EXPECT_EQ(err.find("✗"), std::string::npos);
  }
}

TEST(SpinnerTest, AnEmptyDoneMessagePrintsNoLine) {
  Streams s;
  core::Status result =
      RunWithProgress(s.io, "Working", "", [](const std::function<void(int)>&) -> core::Status { return {}; });
  EXPECT_TRUE(result.has_value());
  EXPECT_EQ(s.out.str(), "");
  EXPECT_TRUE(s.err().ends_with(kErase));
}

TEST(SpinnerTest, NoFrameFollowsStop) {
  Streams s;
  auto spinner = Spinner::Start(s.io, "Working", 1ms);
  ASSERT_TRUE(waitForFrames(s, 3));
  spinner->Stop(Outcome::Success, "Done");
  // Taken right after Stop returns: if the drawing thread could still write, the next 30 ticks of
  // 1 ms would change the text.
  std::string atStop = s.err();
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(s.err(), atStop);
  EXPECT_TRUE(atStop.ends_with(kErase));
  spinner->Stop(Outcome::Failure, "again");  // a second Stop does nothing
  EXPECT_EQ(s.err(), atStop);
  EXPECT_EQ(s.out.str(), "✓ Done\n");
}

TEST(SpinnerTest, DestroyingARunningSpinnerErasesSilently) {
  Streams s;
  { auto spinner = Spinner::Start(s.io, "Working", 10s); }
  EXPECT_EQ(s.err(), kErase);
  EXPECT_EQ(s.out.str(), "");
}

// _exit ends the process inside the handler, so no destructor runs and the spinner cannot add an
// erase of its own. 130 is the shell's usual code for SIGINT, 128 + 2.
void eraseAndExit(int) {
  eraseActiveSpinnerLine();
  ::_exit(130);
}

TEST(SpinnerTest, WhereTheStreamCannotBeRedrawnOnlyTheClosingLineComes) {
  // A log file, a pipe, a dumb terminal: no frame, no carriage return, no
  // erase sequence, whatever the work's length or outcome.
  for (bool succeeds : {true, false}) {
    SCOPED_TRACE(succeeds);
    Streams s(false, false);
    auto status = RunWithProgress(s.io, "Packaging project...", "Project packaged", [&](auto progress) {
      progress(40);
      // Five ticks are long enough for frames to appear if the stream were wrongly taken as
      // redrawable.
      std::this_thread::sleep_for(5 * kSpinnerTick);
      progress(100);
      return succeeds ? core::Status() : core::Status(core::fail("disk full"));
    });
    EXPECT_EQ(status.has_value(), succeeds);
    EXPECT_EQ(s.err(), "");
    EXPECT_EQ(s.out.str(), succeeds ? "✓ Project packaged\n" : "");
  }
}

TEST(SpinnerDeathTest, AnInterruptHandlerErasesTheRunningSpinnersLine) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  // The spinner's frames go to the buffer in `s`, not to the child's real standard error, so the
  // erase matched there can come only from the handler.
  EXPECT_EXIT(
      {
        Streams s;
        auto spinner = Spinner::Start(s.io, "Working", 1ms);
        waitForFrames(s, 2);
        std::signal(SIGINT, eraseAndExit);
        std::raise(SIGINT);
      },
      ::testing::ExitedWithCode(130), ::testing::Eq(kErase));
}

TEST(SpinnerDeathTest, WithoutARunningSpinnerTheHandlerWritesNothing) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  // The temporary spinner is stopped and destroyed within one statement, so none is active when
  // the signal comes.
  EXPECT_EXIT(
      {
        Streams s;
        Spinner::Start(s.io, "Working", 1ms)->Stop(Outcome::Success, "");
        std::signal(SIGINT, eraseAndExit);
        std::raise(SIGINT);
      },
      ::testing::ExitedWithCode(130), ::testing::Eq(""));
}

}  // namespace
}  // namespace tovrel::ui
