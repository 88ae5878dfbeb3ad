#pragma once

// What the release tests share: where the release under test is, which
// processors it was built for, and how to run its programs here.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/text.h"
#include "support/scratch.h"
#include "update/extract.h"

namespace tovrel::testing {

inline const std::string kVersion = "v9.9.9";
inline const std::string kNpmVersion = "9.9.9";
inline const std::string kDeb = "tovrel_9.9.9_amd64.deb";

inline std::string environmentOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

// The release made by scripts/release.sh: the release_build test's (amd64
// only), or the one TOVREL_RELEASE_TEST_DIR names (the platform tests make
// one for every processor, TOVREL_RELEASE_TEST_ARCHES).
inline std::filesystem::path releaseDir() { return environmentOr("TOVREL_RELEASE_TEST_DIR", TOVREL_RELEASE_DIR); }
inline std::vector<std::string> releaseArches() {
  std::vector<std::string> out;
  for (const std::string& arch : core::split(environmentOr("TOVREL_RELEASE_TEST_ARCHES", "amd64"), ' ')) {
    if (!arch.empty()) out.push_back(arch);
  }
  return out;
}

inline std::string tarballName(const std::string& arch) { return "tovrel_linux_" + arch + ".tar.gz"; }

// The release holds tovrel.exe for Windows too (zip and .msi) unless made
// with TOVREL_RELEASE_WINDOWS=0 (TOVREL_RELEASE_TEST_WINDOWS=0 says so).
inline bool releaseHasWindows() { return environmentOr("TOVREL_RELEASE_TEST_WINDOWS", "1") != "0"; }
inline const std::string kWindowsZip = "tovrel_windows_amd64.zip";
inline const std::string kWindowsMsi = "tovrel_windows_amd64.msi";

// npm's name of a processor.
inline std::string npmCPU(const std::string& arch) { return arch == "amd64" ? "x64" : arch; }

// What runs a program of `arch` here: nothing in front for amd64, qemu-user
// for arm64 (the programs are static, so it needs no other files).
inline std::vector<std::string> runnerFor(const std::string& arch) {
  if (arch == "amd64") return {};
  return {"/usr/bin/qemu-aarch64-static"};
}

inline std::vector<std::string> commandFor(const std::string& arch, const std::filesystem::path& program,
                                           const std::vector<std::string>& args) {
  std::vector<std::string> argv = runnerFor(arch);
  argv.push_back(program.string());
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

inline std::string output(const std::vector<std::string>& argv) {
  RunResult run = runProgram(argv);
  EXPECT_EQ(run.exitCode, 0) << argv[0] << ": " << run.err;
  return run.out;
}

// The program of the tarball for `arch`, unpacked by the self-update's own
// reader into `dir`.
inline std::filesystem::path unpackProgram(const std::string& arch, const std::filesystem::path& dir) {
  std::filesystem::path program = dir / ("tovrel-" + arch);
  auto unpacked = update::extractBinary((releaseDir() / tarballName(arch)).string(), "linux", program.string());
  EXPECT_TRUE(unpacked) << (unpacked ? "" : unpacked.error().text());
  std::filesystem::permissions(program, std::filesystem::perms(0755));
  return program;
}

inline bool runningAsRoot() { return ::geteuid() == 0; }

}  // namespace tovrel::testing
