// The last steps of an update that exist on Windows alone: starting
// PowerShell for the installer, the replacement script through cmd, and the
// restart as a waited-for child in the same console.
#ifdef _WIN32

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "core/format.h"
#include "update/extract.h"
#include "update/fsutil.h"
#include "update/install.h"

namespace tovrel::update {

namespace {

core::Error lastWindowsError(std::string_view what) {
  return core::Error(core::format("%s: windows error %d", what, static_cast<long long>(::GetLastError())));
}

std::string commandLine(const std::string& program, const std::vector<std::string>& args) {
  std::string line = quoteWindowsArg(program);
  for (const std::string& a : args) {
    line += ' ';
    line += quoteWindowsArg(a);
  }
  return line;
}

// Whether startProcess waits for the program (sharing this console) or
// lets it run on alone.
enum class Launch { WaitForExit, Detached };

// Starts `program` with `args`; with Launch::WaitForExit waits for it and
// returns its exit status, otherwise 0.
core::Result<unsigned long> startProcess(const std::string& program, const std::vector<std::string>& args,
                                         Launch launch) {
  const bool detached = launch == Launch::Detached;
  std::string line = commandLine(program, args);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  DWORD flags = detached ? (DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP) : 0;
  if (!::CreateProcessA(nullptr, line.data(), nullptr, nullptr, detached ? FALSE : TRUE, flags, nullptr, nullptr,
                        &startup, &process)) {
    return std::unexpected(lastWindowsError("exec: " + program));
  }
  DWORD status = 0;
  if (!detached) {
    ::WaitForSingleObject(process.hProcess, INFINITE);
    ::GetExitCodeProcess(process.hProcess, &status);
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return status;
}

}  // namespace

core::Result<std::string> executablePath() {
  static std::optional<std::string> cached;
  if (cached) return *cached;
  std::string buffer(32768, '\0');
  DWORD n = ::GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  if (n == 0) return std::unexpected(lastWindowsError("GetModuleFileName"));
  buffer.resize(n);
  std::error_code ec;
  auto resolved = std::filesystem::canonical(buffer, ec);
  if (ec) return core::fail(core::format("%s: %s", buffer, ec.message()));
  cached = resolved.string();
  return *cached;
}

core::Status runMSIInstaller(const std::string& msiPath) {
  auto status = startProcess("powershell", {"-NoProfile", "-NonInteractive", "-Command", msiInstallerCommand(msiPath)},
                             Launch::WaitForExit);
  if (!status) return core::failWrap("msi update failed: %w", status.error());
  if (*status != 0) {
    return core::failWrap("msi update failed: %w", core::Error(core::format("exit status %d", *status)));
  }
  return {};
}

core::Result<ProcessEnd> applyUpdateWindows(const std::string& tempDir, const std::string& programPath,
                                            const std::string& newBinary, const std::vector<std::string>& args) {
  auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::string script = tempDir + "\\" + core::format("tovrel-update-%d.bat", nanos);
  {
    std::ofstream out(script, std::ios::binary | std::ios::trunc);
    out << windowsUpdateScript(newBinary, programPath, windowsArgumentText(args));
    out.close();
    if (!out) return core::fail(core::format("write %s: cannot write the update script", script));
  }
  TOVREL_TRY(startProcess("cmd", {"/C", "start", "", script}, Launch::Detached));
  return ProcessEnd{.exitStatus = 0};
}

core::Result<std::optional<ProcessEnd>> applyUpdate(const core::IO& io, const core::Environment& env, Deadline deadline,
                                                    std::string_view version, const std::vector<std::string>& args) {
  TOVREL_TRY_ASSIGN(std::string programPath, executablePath());
  if (takesInstallerRoute(programPath)) {
    TOVREL_TRY_ASSIGN(ProcessEnd ended,
                      applyMSIUpdate(io, env, deadline, version, buildProcessorName(), programPath, args));
    return ended;
  }
  const std::string tempDir = env.tempDirectory();
  TOVREL_TRY_ASSIGN(TempDir dir, TempDir::create(tempDir, "tovrel-update-"));
  TOVREL_TRY_ASSIGN(std::string binary, unpackRelease(deadline, version, dir, "tovrel.exe"));
  // The script still needs the unpacked file after this process has ended.
  TOVREL_TRY_ASSIGN(ProcessEnd ended, applyUpdateWindows(tempDir, programPath, binary, args));
  return ended;
}

core::Status syscallExec(const core::IO&, const std::string& path, const std::vector<std::string>& argv) {
  std::vector<std::string> rest(argv.size() > 1 ? argv.begin() + 1 : argv.end(), argv.end());
  TOVREL_TRY_ASSIGN(unsigned long status, startProcess(path, rest, Launch::WaitForExit));
  if (status != 0) return core::fail(core::format("exit status %d", status));
  return {};
}

}  // namespace tovrel::update

#endif  // _WIN32
