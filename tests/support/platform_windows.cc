/*
 * Converts text between UTF-8 and UTF-16 and changes the process's environment, in particular the
 * variables that name the temporary directory. The values TMP and TEMP had are captured once,
 * before setTempDir() first overwrites them, and resetTempDir() restores from that copy. Ownership
 * changes, file-size limits and interruption signals have no form here, so those functions answer
 * false or empty.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdlib>
#include <optional>
#include <utility>

#include "support/platform.h"
#include "support/windows_text.h"

namespace tovrel::test {

std::wstring wide(const std::string& text) {
  // The conversion call fails for a length of zero, so empty text is answered here.
  if (text.empty()) return {};
  // With no buffer the call just measures. Given an explicit length it counts no terminator, so
  // "é", two UTF-8 bytes, gives a size of 1.
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::string narrow(const std::wstring& text) {
  if (text.empty()) return {};
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

// Both the system's block (what children and GetEnvironmentVariableW see)
// and the C runtime's copy (what getenv sees) are changed.
void setEnv(const std::string& name, const std::string& value) {
  ::SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str());
  ::_putenv_s(name.c_str(), value.c_str());
}

// A null value removes the name from the system's block, an empty one from the C runtime's copy.
void unsetEnv(const std::string& name) {
  ::SetEnvironmentVariableW(wide(name).c_str(), nullptr);
  ::_putenv_s(name.c_str(), "");
}

namespace {

// TMP and TEMP as the test process started with.
const std::pair<std::optional<std::string>, std::optional<std::string>>& startingTempDirs() {
  // Runs at the first call alone; later calls return the same pair whatever TMP and TEMP have
  // become.
  static const auto saved = [] {
    auto get = [](const char* name) -> std::optional<std::string> {
      const char* value = std::getenv(name);
      return value ? std::optional<std::string>(value) : std::nullopt;
    };
    return std::make_pair(get("TMP"), get("TEMP"));
  }();
  return saved;
}

}  // namespace

void setTempDir(const std::string& path) {
  // Called for its effect: the starting values must be captured before the lines below replace
  // them.
  startingTempDirs();
  setEnv("TMPDIR", path);
  setEnv("TMP", path);
  setEnv("TEMP", path);
}

void resetTempDir() {
  const auto& [tmp, temp] = startingTempDirs();
  unsetEnv("TMPDIR");
  if (tmp) {
    setEnv("TMP", *tmp);
  } else {
    unsetEnv("TMP");
  }
  if (temp) {
    setEnv("TEMP", *temp);
  } else {
    unsetEnv("TEMP");
  }
}

bool isSuperuser() { return false; }

bool giveToNobody(const std::string&) { return false; }

bool giveToSuperuser(const std::string&) { return false; }

bool FileSizeLimit::available() { return false; }

FileSizeLimit::FileSizeLimit(long long) {}

FileSizeLimit::~FileSizeLimit() = default;

std::vector<std::pair<int, std::string>> interruptionSignals() { return {}; }

bool isOpenDescriptor(int fd) { return ::_get_osfhandle(fd) != -1; }

// Binary mode keeps the runtime from translating line ends, and children do not inherit either
// end.
bool makePipe(int fds[2]) { return ::_pipe(fds, 65536, _O_BINARY | _O_NOINHERIT) == 0; }

}  // namespace tovrel::test
