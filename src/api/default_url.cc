/*
 * Keeps one process-wide URL string, seeded from the build constant on first use and overwritten
 * in place.
 */
#include "api/default_url.h"

#include "build_info.h"

namespace tovrel::api {
namespace {
std::string& storage() {
  static std::string url = build::kAPIBaseURL;
  return url;
}
}  // namespace

const std::string& defaultAPIURL() { return storage(); }
void setDefaultAPIURL(std::string url) { storage() = std::move(url); }

}  // namespace tovrel::api
