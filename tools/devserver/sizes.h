#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "devserver/result.h"

namespace tovrel::devserver {

// A byte count as people read it: "2 GiB", "64 KiB" when it is a whole
// number of such units, else "1500 bytes".
std::string sizeText(std::int64_t bytes);

// A positive byte count from the command line: digits with an optional K, M
// or G (binary units, "2G" is 2 GiB).
Result<std::int64_t> parseSize(std::string_view text);

}  // namespace tovrel::devserver
