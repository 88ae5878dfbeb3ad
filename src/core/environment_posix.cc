/*
 * Asks getenv at each lookup and copies the value, since a later setenv may overwrite getenv's
 * storage.
 */
#include <cstdlib>

#include "core/environment.h"

namespace tovrel::core {

Environment::Environment()
    : lookup_([](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
      }) {}

}  // namespace tovrel::core
