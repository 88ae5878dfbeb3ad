#pragma once

#include <string>

namespace tovrel::api {

// The default API base URL used by NewClient for an empty base URL. Starts as
// the build's API base URL; the entry point may replace it at start.
const std::string& defaultAPIURL();
void setDefaultAPIURL(std::string url);

}  // namespace tovrel::api
