/*
 * Finds the addresses releases come from and takes the host name out of a URL by plain text
 * cutting; the environment is read again on each call that can be overridden.
 */
#include "update/settings.h"

#include <cstdlib>

#include "build_info.h"

namespace tovrel::update {

namespace {

// Base URLs are joined with "/" + path, so a trailing slash is dropped.
std::string setting(const char* envName, const char* builtIn) {
  const char* env = std::getenv(envName);
  // A variable set to an empty text counts as unset.
  std::string value = (env != nullptr && *env != '\0') ? env : builtIn;
  while (!value.empty() && value.back() == '/') value.pop_back();
  return value;
}

}  // namespace

std::string releaseBaseURL() { return setting("TOVREL_RELEASE_BASE_URL", build::kReleaseBaseURL); }
std::string gitHubAPIURL() { return setting("TOVREL_GITHUB_API_URL", build::kGitHubAPIURL); }
std::string gitHubURL() { return setting("TOVREL_GITHUB_URL", build::kGitHubURL); }
std::string productURL() { return build::kProductURL; }

std::string releaseMirrorHost() { return urlHostName(releaseBaseURL()); }

std::string urlHostName(std::string_view url) {
  if (auto scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  // Cut first, so that an "@" in a path or query is not taken for the end of the user part.
  url = url.substr(0, url.find_first_of("/?#"));
  if (auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  if (!url.empty() && url.front() == '[') {
    auto close = url.find(']');
    // For "[::1]:80" close is 4, so 3 characters are kept: "::1".
    return std::string(url.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  return std::string(url.substr(0, url.find(':')));
}

}  // namespace tovrel::update
