#include "update/managed.h"

#include <memory>
#include <vector>

#include "core/file.h"
#include "core/text.h"

namespace tovrel::update {

namespace {

// The Debian package whose file list names `programPath`. A list may name
// the file by another path to the same place (/bin/x on a system whose /bin
// is a link to /usr/bin), so a line with the program's file name is
// resolved before it is compared.
std::optional<std::string> debianPackageOf(const std::string& programPath, const std::string& infoDir) {
  auto entries = core::listDirectory(infoDir);
  if (!entries) return std::nullopt;
  const std::string suffix = "/" + core::baseName(programPath);
  std::vector<std::string> lists;
  for (core::DirectoryEntry& entry : *entries) {
    if (entry.name.ends_with(".list")) lists.push_back(std::move(entry.name));
  }
  for (const std::string& list : lists) {
    auto content = core::readFile(core::joinPath(infoDir, list));
    if (!content) continue;
    for (const std::string& line : core::split(*content, '\n')) {
      if (!line.ends_with(suffix)) continue;
      if (line == programPath || core::resolvedPath(line) == programPath) {
        std::string package = list.substr(0, list.size() - 5);
        // Multi-arch packages are listed as "name:arch".
        if (auto colon = package.find(':'); colon != std::string::npos) package.resize(colon);
        return package;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<PackageManaged> packageManagerOf(const std::string& programPath, const std::string& dpkgInfoDir) {
  if (core::contains(programPath, "/node_modules/@tovrel/cli-")) {
    return PackageManaged{"with npm", "npm install -g tovrel@latest"};
  }
  if (auto package = debianPackageOf(programPath, dpkgInfoDir)) {
    return PackageManaged{"as the Debian package " + *package, "sudo apt install --only-upgrade " + *package};
  }
  return std::nullopt;
}

}  // namespace tovrel::update
