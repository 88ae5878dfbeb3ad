/*
 * Answers lookups from a table or a process alike: the directory functions go through get(), so a
 * table decides them just as real variables would.
 */
#include "core/environment.h"

#include "core/platform.h"

namespace tovrel::core {

Environment Environment::of(std::map<std::string, std::string> variables) {
  return Environment([variables = std::move(variables)](const std::string& name) -> std::optional<std::string> {
    auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  });
}

std::string Environment::tempDirectory() const {
  if constexpr (kIsWindows) {
    // Where GetTempPathW looks, in its order.
    for (const char* name : {"TMP", "TEMP", "USERPROFILE"}) {
      // Trailing separators go, but three characters stay: "C:\Temp\" becomes "C:\Temp", while
      // "C:\" keeps its separator, as a bare "C:" would mean the drive's current directory.
      std::string dir = get(name);
      while (dir.size() > 3 && isPathSeparator(dir.back())) dir.pop_back();
      if (!dir.empty()) return dir;
    }
    std::string windows = get("SystemRoot");
    return windows.empty() ? "C:\\Windows\\Temp" : windows + "\\Temp";
  }
  std::string dir = get("TMPDIR");
  return dir.empty() ? "/tmp" : dir;
}

std::optional<std::string> Environment::homeDirectory() const {
  std::string home = get(kIsWindows ? "USERPROFILE" : "HOME");
  if (home.empty()) return std::nullopt;
  return home;
}

}  // namespace tovrel::core
