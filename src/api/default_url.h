#pragma once

#include <string>

namespace tovrel::api {

// The default API base URL used by NewClient for an empty base URL: the
// build's API base URL (TOVREL_API_BASE_URL).
const std::string& defaultAPIURL();

}  // namespace tovrel::api
