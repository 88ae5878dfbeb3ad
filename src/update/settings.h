#pragma once

#include <string>
#include <string_view>

// Where releases come from. Each address is a build setting that an
// environment variable can override at run time, so a private mirror or a
// local test service can stand in for the public ones.
namespace tovrel::update {

// The GitHub repository that publishes the releases.
inline constexpr std::string_view kRepository = "tovrelsh/tovrel-cli";

// The release mirror's "/cli" directory (TOVREL_RELEASE_BASE_URL).
std::string releaseBaseURL();
// GitHub's REST API base (TOVREL_GITHUB_API_URL).
std::string gitHubAPIURL();
// GitHub's web host, for release downloads (TOVREL_GITHUB_URL).
std::string gitHubURL();
// The product web site.
std::string productURL();

// The host name (no port, no user) of the effective release mirror, for the
// self-update help text.
std::string releaseMirrorHost();

// The host name of a URL such as "https://user@host:8080/path" -> "host";
// "[::1]" loses its brackets. Empty when there is none.
std::string urlHostName(std::string_view url);

}  // namespace tovrel::update
