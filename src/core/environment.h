#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

// Reading environment variables. The program reads its own process's; a test
// hands in a table instead, leaving the process's environment alone.
namespace tovrel::core {

class Environment {
 public:
  using Lookup = std::function<std::optional<std::string>(const std::string& name)>;

  // The process's environment.
  Environment();
  explicit Environment(Lookup lookup) : lookup_(std::move(lookup)) {}

  // Exactly these variables; every other name is unset.
  static Environment of(std::map<std::string, std::string> variables);

  // The variable's value, or nothing when it is unset.
  std::optional<std::string> find(const std::string& name) const { return lookup_(name); }
  // The variable's value; empty when it is unset.
  std::string get(const std::string& name) const { return find(name).value_or(""); }

  // The directory for temporary files: TMPDIR when set and not empty, else
  // "/tmp". On Windows TMP, TEMP, USERPROFILE, the Windows directory's Temp.
  std::string tempDirectory() const;

  // The user's home directory: HOME (on Windows USERPROFILE), when set and
  // not empty.
  std::optional<std::string> homeDirectory() const;

 private:
  Lookup lookup_;
};

}  // namespace tovrel::core
