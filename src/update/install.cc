#include "update/install.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "core/file.h"
#include "core/format.h"
#include "core/process.h"
#include "core/text.h"
#include "update/extract.h"
#include "update/fsutil.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

namespace tovrel::update {

std::string_view buildSystemName() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "darwin";
#elif defined(__linux__)
  return "linux";
#elif defined(__FreeBSD__)
  return "freebsd";
#elif defined(__OpenBSD__)
  return "openbsd";
#elif defined(__NetBSD__)
  return "netbsd";
#else
  return "unknown";
#endif
}

std::string_view buildProcessorName() {
#if defined(__x86_64__) || defined(_M_X64)
  return "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "arm64";
#elif defined(__i386__) || defined(_M_IX86)
  return "386";
#elif defined(__arm__) || defined(_M_ARM)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
  return "ppc64le";
#elif defined(__s390x__)
  return "s390x";
#else
  return "unknown";
#endif
}

#ifndef _WIN32
namespace {

core::Result<std::string> findExecutable() {
  std::string raw;
#ifdef __APPLE__
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string buffer(size, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return core::fail("cannot find the running program");
  raw = buffer.c_str();
#else
  std::string buffer(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n < 0) return std::unexpected(core::pathError("readlink", "/proc/self/exe", errno));
  raw.assign(buffer.data(), static_cast<std::size_t>(n));
#endif
  char* resolved = ::realpath(raw.c_str(), nullptr);
  if (resolved == nullptr) return std::unexpected(core::pathError("realpath", raw, errno));
  std::string path(resolved);
  std::free(resolved);
  return path;
}

}  // namespace

core::Result<std::string> executablePath() {
  static std::optional<std::string> cached;
  if (cached) return *cached;
  TOVREL_TRY_ASSIGN(std::string path, findExecutable());
  cached = path;
  return path;
}
#endif

namespace {

// Lexical cleaning of a Windows path: separators made "\", repeated ones
// collapsed, "." dropped and ".." resolved against the preceding element.
std::string cleanWindowsPath(std::string_view path) {
  std::string s(path);
  for (char& c : s) {
    if (c == '/') c = '\\';
  }
  std::string volume;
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
  return core::contains(p, "\\program files\\tovrel\\") || core::contains(p, "\\program files (x86)\\tovrel\\");
}

bool takesInstallerRoute(std::string_view path) { return kIsWindows && isMSIInstallPath(path); }

std::string quoteWindowsArg(std::string_view arg) {
  if (arg.empty()) return "\"\"";
  if (arg.find_first_of(" \t\"") == std::string_view::npos) return std::string(arg);
  // Backslashes stay single except where Windows' argument parser would
  // read them as escaping a double quote: right before an escaped quote
  // and right before the closing quote. Left alone there, "C:\dir with
  // space\" would swallow its closing quote on the restart.
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      quoted.append(backslashes * 2 + 1, '\\');
    } else {
      quoted.append(backslashes, '\\');
    }
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

std::string windowsArgumentText(const std::vector<std::string>& args) {
  if (args.size() < 2) return "";
  std::vector<std::string> quoted;
  for (std::size_t i = 1; i < args.size(); ++i) quoted.push_back(quoteWindowsArg(args[i]));
  return core::join(quoted, " ");
}

std::string windowsUpdateScript(std::string_view newBinary, std::string_view programPath,
                                std::string_view argumentText) {
  return core::format(
      "@echo off\ntimeout /t 1 /nobreak >nul\nmove /y \"%s\" \"%s\" >nul\nstart \"\" \"%s\" %s\ndel \"%%~f0\"\n",
      newBinary, programPath, programPath, argumentText);
}

std::string msiInstallerCommand(std::string_view msiPath) {
  std::string escaped;
  for (char c : msiPath) {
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
  if (!firstLine.ends_with(" " + std::string(version))) {
    return core::fail(
        core::format("the new program does not run: it answered %q instead of %s", firstLine.substr(0, 200), version));
  }
  return {};
}

core::Result<ProcessEnd> applyMSIUpdate(const core::IO& io, const core::Environment& env, Deadline deadline,
                                        std::string_view version, std::string_view processor,
                                        const std::string& /*programPath*/, const std::vector<std::string>& args) {
  {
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

#ifndef _WIN32

core::Status runMSIInstaller(const std::string& /*msiPath*/) {
  return core::failWrap("msi update failed: %w", core::Error("the Windows Installer is only available on Windows"));
}

namespace {

core::Error cannotReplace(const std::string& programPath, int errnum) {
  return core::Error(core::format("cannot replace %s: %s", programPath, core::errnoText(errnum)));
}

}  // namespace

core::Status checkReplaceable(const std::string& programPath) {
  // A rename needs write and search permission on the directory; the file's
  // own write bit is asked for too, so that a program deliberately made
  // read-only is not swapped behind its owner's back.
  // The effective user is the one that will do the rename.
  if (::faccessat(AT_FDCWD, core::parentDir(programPath).c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return std::unexpected(cannotReplace(programPath, errno));
  }
  if (::faccessat(AT_FDCWD, programPath.c_str(), W_OK, AT_EACCESS) != 0) {
    return std::unexpected(cannotReplace(programPath, errno));
  }
  return {};
}

core::Status replaceProgram(Deadline deadline, std::string_view version, const std::string& programPath) {
  TOVREL_TRY(checkReplaceable(programPath));
  std::string directory = core::parentDir(programPath);
  auto made = TempDir::create(directory, ".tovrel-update-");
  if (!made) {
    return core::failWrap("cannot create a temporary directory beside %s: %w", programPath, made.error());
  }
  TempDir dir = std::move(*made);
  TOVREL_TRY_ASSIGN(std::string binary, unpackRelease(deadline, version, dir, "tovrel"));
  if (::chmod(binary.c_str(), 0755) != 0) return std::unexpected(core::pathError("chmod", binary, errno));
  TOVREL_TRY(checkNewProgramRuns(binary, version));
  // The old program stays at hand until the new one has answered from its
  // place, so a replacement that does not work there can be undone.
  // A hard link costs nothing; where the system refuses one (a program file
  // owned by someone else, with protected hard links), a copy does.
  const std::string previous = dir.file("previous");
  if (::link(programPath.c_str(), previous.c_str()) != 0) {
    auto old = core::readFile(programPath);
    if (!old) return core::failWrap("cannot keep the current program for going back: %w", old.error());
    TOVREL_TRY(core::writeFileAtomic(previous, *old, 0755));
  }
  if (::rename(binary.c_str(), programPath.c_str()) != 0) return std::unexpected(cannotReplace(programPath, errno));
  if (auto answered = checkNewProgramRuns(programPath, version); !answered) {
    (void)::rename(previous.c_str(), programPath.c_str());
    return answered;
  }
  return {};
}

core::Result<std::optional<ProcessEnd>> applyUpdate(const core::IO& io, const core::Environment& env, Deadline deadline,
                                                    std::string_view version, const std::vector<std::string>& args) {
  TOVREL_TRY_ASSIGN(std::string programPath, executablePath());
  if (takesInstallerRoute(programPath)) {
    TOVREL_TRY_ASSIGN(ProcessEnd ended,
                      applyMSIUpdate(io, env, deadline, version, buildProcessorName(), programPath, args));
    return ended;
  }
  TOVREL_TRY(replaceProgram(deadline, version, programPath));
  return std::nullopt;
}

core::Status syscallExec(const core::IO& io, const std::string& path, const std::vector<std::string>& argv) {
  // Whatever this process has buffered must be out before its image goes.
  if (io.out != nullptr) io.out->flush();
  if (io.err != nullptr) io.err->flush();
  std::fflush(nullptr);
  std::vector<char*> raw;
  raw.reserve(argv.size() + 1);
  for (const std::string& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
  raw.push_back(nullptr);
  ::execv(path.c_str(), raw.data());
  return std::unexpected(core::pathError("exec", path, errno));
}

#endif  // !_WIN32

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
  return {.exitStatus = 0};
}

}  // namespace tovrel::update
