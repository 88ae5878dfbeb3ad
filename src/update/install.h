#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/environment.h"
#include "core/error.h"
#include "core/io.h"
#include "core/platform.h"
#include "update/download.h"
#include "update/fsutil.h"
#include "update/update.h"

// Putting a downloaded release in place of the running program and starting
// it again. Everything that is text or a decision is a plain function here so
// it can be checked on any system; only the calls that exist on Windows alone
// (starting cmd and PowerShell) are built there alone.
namespace tovrel::update {

// The system and processor this program was built for, in the names release
// assets use: "linux", "darwin", "windows"; "amd64", "arm64", "386", ...
std::string_view buildSystemName();
std::string_view buildProcessorName();

// The running program file with symbolic links resolved. The first answer is
// kept for the rest of the run: once the file has been replaced, the system
// no longer knows the old path by its name.
core::Result<std::string> executablePath();

// Whether a Windows path lies in an installer-managed folder: after cleaning
// ("/" made "\", "." and ".." resolved) and lower-casing, it contains
// "\program files\tovrel\" or "\program files (x86)\tovrel\".
bool isMSIInstallPath(std::string_view path);

// Whether this build updates the program at `path` with the Windows
// Installer package (only Windows builds do).
bool takesInstallerRoute(std::string_view path);

// One argument for a Windows command line: "" for an empty one; unchanged
// without blank, tab or double quote; otherwise each double quote escaped
// with a backslash and the whole enclosed in double quotes. Backslashes are
// doubled only where they precede a double quote (an escaped one or the
// closing one), so that the argument arrives unchanged.
std::string quoteWindowsArg(std::string_view arg);

// The arguments after the first, each through quoteWindowsArg and joined by
// single blanks; empty for fewer than two entries.
std::string windowsArgumentText(const std::vector<std::string>& args);

// `text` as it must stand in a line of a batch file for cmd to pass it on
// unchanged: every "%" doubled (cmd expands variables in a script inside
// double quotes too), and "^", "&", "|", "<" and ">" escaped with "^"
// wherever they stand outside double quotes as cmd counts them (each '"'
// toggles; `quoted`: the text starts inside quotes).
std::string batchText(std::string_view text, bool quoted);

// The batch script that, once this process has ended, moves `newBinary` over
// `programPath`, starts it with `argumentText` and deletes itself. It
// switches its console to UTF-8 first: cmd reads a script in the console's
// code page line by line, and the paths and arguments are UTF-8. Every
// inserted text goes through batchText(), so a "%" or "&" in a path or an
// argument arrives as it was.
std::string windowsUpdateScript(std::string_view newBinary, std::string_view programPath,
                                std::string_view argumentText);

// The PowerShell command that installs `msiPath` with elevation and waits.
std::string msiInstallerCommand(std::string_view msiPath);

// The argument vector of a restart: `args` with its first entry replaced by
// `programPath` (an empty list becomes the path alone).
std::vector<std::string> restartArguments(const std::string& programPath, const std::vector<std::string>& args);

// Fails with "cannot replace <path>: <reason>" when this process may not
// replace the program file at `programPath` (no write permission on the file
// or on its directory), so nothing is downloaded in vain.
core::Status checkReplaceable(const std::string& programPath);

// Downloads the release archive of `version` for this build into `dir`,
// checks it against the release's checksums.txt and unpacks the program from
// it as `binaryName` in `dir`. Returns the unpacked program's path.
core::Result<std::string> unpackRelease(Deadline deadline, std::string_view version, const TempDir& dir,
                                        std::string_view binaryName);

// How long a new program has to answer "--version" before it replaces the
// old one.
inline constexpr std::chrono::seconds kNewProgramAnswerTimeout{10};

// Runs the program at `program` with "--version" (no update check of its
// own, kNewProgramAnswerTimeout at most) and requires the first line of its
// answer to end with `version` ("tovrel version v1.2.3"): a damaged release must not replace a working
// program. Fails with "the new program does not run: %w" (the reason: it
// cannot be started, exits with a failure, takes too long) or "the new
// program does not run: it answered %q instead of <version>".
core::Status checkNewProgramRuns(const std::string& program, std::string_view version);

// The archive route for systems that can replace a running program file:
// downloads the release archive of `version` into a new directory beside the
// program (same file system, so the last step is one atomic rename), checks
// it against the release's checksums.txt, unpacks it, makes the program file
// executable, checks that it runs (checkNewProgramRuns) and renames it over
// `programPath`, then checks it once more from there (putting the old
// program back if it does not answer). The directory is removed in every
// case; on failure `programPath` is the old program.
core::Status replaceProgram(Deadline deadline, std::string_view version, const std::string& programPath);

// The archive route of this system: on Windows, the release unpacked and
// checked, then the replacement script started (a ProcessEnd: this process
// only has to end); elsewhere replaceProgram, after which the caller
// restarts (nothing).
core::Result<std::optional<ProcessEnd>> replaceWithRelease(const core::Environment& env, Deadline deadline,
                                                           std::string_view version, const std::string& programPath,
                                                           const std::vector<std::string>& args);

// Downloads, checks and installs `version` in place of the running program.
// Returns nothing when the program file was replaced and the caller
// restarts; a ProcessEnd when the update has already restarted the program
// (the installer route, or the Windows replacement script) and this process
// only has to end.
core::Result<std::optional<ProcessEnd>> applyUpdate(const core::IO& io, const core::Environment& env, Deadline deadline,
                                                    std::string_view version, const std::vector<std::string>& args);

// The installer route: downloads the package for `processor` into a new
// directory in the environment's temporary directory, checks it, installs it and restarts,
// returning how this process ends. Fails with "failed to download MSI: %w",
// a checksum failure or "msi update failed: %w", after removing the
// directory.
core::Result<ProcessEnd> applyMSIUpdate(const core::IO& io, const core::Environment& env, Deadline deadline,
                                        std::string_view version, std::string_view processor,
                                        const std::string& programPath, const std::vector<std::string>& args);

// Runs the Windows Installer on `msiPath` through PowerShell and waits.
// "msi update failed: %w" when PowerShell cannot start or ends non-zero.
core::Status runMSIInstaller(const std::string& msiPath);

// Windows only: writes the replacement script into `tempDir` and starts it
// detached; the script waits for this process to end.
core::Result<ProcessEnd> applyUpdateWindows(const std::string& tempDir, const std::string& programPath,
                                            const std::string& newBinary, const std::vector<std::string>& args);

// Starts the running program again with `args` (first entry replaced by its
// path): in place of this process, or as a waited-for child, after which
// this process ends with status 0. A failure prints "Restart failed:
// <reason>" on standard error, and this process ends with status 1.
[[nodiscard]] ProcessEnd restart(const core::IO& io, const std::vector<std::string>& args);

// Runs the program at `path` with `argv` (path first). On Windows as a
// waited-for child sharing this console (a non-zero exit is an error);
// elsewhere in place of this process, returning only on failure.
core::Status syscallExec(const core::IO& io, const std::string& path, const std::vector<std::string>& argv);

}  // namespace tovrel::update
