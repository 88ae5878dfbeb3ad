#include "update/managed.h"

#include <chrono>
#include <vector>

#include "core/platform.h"
#include "core/process.h"
#include "core/text.h"

namespace tovrel::update {

namespace {

// `path` as a dpkg search pattern that matches exactly that path: absolute,
// its wildcard characters escaped.
std::string exactPattern(const std::string& path) {
  std::string pattern;
  for (char c : path) {
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern;
}

// The package dpkg names as the owner of `path`, asked through dpkg-query
// (the database's own interface). Its answer reads "name: /path", or
// "name:arch: /path" for a multi-arch package, or "a, b: /path" when two
// packages share a directory; the first package counts.
std::optional<std::string> ownerByDpkg(const std::string& path) {
  core::ChildProcess query;
  query.program = "dpkg-query";
  query.args = {"--search", exactPattern(path)};
  query.setEnvironment = {{"LC_ALL", "C"}};
  query.timeout = std::chrono::seconds(5);
  auto answer = core::runChild(query);
  if (!answer) return std::nullopt;  // no such path, or no dpkg here
  for (const std::string& line : core::split(*answer, '\n')) {
    const auto end = line.find(": /");
    if (end == std::string::npos || line.starts_with("diversion by ")) continue;
    std::string package = line.substr(0, line.find(", ") < end ? line.find(", ") : end);
    if (auto colon = package.find(':'); colon != std::string::npos) package.resize(colon);
    if (!package.empty()) return package;
  }
  return std::nullopt;
}

// The Debian package that installed `programPath`. On a merged /usr a
// package may list the file under /bin while the program resolves to
// /usr/bin, so the path without "/usr" is asked too.
std::optional<std::string> debianPackageOf(const std::string& programPath) {
  if (auto package = ownerByDpkg(programPath)) return package;
  if (programPath.starts_with("/usr/")) return ownerByDpkg(programPath.substr(4));
  return std::nullopt;
}

}  // namespace

std::optional<PackageManaged> packageManagerOf(const std::string& programPath) {
  // Windows writes the path with backslashes.
  std::string slashed = programPath;
  for (char& c : slashed) {
    if (core::isPathSeparator(c)) c = '/';
  }
  if (core::contains(slashed, "/node_modules/@tovrel/cli-")) {
    return PackageManaged{"with npm", "npm install -g tovrel@latest"};
  }
  if (auto package = debianPackageOf(programPath)) {
    return PackageManaged{"as the Debian package " + *package, "sudo apt install --only-upgrade " + *package};
  }
  return std::nullopt;
}

}  // namespace tovrel::update
