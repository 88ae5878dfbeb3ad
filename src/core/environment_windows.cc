#include "core/environment.h"
#include "core/windows_support.h"

namespace tovrel::core {

// The system's own block in UTF-16 (the C runtime's copy is in the ANSI
// code page: a home folder named "Jürgen" would not survive it).
Environment::Environment()
    : lookup_([](const std::string& name) -> std::optional<std::string> {
        const std::wstring wide = windows::toWide(name);
        ::SetLastError(ERROR_SUCCESS);
        DWORD size = ::GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
        if (size == 0) {
          if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
          return std::string();
        }
        std::wstring value(size, L'\0');
        DWORD n = ::GetEnvironmentVariableW(wide.c_str(), value.data(), size);
        value.resize(n < size ? n : 0);
        return windows::toUtf8(value);
      }) {}

}  // namespace tovrel::core
