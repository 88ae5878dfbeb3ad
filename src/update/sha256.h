#pragma once

#include <string>

#include "core/error.h"

namespace tovrel::update {

// The SHA-256 digest of a file's content as 64 lower-case hex digits, or the
// error of opening or reading it.
core::Result<std::string> sha256File(const std::string& path);

}  // namespace tovrel::update
