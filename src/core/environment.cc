#include "core/environment.h"

#include <cstdlib>

namespace tovrel::core {

Environment::Environment()
    : lookup_([](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
      }) {}

Environment Environment::of(std::map<std::string, std::string> variables) {
  return Environment([variables = std::move(variables)](const std::string& name) -> std::optional<std::string> {
    auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  });
}

std::string Environment::tempDirectory() const {
  std::string dir = get("TMPDIR");
  return dir.empty() ? "/tmp" : dir;
}

std::optional<std::string> Environment::homeDirectory() const {
  std::string home = get("HOME");
  if (home.empty()) return std::nullopt;
  return home;
}

}  // namespace tovrel::core
