// Starts a Windows program with variables set, for the tests under Wine:
// Wine gives the first Windows program its own USERPROFILE, TEMP and APPDATA
// whatever the caller set, but a Windows program's children get what it
// gives them.
//
//   tovrel-test-launch NAME=VALUE... -- PROGRAM ARG...
//
// The program shares this one's standard streams; its exit status is this
// one's (125 when it cannot be started).
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
  int i = 1;
  for (; i < argc && std::wstring(argv[i]) != L"--"; ++i) {
    std::wstring setting = argv[i];
    const auto eq = setting.find(L'=');
    if (eq == std::wstring::npos) return 125;
    ::SetEnvironmentVariableW(setting.substr(0, eq).c_str(), setting.substr(eq + 1).c_str());
  }
  if (i + 1 >= argc) return 125;
  // The rest of our own command line as it stands, so the program gets its
  // arguments exactly as they were given.
  std::wstring line = ::GetCommandLineW();
  std::wstring marker = L" -- ";
  const auto at = line.find(marker);
  if (at == std::wstring::npos) return 125;
  std::wstring rest = line.substr(at + marker.size());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, rest.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    return 125;
  }
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 125;
  ::GetExitCodeProcess(process.hProcess, &code);
  return static_cast<int>(code);
}
