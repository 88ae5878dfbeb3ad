#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cwctype>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/environment.h"
#include "core/file.h"
#include "core/process.h"
#include "support/platform.h"
#include "support/scratch.h"
#include "support/windows_text.h"

// The Windows forms: temporary directories, file modes and child processes
// (CreateProcessW with pipes, one reader thread per output stream).
namespace tovrel::testing {

namespace {

using tovrel::test::narrow;
using tovrel::test::wide;

// Variable names compare without regard to case on Windows.
struct NameLess {
  bool operator()(const std::wstring& a, const std::wstring& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](wchar_t x, wchar_t y) { return std::towupper(x) < std::towupper(y); });
  }
};

bool sameName(const std::wstring& a, const std::wstring& b) { return !NameLess{}(a, b) && !NameLess{}(b, a); }

// The environment block of a child: ours, less what clearEnv drops, with
// the options' changes.
std::wstring environmentBlock(const RunOptions& options) {
  std::map<std::wstring, std::wstring, NameLess> env;
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      std::wstring text(entry);
      const auto eq = text.find(L'=', 1);  // "=C:=C:\..." entries start with '='
      if (eq == std::wstring::npos) continue;
      std::wstring name = text.substr(0, eq);
      // Windows programs need SystemRoot to start at all.
      if (options.clearEnv && !sameName(name, L"PATH") && !sameName(name, L"SYSTEMROOT")) continue;
      env[name] = text.substr(eq + 1);
    }
    ::FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : options.env) {
    if (value) {
      env[wide(name)] = wide(*value);
    } else {
      env.erase(wide(name));
    }
  }
  std::wstring out;
  for (const auto& [name, value] : env) out += name + L"=" + value + L'\0';
  out += L'\0';
  return out;
}

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() { reset(); }
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
  }
  HANDLE get() const { return h_; }
  HANDLE* out() { return &h_; }
  void reset() {
    if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

// A started child: its process handle and our ends of its standard streams,
// each output read whole by a thread of its own into a buffer the test
// thread takes from.
struct Child {
  Handle process;
  Handle input;
  Handle output;
  Handle error;
  std::mutex lock;
  std::condition_variable changed;
  std::string outBuffer;
  std::string errBuffer;
  bool outOpen = true;
  bool errOpen = true;
  std::atomic<bool> outClosed = false;
  std::thread outReader;
  std::thread errReader;

  Child(const std::vector<std::string>& argv, const RunOptions& options) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle childIn, childOut, childErr;
    if (!::CreatePipe(childIn.out(), input.out(), &inherit, 0) ||
        !::CreatePipe(output.out(), childOut.out(), &inherit, 0) ||
        !::CreatePipe(error.out(), childErr.out(), &inherit, 0)) {
      throw std::runtime_error("CreatePipe failed");
    }
    // Our ends stay ours.
    for (HANDLE h : {input.get(), output.get(), error.get()}) ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);

    std::wstring commandLine;
    for (std::size_t i = 0; i < argv.size(); ++i) {
      const std::string arg = i == 0 ? tovrel::test::windowsPath(argv[i]) : argv[i];
      if (i > 0) commandLine += L' ';
      commandLine += wide(core::quoteWindowsArg(arg));
    }
    std::wstring environment = environmentBlock(options);
    const std::wstring dir = options.cwd.empty() ? std::wstring() : options.cwd.wstring();

    // Exactly the three standard handles are inherited.
    HANDLE inherited[] = {childIn.get(), childOut.get(), childErr.get()};
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> attributeBytes(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeBytes.data());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size) ||
        !::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                     nullptr, nullptr)) {
      throw std::runtime_error("process attributes failed");
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = childIn.get();
    startup.StartupInfo.hStdOutput = childOut.get();
    startup.StartupInfo.hStdError = childErr.get();
    startup.lpAttributeList = attributes;
    PROCESS_INFORMATION started{};
    const BOOL ok = ::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                                     CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, environment.data(),
                                     dir.empty() ? nullptr : dir.c_str(), &startup.StartupInfo, &started);
    const DWORD failure = ::GetLastError();
    ::DeleteProcThreadAttributeList(attributes);
    if (!ok) throw std::runtime_error("CreateProcessW failed for " + argv.at(0) + ": " + std::to_string(failure));
    ::CloseHandle(started.hThread);
    process = Handle(started.hProcess);

    outReader = std::thread([this] { drain(output, outBuffer, outOpen); });
    errReader = std::thread([this] { drain(error, errBuffer, errOpen); });
  }

  ~Child() {
    if (process.get() != nullptr && ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT) {
      ::TerminateProcess(process.get(), 1);
    }
    input.reset();
    if (outReader.joinable()) outReader.join();
    if (errReader.joinable()) errReader.join();
  }

  // Reads `from` until the child closes it. Standard output is given up
  // when the test closes it (closeOutput): the handle is closed here, on
  // the reader's own thread, so the child's next write fails. Polling with
  // PeekNamedPipe keeps the reader from blocking where it could not notice.
  void drain(Handle& from, std::string& into, bool& open) {
    char buffer[65536];
    for (;;) {
      if (&from == &output && outClosed.load()) {
        from.reset();
        break;
      }
      DWORD available = 0;
      if (!::PeekNamedPipe(from.get(), nullptr, 0, nullptr, &available, nullptr)) break;  // the child closed it
      if (available == 0) {
        ::Sleep(2);
        continue;
      }
      DWORD n = 0;
      if (!::ReadFile(from.get(), buffer, std::min<DWORD>(available, sizeof buffer), &n, nullptr) || n == 0) break;
      std::lock_guard<std::mutex> hold(lock);
      into.append(buffer, n);
      changed.notify_all();
    }
    std::lock_guard<std::mutex> hold(lock);
    open = false;
    changed.notify_all();
  }

  void writeInput(const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
      DWORD n = 0;
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(text.size() - written, 1 << 20));
      if (!::WriteFile(input.get(), text.data() + written, want, &n, nullptr)) break;
      written += n;
    }
    input.reset();
  }

  // Moves what the readers gathered into `out` and `err`, waiting up to
  // `timeout` for something new; false once both streams have ended and
  // nothing is left.
  bool take(std::string& out, std::string& err, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> hold(lock);
    changed.wait_for(hold, timeout, [&] { return !outBuffer.empty() || !errBuffer.empty() || (!outOpen && !errOpen); });
    const bool any = !outBuffer.empty() || !errBuffer.empty();
    out += outBuffer;
    err += errBuffer;
    outBuffer.clear();
    errBuffer.clear();
    return any || outOpen || errOpen;
  }

  int wait(bool kill) {
    if (kill) ::TerminateProcess(process.get(), static_cast<UINT>(-1));
    ::WaitForSingleObject(process.get(), INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(process.get(), &code);
    return kill ? -1 : static_cast<int>(code);
  }
};

}  // namespace

