/*
 * Supplies the build's API base URL from one static string, so the returned reference stays valid.
 */
#include "api/default_url.h"

#include "build_info.h"

namespace tovrel::api {

const std::string& defaultAPIURL() {
  static const std::string url = build::kAPIBaseURL;
  return url;
}

}  // namespace tovrel::api
