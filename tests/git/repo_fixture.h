#pragma once

// Real git repositories for tests. Header-only so the tests of the push
// command's git helpers can share it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/file.h"
#include "core/platform.h"
#include "support/platform.h"
#include "support/scratch.h"

namespace tovrel::gittest {

using tovrel::testing::readFile;
using tovrel::testing::ScratchDir;
using tovrel::testing::writeFile;

// A path as the program's code takes it: UTF-8 (on Windows not through the
// narrow code page).
inline std::string str(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

inline std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Runs a shell command line in `dir` for a test's set-up and returns its
// standard output; a failing command fails the test with its error output.
inline std::string sh(const std::string& dir, const std::string& command) {
  if constexpr (core::kIsWindows) {
    ADD_FAILURE() << "no POSIX shell for a Windows program: " << command;
    return "";
  }
  std::string errFile =
      std::filesystem::temp_directory_path().string() + "/tovrel-sh-err-" + std::to_string(::getpid());
  std::string line = "cd " + shellQuote(dir) + " && (" + command + ") 2>" + shellQuote(errFile);
  std::string output;
  FILE* pipe = ::popen(line.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "popen failed for: " << command;
    return output;
  }
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  int status = ::pclose(pipe);
  std::stringstream err;
  err << std::ifstream(errFile).rdbuf();
  std::filesystem::remove(errFile);
  if (status != 0) ADD_FAILURE() << "set-up command failed (" << status << "): " << command << "\n" << err.str();
  return output;
}

// Test-wide git environment: no system or user configuration of the machine,
// and repository discovery stopped at the scratch directory so a checkout
// around the temporary directory cannot answer for "outside a repository".
inline void isolateGit(const ScratchDir& scratch) {
  tovrel::test::setEnv("GIT_CONFIG_NOSYSTEM", "1");
  tovrel::test::setEnv("HOME", str(scratch.path()));
  tovrel::test::setEnv("GIT_CEILING_DIRECTORIES", str(scratch.path()));
  tovrel::test::unsetEnv("GIT_DIR");
  tovrel::test::unsetEnv("GIT_WORK_TREE");
  tovrel::test::unsetEnv("GIT_INDEX_FILE");
  tovrel::test::unsetEnv("XDG_CONFIG_HOME");
}

// What the process wrote on file descriptors 1 and 2 while `body` ran
// (children included), both sent to one file.
inline std::string captureProcessOutput(const std::function<void()>& body) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::string file = std::filesystem::temp_directory_path().string() + "/tovrel-fd-" + std::to_string(::getpid());
  int target = core::createFile(file, core::Create::Truncate, 0600).release();
  int savedOut = ::dup(1);
  int savedErr = ::dup(2);
  ::dup2(target, 1);
  ::dup2(target, 2);
  ::close(target);
  body();
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(savedOut, 1);
  ::dup2(savedErr, 2);
  ::close(savedOut);
  ::close(savedErr);
  std::stringstream content;
  content << std::ifstream(file, std::ios::binary).rdbuf();
  std::filesystem::remove(file);
  return content.str();
}

using tovrel::testing::PathOverride;

// A stand-in "git" program that appends "<dir>|<args>" to a log for each run
// and answers from the table it is given: for each argument line, the output
// to print and the exit status. Lines not in the table exit with 1. Lets
// tests see exactly which command lines run, in which order and where, and
// make one of them fail while the others succeed. A shell script on POSIX; on
// Windows, which runs only programs, the stand-in program with the table in a
// file beside it.
struct ScriptedAnswer {
  std::string args;
  std::string output;
  int exitStatus;
};

inline void writeScriptedGit(const std::string& binDir, const std::string& logFile,
                             const std::vector<ScriptedAnswer>& answers) {
#ifdef TOVREL_TEST_GIT_STANDIN_PATH
  std::string table = logFile + "\n";
  for (const ScriptedAnswer& a : answers) {
    table += std::to_string(a.args.size()) + " " + std::to_string(a.output.size()) + " " +
             std::to_string(a.exitStatus) + "\n" + a.args + a.output;
  }
  const std::string program = core::joinPath(binDir, "git.exe");
  std::error_code ec;
  std::filesystem::copy_file(tovrel::test::windowsPath(TOVREL_TEST_GIT_STANDIN_PATH), program,
                             std::filesystem::copy_options::overwrite_existing, ec);
  ASSERT_FALSE(ec) << "copying the stand-in git: " << ec.message();
  ASSERT_TRUE(core::writeFileAtomic(core::joinPath(binDir, "git.answers"), table, 0644));
#else
  std::string script = "#!/bin/sh\nprintf '%s|%s\\n' \"$PWD\" \"$*\" >> " + shellQuote(logFile) + "\n";
  script += "echo 'noise on standard error' >&2\n";
  script += "case \"$*\" in\n";
  for (const ScriptedAnswer& a : answers) {
    script += "  " + shellQuote(a.args) + ") printf '%s' " + shellQuote(a.output) + "; exit " +
              std::to_string(a.exitStatus) + ";;\n";
  }
  script += "esac\nexit 1\n";
  std::string path = binDir + "/git";
  writeFile(path, script);
  ::chmod(path.c_str(), 0755);
#endif
}

}  // namespace tovrel::gittest
