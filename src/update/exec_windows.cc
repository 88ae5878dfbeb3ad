// The last steps of an update that exist on Windows alone: PowerShell for
// the installer, the replacement script through cmd once this process has
// ended, and the restart as a waited-for child in the same console.
#include <chrono>
#include <cstdlib>

#include "core/file.h"
#include "core/format.h"
#include "core/process.h"
#include "update/extract.h"
#include "update/fsutil.h"
#include "update/install.h"

namespace tovrel::update {

core::Status runMSIInstaller(const std::string& msiPath) {
  core::ChildProcess powershell;
  powershell.program = "powershell";
  powershell.args = {"-NoProfile", "-NonInteractive", "-Command", msiInstallerCommand(msiPath)};
  powershell.output = core::ChildOutput::Inherit;
  if (auto ran = core::runChild(powershell); !ran) return core::failWrap("msi update failed: %w", ran.error());
  return {};
}

core::Result<ProcessEnd> applyUpdateWindows(const std::string& tempDir, const std::string& programPath,
                                            const std::string& newBinary, const std::vector<std::string>& args) {
  auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::string script = core::joinPath(tempDir, core::format("tovrel-update-%d.bat", nanos));
  TOVREL_TRY(
      core::writeFileAtomic(script, windowsUpdateScript(newBinary, programPath, windowsArgumentText(args)), 0600));
  core::ChildProcess cmd;
  cmd.program = "cmd";
  cmd.args = {"/C", "start", "", script};
  TOVREL_TRY(core::startDetached(cmd));
  return ProcessEnd{.exitStatus = 0};
}

core::Result<std::optional<ProcessEnd>> replaceWithRelease(const core::Environment& env, Deadline deadline,
                                                           std::string_view version, const std::string& programPath,
                                                           const std::vector<std::string>& args) {
  TOVREL_TRY(checkReplaceable(programPath));
  const std::string tempDir = env.tempDirectory();
  TOVREL_TRY_ASSIGN(TempDir dir, TempDir::create(tempDir, "tovrel-update-"));
  TOVREL_TRY_ASSIGN(std::string binary, unpackRelease(deadline, version, dir, "tovrel.exe"));
  // The old program stays until the new one has answered.
  TOVREL_TRY(checkNewProgramRuns(binary, version));
  // The script still needs the unpacked file after this process has ended.
  TOVREL_TRY_ASSIGN(ProcessEnd ended, applyUpdateWindows(tempDir, programPath, binary, args));
  dir.keep();
  return ended;
}

}  // namespace tovrel::update
