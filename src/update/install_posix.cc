// The last steps of an update on systems that can replace a running
// program's file: the archive route, and the restart in place of this
// process.
#include <cerrno>
#include <cstdio>

#include "core/file.h"
#include "core/format.h"
#include "core/process.h"
#include "update/install.h"

namespace tovrel::update {

core::Status runMSIInstaller(const std::string& /*msiPath*/) {
  return core::failWrap("msi update failed: %w", core::Error("the Windows Installer is only available on Windows"));
}

namespace {

core::Error cannotReplace(const std::string& programPath, int errnum) {
  return core::Error(core::format("cannot replace %s: %s", programPath, core::errnoText(errnum)));
}

}  // namespace

core::Status replaceProgram(Deadline deadline, std::string_view version, const std::string& programPath) {
  TOVREL_TRY(checkReplaceable(programPath));
  std::string directory = core::parentDir(programPath);
  auto made = TempDir::create(directory, ".tovrel-update-");
  if (!made) {
    return core::failWrap("cannot create a temporary directory beside %s: %w", programPath, made.error());
  }
  TempDir dir = std::move(*made);
  TOVREL_TRY_ASSIGN(std::string binary, unpackRelease(deadline, version, dir, "tovrel"));
  if (!core::setPermissions(binary, 0755)) return std::unexpected(core::pathError("chmod", binary, errno));
  TOVREL_TRY(checkNewProgramRuns(binary, version));
  // The old program stays at hand until the new one has answered from its
  // place, so a replacement that does not work there can be undone.
  // A hard link costs nothing; where the system refuses one (a program file
  // owned by someone else, with protected hard links), a copy does.
  const std::string previous = dir.file("previous");
  if (!core::linkFile(programPath, previous)) {
    auto old = core::readFile(programPath);
    if (!old) return core::failWrap("cannot keep the current program for going back: %w", old.error());
    TOVREL_TRY(core::writeFileAtomic(previous, *old, 0755));
  }
  if (!core::renameFile(binary, programPath)) return std::unexpected(cannotReplace(programPath, errno));
  if (auto answered = checkNewProgramRuns(programPath, version); !answered) {
    (void)core::renameFile(previous, programPath);
    return answered;
  }
  return {};
}

core::Result<std::optional<ProcessEnd>> replaceWithRelease(const core::Environment& /*env*/, Deadline deadline,
                                                           std::string_view version, const std::string& programPath,
                                                           const std::vector<std::string>& /*args*/) {
  TOVREL_TRY(replaceProgram(deadline, version, programPath));
  return std::nullopt;
}

}  // namespace tovrel::update
