// Reading a password from the console with echo off.
#include <atomic>

#include "core/terminal.h"
#include "core/windows_support.h"

namespace tovrel::core {

namespace {

std::atomic<bool> gRestorePending{false};
HANDLE gInput = nullptr;
DWORD gSavedMode = 0;

// Ctrl-C or a closed console while echo is off: the console gets its mode
// back, then the next handler (in the end the system's) ends the process.
BOOL WINAPI restoreOnControl(DWORD) {
  if (gRestorePending.exchange(false)) ::SetConsoleMode(gInput, gSavedMode);
  return FALSE;
}

}  // namespace

Result<std::string> readPasswordFromTerminal(int fd) {
  HANDLE input = ::GetStdHandle(fd == 0 ? STD_INPUT_HANDLE : STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (input == nullptr || input == INVALID_HANDLE_VALUE || !::GetConsoleMode(input, &mode)) {
    return std::unexpected(systemError("", windows::setErrnoFromLastError()));
  }
  gInput = input;
  gSavedMode = mode;
  ::SetConsoleCtrlHandler(restoreOnControl, TRUE);
  gRestorePending = true;
  const DWORD silent = (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT;
  if (!::SetConsoleMode(input, silent)) {
    const int err = windows::setErrnoFromLastError();
    gRestorePending = false;
    ::SetConsoleCtrlHandler(restoreOnControl, FALSE);
    return std::unexpected(systemError("", err));
  }
  std::wstring line;
  Status status;
  for (;;) {
    wchar_t buffer[256];
    DWORD read = 0;
    if (!::ReadConsoleW(input, buffer, static_cast<DWORD>(std::size(buffer)), &read, nullptr)) {
      status = std::unexpected(systemError("", windows::setErrnoFromLastError()));
      break;
    }
    if (read == 0) break;
    line.append(buffer, read);
    if (line.find(L'\n') != std::wstring::npos) break;
  }
  if (gRestorePending.exchange(false)) ::SetConsoleMode(input, mode);
  ::SetConsoleCtrlHandler(restoreOnControl, FALSE);
  if (!status) return std::unexpected(status.error());
  if (auto end = line.find(L'\n'); end != std::wstring::npos) line.resize(end);
  if (!line.empty() && line.back() == L'\r') line.pop_back();
  return windows::toUtf8(line);
}

}  // namespace tovrel::core
