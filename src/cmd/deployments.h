#pragma once

#include <cstddef>
#include <string>

#include "cmd/context.h"

// Cells of the deployments table. Widths are in bytes, as the service's ids,
// names and time stamps are plain ASCII.
namespace tovrel::cmd {

// Longer than 26 bytes: the first 23 bytes and "...".
std::string truncateDeploymentID(const std::string& id);
// Longer than `width` bytes: the first width-3 bytes and "...".
std::string truncateText(const std::string& text, std::size_t width);
// "-" when empty, else at most the first 19 bytes (to the second).
std::string formatDeploymentTime(const std::string& stamp);
// The status coloured by meaning and padded to 12 visible characters.
std::string colorizeDeploymentStatus(const Context& ctx, const std::string& status);

}  // namespace tovrel::cmd
