#include "ui/spinner.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <ostream>

#include "core/format.h"
#include "core/interrupt.h"

namespace tovrel::ui {
namespace {

constexpr std::array<std::string_view, 10> kFrames = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
constexpr std::string_view kEraseLine = "\r\x1b[K";

// Read from a signal handler, so plain lock-free atomics only.
std::atomic<int> gRunningSpinners{0};
std::atomic<bool> gDrawingHalted{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

}  // namespace

// The constructor is private, so std::make_unique could not call it.
std::unique_ptr<Spinner> Spinner::Start(const core::IO& io, std::string label, std::chrono::milliseconds tick) {
  return std::unique_ptr<Spinner>(new Spinner(io, std::move(label), tick));
}

Spinner::Spinner(const core::IO& io, std::string label, std::chrono::milliseconds tick)
    : io_(io), label_(std::move(label)), tick_(tick) {
  // Where the error stream cannot be redrawn (a file, a pipe, a dumb
  // terminal) there is nothing to animate: no frames, no erasing, only the
  // closing line.
  if (!io_.errRedraws) return;
  gRunningSpinners.fetch_add(1);
  drawer_ = std::thread([this] { run(); });
}

Spinner::~Spinner() { Stop(Outcome::Failure, ""); }

void Spinner::SetProgress(int percent) {
  std::lock_guard lock(mu_);
  percent_ = std::clamp(percent, 0, 100);
}

void Spinner::run() {
  using Clock = std::chrono::steady_clock;
  auto next = Clock::now() + tick_;
  std::size_t k = 0;
  std::unique_lock lock(mu_);
  for (;;) {
    if (wake_.wait_until(lock, next, [this] { return done_; })) return;
    if (gDrawingHalted.load()) return;
    // Copied under the lock and drawn without it, so a slow terminal does not hold up SetProgress.
    int percent = percent_;
    lock.unlock();

    std::string frame = core::paint(core::Colour::Yellow, kFrames[k % kFrames.size()], io_.colour);
    std::string line =
        percent < 0 ? core::format("\r%s %s", frame, label_) : core::format("\r%s %s (%d%%)", frame, label_, percent);
    *io_.err << line;
    io_.err->flush();
    ++k;

    // Keep to the schedule, but after a long stall start afresh instead of
    // drawing the missed frames in a burst.
    next += tick_;
    // With an 80 ms tick, a frame due at 80 that finishes at 300 moves next to 160, which has
    // passed, so the following one is due at 380.
    if (auto now = Clock::now(); next <= now) next = now + tick_;
    lock.lock();
  }
}

void Spinner::Stop(Outcome outcome, std::string_view message) {
  if (stopped_) return;
  stopped_ = true;
  {
    std::lock_guard lock(mu_);
    done_ = true;
  }
  wake_.notify_all();
  if (drawer_.joinable()) {
    drawer_.join();
    gRunningSpinners.fetch_sub(1);
    *io_.err << kEraseLine;
    io_.err->flush();
  }
  if (message.empty()) return;
  if (outcome == Outcome::Success) {
    io_.print(core::Colour::Green, "✓ %s", message);
  } else {
    io_.print(core::Colour::Red, "✗ %s", message);
  }
}

core::Status RunWithProgress(const core::IO& io, std::string_view label, std::string_view doneMessage,
                             const std::function<core::Status(std::function<void(int)> progress)>& work) {
  // The spinner's destructor stops it on any way out of this function.
  std::unique_ptr<Spinner> spinner = Spinner::Start(io, std::string(label));
  Spinner* s = spinner.get();
  core::Status result = work([s](int percent) { s->SetProgress(percent); });
  if (!result) {
    spinner->Stop(Outcome::Failure, "");
    return result;
  }
  spinner->Stop(Outcome::Success, doneMessage);
  return {};
}

void eraseActiveSpinnerLine() {
  gDrawingHalted.store(true);
  if (gRunningSpinners.load() > 0) {
    core::writeStandardRaw(2, kEraseLine);
  }
}

}  // namespace tovrel::ui
