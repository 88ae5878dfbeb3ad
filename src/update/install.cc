/*
 * Installs a release over the running program and starts it again. applyUpdate() finds the
 * program's path and picks a route: an installer-managed path on Windows goes to applyMSIUpdate(),
 * which restarts by itself, and other paths go to replaceWithRelease(). Downloads made here land
 * in a TempDir and are checked against checksums.txt before they are unpacked or installed. The
 * text functions build the batch and PowerShell commands, where each inserted path or argument has
 * to be escaped for the interpreter that reads it.
 */
#include "update/install.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "core/file.h"
#include "core/format.h"
#include "core/process.h"
#include "core/system.h"
#include "core/text.h"
#include "update/extract.h"
#include "update/fsutil.h"

namespace tovrel::update {

std::string_view buildSystemName() { return core::kSystemName; }

std::string_view buildProcessorName() { return core::kProcessorName; }

core::Result<std::string> executablePath() { return core::executablePath(); }

namespace {

// Lexical cleaning of a Windows path: separators made "\", repeated ones
// collapsed, "." dropped and ".." resolved against the preceding element.
std::string cleanWindowsPath(std::string_view path) {
  std::string s(path);
  for (char& c : s) {
    if (c == '/') c = '\\';
  }
  std::string volume;
  // The drive is set aside so that ".." cannot remove it: "C:/a/../../b" becomes "C:\b".
  if (s.size() >= 2 && s[1] == ':') {
    volume = s.substr(0, 2);
    s.erase(0, 2);
  }
  bool rooted = !s.empty() && s.front() == '\\';
  std::vector<std::string> kept;
  for (const std::string& element : core::split(s, '\\')) {
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!rooted) {
        // A relative path keeps a leading ".." because the folder it climbs out of is not known
        // here; in a rooted path it has nowhere to go and is dropped.
        kept.push_back(element);
      }
      continue;
    }
    kept.push_back(element);
  }
  std::string cleaned = volume + (rooted ? "\\" : "") + core::join(kept, "\\");
  return cleaned.empty() ? "." : cleaned;
}

}  // namespace

bool isMSIInstallPath(std::string_view path) {
  std::string p = core::toLower(cleanWindowsPath(path));
  // The closing separator makes "tovrel" a whole folder name, so "C:\Program
  // Files\Tovrel-old\tovrel.exe" does not match.
  return core::contains(p, "\\program files\\tovrel\\") || core::contains(p, "\\program files (x86)\\tovrel\\");
}

bool takesInstallerRoute(std::string_view path) { return core::kIsWindows && isMSIInstallPath(path); }

std::string quoteWindowsArg(std::string_view arg) { return core::quoteWindowsArg(arg); }

std::string windowsArgumentText(const std::vector<std::string>& args) {
  if (args.size() < 2) return "";
  std::vector<std::string> quoted;
  for (std::size_t i = 1; i < args.size(); ++i) quoted.push_back(quoteWindowsArg(args[i]));
  return core::join(quoted, " ");
}

std::string batchText(std::string_view text, bool quoted) {
  std::string out;
  for (char c : text) {
    // Starting unquoted, `50% & "a&b"` becomes `50%% ^& "a&b"`: the second "&" is left alone
    // because the quote before it switched the state.
    if (c == '%') {
      out += "%%";
      continue;
    }
    if (c == '"') quoted = !quoted;
    if (!quoted && std::string_view("^&|<>").find(c) != std::string_view::npos) out += '^';
    out += c;
  }
  return out;
}

std::string windowsUpdateScript(std::string_view newBinary, std::string_view programPath,
                                std::string_view argumentText) {
  // Both paths stand between double quotes in the script, hence the true; the argument text stands
  // bare and so starts unquoted.
  const std::string from = batchText(newBinary, true);
  const std::string to = batchText(programPath, true);
  // `start` takes a first quoted argument as the window title, so the empty one keeps the path
  // from being taken for it. format() turns "%%~f0" into "%~f0", the script's own full path; that
  // deletion comes last because cmd reads the script as it runs.
  return core::format(
      "@echo off\nchcp 65001 >nul\ntimeout /t 1 /nobreak >nul\nmove /y \"%s\" \"%s\" >nul\nstart \"\" \"%s\" %s\ndel "
      "\"%%~f0\"\n",
      from, to, to, batchText(argumentText, false));
}

std::string msiInstallerCommand(std::string_view msiPath) {
  std::string escaped;
  for (char c : msiPath) {
    // In a single-quoted PowerShell string two quotes stand for one, so "C:\o'neil" is written
    // "C:\o''neil"; a "$" in the path is not expanded there.
    if (c == '\'') escaped += '\'';
    escaped += c;
  }
  return core::format(
      "$msi='%s'; Start-Process msiexec.exe -Verb RunAs -Wait -ArgumentList @('/i', $msi, '/passive', '/norestart')",
      escaped);
}

std::vector<std::string> restartArguments(const std::string& programPath, const std::vector<std::string>& args) {
  std::vector<std::string> argv = args;
  if (argv.empty()) {
    argv.push_back(programPath);
  } else {
    argv.front() = programPath;
  }
  return argv;
}