struct RunningProgram::Platform : Child {
  using Child::Child;
};

ScratchDir::ScratchDir() {
  auto made = core::makeTempDirectory(core::Environment().tempDirectory(), "tovrel-test-");
  if (!made) throw std::runtime_error("cannot make a temporary directory: " + made.error().text());
  path_ = std::filesystem::path(wide(*made));
}

ScratchDir::~ScratchDir() { core::removeTree(narrow(path_.wstring())); }

// Windows keeps no mode bits: what std::filesystem makes of the read-only
// attribute.
unsigned permissionBits(const std::filesystem::path& path) {
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  return ec ? 0 : static_cast<unsigned>(status.permissions()) & 07777;
}

RunResult runProgram(const std::vector<std::string>& argv, const RunOptions& options) {
  Child child(argv, options);
  std::thread writer([&] { child.writeInput(options.input); });
  RunResult result;
  while (child.take(result.out, result.err, std::chrono::milliseconds(1000))) {
  }
  writer.join();
  result.exitCode = child.wait(false);
  return result;
}

RunningProgram::RunningProgram(const std::vector<std::string>& argv, const RunOptions& options)
    : platform_(std::make_unique<Platform>(argv, options)) {
  pid_ = static_cast<int>(::GetProcessId(platform_->process.get()));
  // As on POSIX: input meant to fit the pipe's buffer, written at once.
  platform_->writeInput(options.input);
}

RunningProgram::~RunningProgram() = default;

bool RunningProgram::readSome(int timeoutMs) { return platform_->take(out, err, std::chrono::milliseconds(timeoutMs)); }

void RunningProgram::signal(int) {
  throw std::logic_error("Windows has no signals; a test sending one is for POSIX systems");
}

void RunningProgram::closeOutput() {
  platform_->outClosed = true;
  // What was read but not yet taken goes unread, as on POSIX.
  std::lock_guard<std::mutex> hold(platform_->lock);
  platform_->outBuffer.clear();
}

RunResult RunningProgram::finish(std::chrono::milliseconds timeout) {
  RunResult result;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  bool late = false;
  while (readSome(100)) {
    if (std::chrono::steady_clock::now() > deadline) {
      late = true;
      break;
    }
  }
  result.exitCode = platform_->wait(late);
  PROCESS_MEMORY_COUNTERS memory{};
  if (::GetProcessMemoryInfo(platform_->process.get(), &memory, sizeof memory)) {
    maxResidentKiB_ = static_cast<long>(memory.PeakWorkingSetSize / 1024);
  }
  platform_->input.reset();
  if (platform_->outReader.joinable()) platform_->outReader.join();
  if (platform_->errReader.joinable()) platform_->errReader.join();
  readSome(0);
  result.out = out;
  result.err = err;
  return result;
}

}  // namespace tovrel::testing
