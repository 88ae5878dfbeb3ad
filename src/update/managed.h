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

// Where dpkg keeps the file lists of installed packages.
inline constexpr const char* kDpkgInfoDir = "/var/lib/dpkg/info";

// The package manager that installed the program at `programPath` (a
// resolved path), if any: a Debian package whose file list in `dpkgInfoDir`
// names it, or npm, whose platform packages (@tovrel/cli-<platform>) hold
// the program under node_modules.
std::optional<PackageManaged> packageManagerOf(const std::string& programPath,
                                               const std::string& dpkgInfoDir = kDpkgInfoDir);

}  // namespace tovrel::update
