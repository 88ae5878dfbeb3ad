#pragma once

#include <string>

namespace tovrel::testing {

// The SHA-256 of some bytes, as lower-case hex, computed apart from the code
// under test by the system's own cryptography (digest_posix.cc,
// digest_windows.cc).
std::string sha256Hex(const std::string& bytes);

}  // namespace tovrel::testing
