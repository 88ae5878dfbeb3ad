/*
 * Overrides one environment variable and restores its former state on destruction, set or unset,
 * so overlapping overrides of one name must end in reverse order.
 */
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "support/platform.h"

namespace tovrel::testing {

// Sets (or unsets) an environment variable for one scope.
class EnvVar {
 public:
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      tovrel::test::setEnv(name, *value);
    } else {
      tovrel::test::unsetEnv(name);
    }
  }
  ~EnvVar() {
    if (old_) {
      tovrel::test::setEnv(name_, *old_);
    } else {
      tovrel::test::unsetEnv(name_);
    }
  }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  // Kept as a bare pointer, so the name must outlive the object.
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace tovrel::testing
