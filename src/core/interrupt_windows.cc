// Interrupts as console control events: Ctrl-C, Ctrl-Break, the console
// window closing, log-off and shut-down. The handler runs on a thread of
// its own that the system starts for the event.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/interrupt.h"
#include "core/windows_support.h"

namespace tovrel::core {

struct InterruptScope::State {
  State* previous = nullptr;
  void (*first)() = nullptr;
  std::string message;
  int messageFd = 1;
  // Prepared as UTF-16 beforehand, so the handler only deletes.
  wchar_t file[4096];
};

namespace {

std::atomic<InterruptScope::State*> gInnermost{nullptr};
// Held by InterruptHold: the handler waits for it, so a file being made is
// known before an interrupt acts.
SRWLOCK gHold = SRWLOCK_INIT;

BOOL WINAPI onControl(DWORD) {
  ::AcquireSRWLockShared(&gHold);
  InterruptScope::State* state = gInnermost.load();
  if (state == nullptr) {
    ::ReleaseSRWLockShared(&gHold);
    return FALSE;  // the next handler, in the end the system's, decides
  }
  if (state->first != nullptr) state->first();
  if (!state->message.empty()) writeStandardRaw(state->messageFd, state->message);
  if (state->file[0] != L'\0') ::DeleteFileW(state->file);
  // As _exit: no static destructors while other threads still run.
  ::TerminateProcess(::GetCurrentProcess(), 130);
  return TRUE;
}

}  // namespace

InterruptScope::InterruptScope(Options options) : state_(new State) {
  state_->first = options.first;
  state_->message = std::move(options.message);
  state_->messageFd = options.toStandardError ? 2 : 1;
  state_->file[0] = L'\0';
  state_->previous = gInnermost.load();
  gInnermost.store(state_);
  // A process started with Ctrl-C ignored (a new process group, or a
  // parent's SetConsoleCtrlHandler(NULL, TRUE)) never sees the event, so an
  // ignored interrupt stays ignored by itself.
  if (state_->previous == nullptr) ::SetConsoleCtrlHandler(onControl, TRUE);
}

InterruptScope::~InterruptScope() {
  ::AcquireSRWLockExclusive(&gHold);
  gInnermost.store(state_->previous);
  if (state_->previous == nullptr) ::SetConsoleCtrlHandler(onControl, FALSE);
  ::ReleaseSRWLockExclusive(&gHold);
  delete state_;
}

bool InterruptScope::removeOnInterrupt(const std::string& path) {
  const std::wstring wide = windows::toWide(path);
  if (wide.size() >= std::size(state_->file)) return false;
  std::wmemcpy(state_->file, wide.c_str(), wide.size() + 1);
  return true;
}

InterruptHold::InterruptHold() { ::AcquireSRWLockExclusive(&gHold); }

InterruptHold::~InterruptHold() { ::ReleaseSRWLockExclusive(&gHold); }

BrokenPipeGuard::BrokenPipeGuard() {}

BrokenPipeGuard::~BrokenPipeGuard() {}

void writeStandardRaw(int fd, std::string_view bytes) {
  HANDLE handle = ::GetStdHandle(fd == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  if (::GetConsoleMode(handle, &mode)) {
    const std::wstring wide = windows::toWide(bytes);
    DWORD written = 0;
    ::WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) || written == 0) return;
    bytes.remove_prefix(written);
  }
}

}  // namespace tovrel::core
