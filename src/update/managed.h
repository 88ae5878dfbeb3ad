#pragma once

#include <optional>
#include <string>

// Whether the running program belongs to a package manager, which then
// updates it: replacing a file that a package installed leaves the package
// manager with a record that no longer matches, and its next upgrade
// replaces the program again.
namespace tovrel::update {

struct PackageManaged {
  // How the program was installed, as the user is told: "as the Debian
  // package tovrel", "with npm".
  std::string how;
  // The command that updates it.
  std::string updateCommand;
};

// The package manager that installed the program at `programPath` (a
// resolved path), if any: a Debian package that dpkg names as the file's
// owner (asked through dpkg-query, absent on other systems), or npm, whose
// platform packages (@tovrel/cli-<platform>) hold the program under
// node_modules.
std::optional<PackageManaged> packageManagerOf(const std::string& programPath);

}  // namespace tovrel::update
