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

#include "support/scratch.h"

namespace tovrel::gittest {

using tovrel::testing::readFile;
using tovrel::testing::ScratchDir;
using tovrel::testing::writeFile;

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
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  ::setenv("HOME", scratch.path().c_str(), 1);
  ::setenv("GIT_CEILING_DIRECTORIES", scratch.path().c_str(), 1);
  ::unsetenv("GIT_DIR");
  ::unsetenv("GIT_WORK_TREE");
  ::unsetenv("GIT_INDEX_FILE");
  ::unsetenv("XDG_CONFIG_HOME");
}

// What the process wrote on file descriptors 1 and 2 while `body` ran
// (children included), both sent to one file.
inline std::string captureProcessOutput(const std::function<void()>& body) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::string file = std::filesystem::temp_directory_path().string() + "/tovrel-fd-" + std::to_string(::getpid());
  int target = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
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

// A stand-in "git" program (a shell script) that appends "<dir>|<args>" to a
// log for each run and answers from the table it is given: for each argument
// line, the output to print and the exit status. Lines not in the table exit
// with 1. Lets tests see exactly which command lines run, in which order and
// where, and make one of them fail while the others succeed.
struct ScriptedAnswer {
  std::string args;
  std::string output;
  int exitStatus;
};

inline void writeScriptedGit(const std::string& binDir, const std::string& logFile,
                             const std::vector<ScriptedAnswer>& answers) {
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
}

}  // namespace tovrel::gittest
