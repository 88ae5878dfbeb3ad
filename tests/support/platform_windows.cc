#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdlib>

#include "support/platform.h"

namespace tovrel::test {

namespace {

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

}  // namespace

// Both the system's block (what children and GetEnvironmentVariableW see)
// and the C runtime's copy (what getenv sees) are changed.
void setEnv(const std::string& name, const std::string& value) {
  ::SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str());
  ::_putenv_s(name.c_str(), value.c_str());
}

void unsetEnv(const std::string& name) {
  ::SetEnvironmentVariableW(wide(name).c_str(), nullptr);
  ::_putenv_s(name.c_str(), "");
}

bool isOpenDescriptor(int fd) { return ::_get_osfhandle(fd) != -1; }

bool makePipe(int fds[2]) { return ::_pipe(fds, 65536, _O_BINARY | _O_NOINHERIT) == 0; }

}  // namespace tovrel::test
