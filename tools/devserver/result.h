#pragma once

#include <expected>
#include <string>

namespace tovrel::devserver {

// The local service is a program of its own and does not link the client's
// core library, so its expected failures carry a plain message.
template <class T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }

}  // namespace tovrel::devserver
