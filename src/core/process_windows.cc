// Child processes on Windows: CreateProcessW with a command line quoted for
// the C runtime's parser, exactly the three standard handles inherited, pipes
// read on threads of their own.
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <thread>

#include "core/duration.h"
#include "core/environment.h"
#include "core/file.h"
#include "core/format.h"
#include "core/process.h"
#include "core/text.h"
#include "core/windows_support.h"

namespace tovrel::core {

using windows::toUtf8;
using windows::toWide;

namespace {

// A child's complaints are a few lines; this much is kept of a runaway one.
constexpr std::size_t kMaxComplaint = 64 * 1024;

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    reset();
    h_ = std::exchange(other.h_, nullptr);
    return *this;
  }
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  void reset() {
    if (h_ != nullptr) ::CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

bool hasDirectory(const std::string& program) { return program.find_first_of("/\\") != std::string::npos; }

// The program file: a name with a directory as it stands, else the first
// <name>.exe or <name>.com in a PATH folder. The current folder is not
// searched (a git.exe planted in a project must not run), and a batch file
// never is (cmd would read its arguments anew).
std::optional<std::string> findProgram(const std::string& program) {
  if (hasDirectory(program)) return program;
  const std::string lower = toLower(program);
  std::vector<std::string> names;
  if (lower.ends_with(".exe") || lower.ends_with(".com")) {
    names = {program};
  } else {
    names = {program + ".exe", program + ".com"};
  }
  const std::string path = Environment().get("PATH");
  for (const std::string& dir : split(path, ';')) {
    std::string folder = trim(dir);
    if (folder.size() >= 2 && folder.front() == '"' && folder.back() == '"')
      folder = folder.substr(1, folder.size() - 2);
    if (folder.empty()) continue;
    for (const std::string& name : names) {
      std::string candidate = joinPath(folder, name);
      if (auto info = fileInfo(candidate, Links::Follow); info && info->kind == FileKind::File) return candidate;
    }
  }
  return std::nullopt;
}

std::wstring commandLine(const std::string& program, const std::vector<std::string>& args) {
  std::string line = quoteWindowsArg(program);
  for (const std::string& a : args) {
    line += ' ';
    line += quoteWindowsArg(a);
  }
  return toWide(line);
}

// Our environment with `set` put in, as a block of UTF-16 "name=value"
// strings. Names are compared without regard to case, as Windows does.
std::wstring environmentBlock(const std::vector<std::pair<std::string, std::string>>& set) {
  std::wstring block;
  LPWCH current = ::GetEnvironmentStringsW();
  for (LPWCH e = current; e != nullptr && *e != L'\0'; e += std::wcslen(e) + 1) {
    std::wstring_view entry = e;
    const std::string name = toLower(toUtf8(entry.substr(0, entry.find(L'=', 1))));
    const bool replaced =
        std::any_of(set.begin(), set.end(), [&](const auto& kv) { return toLower(kv.first) == name; });
    if (replaced) continue;
    block.append(entry);
    block.push_back(L'\0');
  }
  if (current != nullptr) ::FreeEnvironmentStringsW(current);
  for (const auto& [name, value] : set) {
    block += toWide(name + "=" + value);
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

// An inheritable copy of `h`, for the child's standard stream.
Handle inheritable(HANDLE h) {
  HANDLE copy = nullptr;
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return Handle();
  if (!::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return Handle();
  }
  return Handle(copy);
}

Handle openNull(DWORD access) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return Handle(::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
}

// A pipe whose write end the child inherits; the read end stays ours.
bool makePipe(Handle& readEnd, Handle& writeEnd) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE r = nullptr;
  HANDLE w = nullptr;
  if (!::CreatePipe(&r, &w, &sa, 0)) return false;
  ::SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0);
  readEnd = Handle(r);
  writeEnd = Handle(w);
  return true;
}

void readAllFrom(HANDLE pipe, std::string& into, std::size_t limit) {
  char buffer[8192];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) || n == 0) return;
    if (into.size() < limit) into.append(buffer, std::min<std::size_t>(n, limit - into.size()));
  }
}

struct Started {
  Handle process;
};

// The error number of a failed CreateProcessW, taken from GetLastError():
// a working folder that does not exist is ERROR_DIRECTORY ("the directory
// name is invalid") there, and is told as missing, as on POSIX.
int startErrno(const std::string& dir) {
  const int number = windows::setErrnoFromLastError();
  if (number == ENOTDIR && !dir.empty() && !fileInfo(dir, Links::Follow)) return errno = ENOENT;
  return number;
}

// Starts `path` with the command line and exactly the three handles given
// inherited. The error number on failure.
Result<Started> start(const std::string& name, const std::string& path, const std::vector<std::string>& args,
                      const std::string& dir, HANDLE in, HANDLE out, HANDLE err, const std::wstring* environment) {
  STARTUPINFOEXW info{};
  info.StartupInfo.cb = sizeof info;
  info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  info.StartupInfo.hStdInput = in;
  info.StartupInfo.hStdOutput = out;
  info.StartupInfo.hStdError = err;
  std::vector<HANDLE> inherited;
  for (HANDLE h : {in, out, err}) {
    if (h != nullptr && std::find(inherited.begin(), inherited.end(), h) == inherited.end()) inherited.push_back(h);
  }
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> attributes(size);
  info.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
  if (!::InitializeProcThreadAttributeList(info.lpAttributeList, 1, 0, &size) ||
      !::UpdateProcThreadAttribute(info.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                   inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
    return fail(systemError("start " + name, windows::setErrnoFromLastError()));
  }
  std::wstring line = commandLine(path, args);
  const std::wstring application = toWide(path);
  const std::wstring where = toWide(dir);
  PROCESS_INFORMATION process{};
  const BOOL ok = ::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE,
                                   EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT,
                                   environment != nullptr ? const_cast<wchar_t*>(environment->data()) : nullptr,
                                   dir.empty() ? nullptr : where.c_str(), &info.StartupInfo, &process);
  const int failure = ok ? 0 : startErrno(dir);
  ::DeleteProcThreadAttributeList(info.lpAttributeList);
  if (!ok) return fail(systemError("start " + name, failure));
  ::CloseHandle(process.hThread);
  return Started{Handle(process.hProcess)};
}

