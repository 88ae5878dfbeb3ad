// The system's facilities on Windows.
// windows.h comes before the headers that build on it.
// clang-format off
#include "core/windows_support.h"
#include <bcrypt.h>
#include <shellapi.h>
#include <tlhelp32.h>
// clang-format on
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <optional>

#include "core/file.h"
#include "core/system.h"
#include "core/text.h"

namespace tovrel::core {

using windows::toUtf8;

std::vector<std::string> processArguments(int argc, char** argv) {
  // The narrow argv is in the ANSI code page (UTF-8 only with the manifest
  // on recent systems); the wide command line is always exact.
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) args.push_back(toUtf8(wide[i]));
  ::LocalFree(wide);
  return args;
}

void prepareProcess() {
  // The C runtime's text mode would put "\r" before every "\n" written.
  for (int fd : {0, 1, 2}) ::_setmode(fd, _O_BINARY);
}

Result<std::string> executablePath() {
  static std::optional<std::string> cached;
  if (cached) return *cached;
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::unexpected(systemError("find the running program", windows::setErrnoFromLastError()));
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  std::string path = toUtf8(buffer);
  // Links resolved, as elsewhere; the module's own name when that fails.
  if (std::string resolved = resolvedPath(path); !resolved.empty()) path = resolved;
  cached = path;
  return path;
}

std::tm localTime(std::time_t time, long& utcOffsetSeconds) {
  std::tm local{};
  ::localtime_s(&local, &time);
  // The local calendar time read as if it were UTC, less the moment itself.
  std::tm copy = local;
  utcOffsetSeconds = static_cast<long>(::_mkgmtime(&copy) - time);
  return local;
}

bool randomBytes(unsigned char* out, std::size_t size) {
  return BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, out, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

namespace {

// The image file name of this process's parent, empty when unknown.
std::string parentImageName() {
  const DWORD self = ::GetCurrentProcessId();
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return {};
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  DWORD parent = 0;
  bool found = false;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == self) {
      parent = entry.th32ParentProcessID;
      found = true;
      break;
    }
  }
  ::CloseHandle(snapshot);
  if (!found) return {};
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, parent);
  if (process == nullptr) return {};
  wchar_t name[MAX_PATH * 2];
  DWORD size = static_cast<DWORD>(std::size(name));
  const bool got = ::QueryFullProcessImageNameW(process, 0, name, &size) != 0;
  ::CloseHandle(process);
  return got ? toUtf8(std::wstring_view(name, size)) : std::string();
}

}  // namespace

bool startedFromFileManager() {
  const std::string parent = parentImageName();
  std::string base =
      parent.substr(parent.find_last_of("\\/") == std::string::npos ? 0 : parent.find_last_of("\\/") + 1);
  return toLower(base) == "explorer.exe";
}

std::string networkErrorText(long code) {
  // The errors a connection meets, in the words POSIX systems use for them,
  // so a message reads the same on every system.
  switch (code) {
    case WSAECONNREFUSED:
      return "Connection refused";
    case WSAECONNRESET:
      return "Connection reset by peer";
    case WSAECONNABORTED:
      return "Software caused connection abort";
    case WSAETIMEDOUT:
      return "Connection timed out";
    case WSAENETUNREACH:
      return "Network is unreachable";
    case WSAEHOSTUNREACH:
      return "No route to host";
    case WSAENETDOWN:
      return "Network is down";
    case WSAEADDRNOTAVAIL:
      return "Cannot assign requested address";
    case WSAEADDRINUSE:
      return "Address already in use";
    case WSAEACCES:
      return "Permission denied";
    default:
      break;
  }
  wchar_t* text = nullptr;
  const DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = length > 0 ? windows::toUtf8(std::wstring_view(text, length)) : std::string();
  if (text != nullptr) ::LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.')) {
    out.pop_back();
  }
  return out.empty() ? "error " + std::to_string(code) : out;
}

}  // namespace tovrel::core