core::Result<std::string> unpackRelease(Deadline deadline, std::string_view version, const TempDir& dir,
                                        std::string_view binaryName) {
  std::string system(buildSystemName());
  std::string asset = archiveFilename(version, system, buildProcessorName());
  std::string archivePath = dir.file("release-archive");
  // The digest is checked before the archive is unpacked, and that order has to stay. `asset` must
  // equal the name downloadRelease() builds for itself, since it is the key in checksums.txt. The
  // local file name carries no meaning, because extractBinary() picks the reader by `system`.
  TOVREL_TRY(downloadRelease(deadline, version, system, buildProcessorName(), archivePath));
  TOVREL_TRY(verifyReleaseFile(deadline, version, archivePath, asset, dir.path()));
  std::string binary = dir.file(binaryName);
  TOVREL_TRY(extractBinary(archivePath, system, binary));
  return binary;
}

core::Status checkNewProgramRuns(const std::string& program, std::string_view version) {
  core::ChildProcess child;
  child.program = program;
  child.args = {"--version"};
  child.output = core::ChildOutput::Capture;
  child.setEnvironment = {{"TOVREL_SKIP_UPDATE", "1"}};
  child.timeout = kNewProgramAnswerTimeout;
  auto answer = core::runChild(child);
  if (!answer) return core::failWrap("the new program does not run: %w", answer.error());
  const std::string firstLine = core::trim(core::split(core::trim(*answer), '\n').front());
  // The blank in front makes the version a whole word: "1.2.3" is not satisfied by "tovrel version
  // 11.2.3".
  if (!firstLine.ends_with(" " + std::string(version))) {
    return core::fail(
        core::format("the new program does not run: it answered %q instead of %s", firstLine.substr(0, 200), version));
  }
  return {};
}

core::Status checkReplaceable(const std::string& programPath) {
  // A rename needs write and search permission on the directory; the file's
  // own write bit is asked for too, so that a program deliberately made
  // read-only is not swapped behind its owner's back.
  // The effective user is the one that will do the rename.
  for (const std::string& path : {core::parentDir(programPath), programPath}) {
    // The directory is asked about first, so its reason is the one reported when both refuse.
    // errno has to be read before another call can change it.
    if (!core::mayWrite(path)) {
      return core::fail(core::format("cannot replace %s: %s", programPath, core::errnoText(errno)));
    }
  }
  return {};
}

core::Status syscallExec(const core::IO& io, const std::string& path, const std::vector<std::string>& argv) {
  // Whatever this process has buffered must be out before its image goes.
  if (io.out != nullptr) io.out->flush();
  if (io.err != nullptr) io.err->flush();
  std::fflush(nullptr);
  return core::replaceProcess(path, argv);
}

core::Result<std::optional<ProcessEnd>> applyUpdate(const core::IO& io, const core::Environment& env, Deadline deadline,
                                                    std::string_view version, const std::vector<std::string>& args) {
  TOVREL_TRY_ASSIGN(std::string programPath, executablePath());
  if (takesInstallerRoute(programPath)) {
    TOVREL_TRY_ASSIGN(ProcessEnd ended,
                      applyMSIUpdate(io, env, deadline, version, buildProcessorName(), programPath, args));
    return ended;
  }
  return replaceWithRelease(env, deadline, version, programPath, args);
}

core::Result<ProcessEnd> applyMSIUpdate(const core::IO& io, const core::Environment& env, Deadline deadline,
                                        std::string_view version, std::string_view processor,
                                        const std::string& /*programPath*/, const std::vector<std::string>& args) {
  {
    // The inner block ends the directory's life early. Where restart() replaces this process it
    // does not return on success, and a destructor still pending then would not run.
    TOVREL_TRY_ASSIGN(TempDir dir, TempDir::create(env.tempDirectory(), "tovrel-msi-update-"));
    std::string name = msiFilename(processor);
    std::string package = dir.file(name);
    if (auto got = downloadFromURLs(deadline, msiURLs(version, name), package); !got) {
      return core::failWrap("failed to download MSI: %w", got.error());
    }
    TOVREL_TRY(verifyReleaseFile(deadline, version, package, name, dir.path()));
    TOVREL_TRY(runMSIInstaller(package));
    // The installer has finished with the package, so the directory goes
    // before the restart.
  }
  return restart(io, args);
}

ProcessEnd restart(const core::IO& io, const std::vector<std::string>& args) {
  auto programPath = executablePath();
  // Without the restart the command the user asked for never ran: a failure.
  if (!programPath) {
    io.writeErr(core::format("Restart failed: %v\n", programPath.error().text()));
    return {.exitStatus = 1};
  }
  if (auto ran = syscallExec(io, *programPath, restartArguments(*programPath, args)); !ran) {
    io.writeErr(core::format("Restart failed: %v\n", ran.error().text()));
    return {.exitStatus = 1};
  }
  // Reached once a waited-for child has ended well; where the process image is replaced, success
  // does not come back here.
  return {.exitStatus = 0};
}

}  // namespace tovrel::update