Status exitStatus(HANDLE process, const std::string& name) {
  DWORD code = 0;
  if (!::GetExitCodeProcess(process, &code))
    return fail(systemError("wait for " + name, windows::setErrnoFromLastError()));
  if (code == 0) return {};
  return fail(format("exit status %d", static_cast<long long>(code)));
}

}  // namespace

Result<std::string> runChild(const ChildProcess& child) {
  const std::string name = baseName(child.program);
  auto path = findProgram(child.program);
  if (!path) return fail(systemError("start " + name, ENOENT));

  Handle in = openNull(GENERIC_READ);
  Handle out;
  Handle err;
  Handle outRead;
  Handle errRead;
  switch (child.output) {
    case ChildOutput::Discard:
      out = openNull(GENERIC_WRITE);
      break;
    case ChildOutput::Capture:
      if (!makePipe(outRead, out) || !makePipe(errRead, err)) {
        return fail(systemError("start " + name, windows::setErrnoFromLastError()));
      }
      break;
    case ChildOutput::Inherit:
      std::cout.flush();
      std::cerr.flush();
      std::fflush(stdout);
      std::fflush(stderr);
      out = inheritable(::GetStdHandle(STD_OUTPUT_HANDLE));
      err = inheritable(::GetStdHandle(STD_ERROR_HANDLE));
      break;
  }
  HANDLE errHandle = child.output == ChildOutput::Discard ? out.get() : err.get();
  std::wstring environment;
  if (!child.setEnvironment.empty()) environment = environmentBlock(child.setEnvironment);
  const auto started = std::chrono::steady_clock::now();
  TOVREL_TRY_ASSIGN(Started running, start(name, *path, child.args, child.dir, in.get(), out.get(), errHandle,
                                           child.setEnvironment.empty() ? nullptr : &environment));
  // Our copies of the child's ends go, so the pipes end with the child.
  in.reset();
  out.reset();
  err.reset();

  std::string output;
  std::string said;
  if (child.output == ChildOutput::Capture) {
    std::thread complaints([&] { readAllFrom(errRead.get(), said, kMaxComplaint); });
    std::thread answer([&] { readAllFrom(outRead.get(), output, std::string::npos); });
    DWORD wait = INFINITE;
    if (child.timeout) {
      auto left =
          std::chrono::ceil<std::chrono::milliseconds>(started + *child.timeout - std::chrono::steady_clock::now());
      wait = static_cast<DWORD>(std::max<long long>(left.count(), 0));
    }
    const bool ended = ::WaitForSingleObject(running.process.get(), wait) == WAIT_OBJECT_0;
    if (!ended) ::TerminateProcess(running.process.get(), 1);
    ::WaitForSingleObject(running.process.get(), INFINITE);
    // A grandchild may still hold a pipe open: no more waiting for it.
    ::CancelSynchronousIo(::pthread_gethandle(answer.native_handle()));
    ::CancelSynchronousIo(::pthread_gethandle(complaints.native_handle()));
    answer.join();
    complaints.join();
    if (!ended) return fail(format("timed out after %s", formatDuration(*child.timeout)));
  } else {
    ::WaitForSingleObject(running.process.get(), INFINITE);
  }

  if (auto ended = exitStatus(running.process.get(), name); !ended) {
    if (said.empty()) return std::unexpected(ended.error());
    return fail(Error::withPayload(ended.error().text(), detail::Complaint{std::move(said)}));
  }
  return output;
}

Status startDetached(const ChildProcess& child) {
  const std::string name = baseName(child.program);
  auto path = findProgram(child.program);
  if (!path) return fail(systemError("start " + name, ENOENT));
  std::wstring line = commandLine(*path, child.args);
  const std::wstring application = toWide(*path);
  const std::wstring where = toWide(child.dir);
  STARTUPINFOW info{};
  info.cb = sizeof info;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, FALSE,
                        DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, nullptr,
                        child.dir.empty() ? nullptr : where.c_str(), &info, &process)) {
    return fail(systemError("start " + name, startErrno(child.dir)));
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return {};
}

Status replaceProcess(const std::string& path, const std::vector<std::string>& argv) {
  // Windows cannot put another program in this process's place: it runs as
  // a child sharing the console, and this process waits for it.
  const std::string name = baseName(path);
  Handle in = inheritable(::GetStdHandle(STD_INPUT_HANDLE));
  Handle out = inheritable(::GetStdHandle(STD_OUTPUT_HANDLE));
  Handle err = inheritable(::GetStdHandle(STD_ERROR_HANDLE));
  std::vector<std::string> args(argv.size() > 1 ? argv.begin() + 1 : argv.end(), argv.end());
  auto started = start(name, path, args, "", in.get(), out.get(), err.get(), nullptr);
  if (!started) return std::unexpected(pathError("exec", path, errno));
  ::WaitForSingleObject(started->process.get(), INFINITE);
  return exitStatus(started->process.get(), name);
}

}  // namespace tovrel::core
