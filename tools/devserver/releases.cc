/*
 * Answers release requests from files under one directory. The mirror and the GitHub-style
 * download route share one handler, and latest.txt is both served as it is and used, trimmed, as
 * the tag of the latest release. Nothing is cached, so a changed file shows in the next answer.
 */
#include "devserver/releases.h"

#include <httplib.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>

namespace tovrel::devserver {

namespace {

constexpr std::string_view kRepository = "tovrelsh/tovrel-cli";

// A version or asset name is one plain path element; anything that could
// climb out of the release directory is refused.
bool safeElement(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The explicit length 3 keeps the NUL in the set; without it the view would end before that
  // character.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool readFile(const std::filesystem::path& path, std::string& out) {
  // With an error code a missing path gives false instead of an exception; directories are refused
  // too.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  out = buffer.str();
  // An empty file counts as read: copying nothing marks only the buffer as failed, not the input.
  return !in.bad();
}

std::string trimmed(std::string s) {
  const char* blanks = " \t\r\n\v\f";
  // For text of blanks only, the search gives npos and everything is erased; the next line then
  // adds 1 to npos, which wraps to 0, and erases nothing more.
  s.erase(0, s.find_first_not_of(blanks));
  s.erase(s.find_last_not_of(blanks) + 1);
  return s;
}

void notFound(httplib::Response& res) {
  res.status = 404;
  res.set_content("404 page not found\n", "text/plain; charset=utf-8");
}

const char* contentType(std::string_view name) {
  if (name.ends_with(".txt")) return "text/plain; charset=utf-8";
  if (name.ends_with(".zip")) return "application/zip";
  if (name.ends_with(".tar.gz")) return "application/gzip";
  // Endings not listed, ".tgz" for one, are sent as plain bytes.
  return "application/octet-stream";
}

// Serves DIR/<version>/<asset> for the two matched path elements.
void serveReleaseFile(const std::filesystem::path& dir, const httplib::Request& req, httplib::Response& res) {
  // Both routes that lead here must capture the version first and the asset second.
  std::string version = req.matches[1];
  std::string asset = req.matches[2];
  if (!safeElement(version) || !safeElement(asset)) {
    res.status = 400;
    res.set_content("bad release path\n", "text/plain; charset=utf-8");
    return;
  }
  std::string content;
  if (!readFile(dir / version / asset, content)) return notFound(res);
  res.set_content(std::move(content), contentType(asset));
}

}  // namespace

void registerReleaseRoutes(httplib::Server& server, const std::filesystem::path& releasesDir) {
  // The handlers hold their own copy, as they run long after the caller's reference may be gone.
  std::filesystem::path dir = releasesDir;

  server.Get("/cli/latest.txt", [dir](const httplib::Request&, httplib::Response& res) {
    std::string content;
    if (!readFile(dir / "latest.txt", content)) return notFound(res);
    res.set_content(std::move(content), "text/plain; charset=utf-8");
  });

  server.Get(R"(/cli/([^/]+)/([^/]+))",
             [dir](const httplib::Request& req, httplib::Response& res) { serveReleaseFile(dir, req, res); });

  server.Get("/repos/" + std::string(kRepository) + "/releases/latest", [dir](const httplib::Request&,
                                                                              httplib::Response& res) {
    std::string content;
    std::string tag;
    if (readFile(dir / "latest.txt", content)) tag = trimmed(content);
    // A missing, unreadable or blank latest.txt all mean that there is no release.
    if (tag.empty()) {
      res.status = 404;
      res.set_content(R"({"message":"Not Found","status":"404"})", "application/json");
      return;
    }
    // A file holding "v1.2.0" and a newline gives the tag "v1.2.0" and a link ending in
    // "/releases/tag/v1.2.0", without a host.
    nlohmann::json release = {
        {"tag_name", tag}, {"name", tag},         {"html_url", "/" + std::string(kRepository) + "/releases/tag/" + tag},
        {"draft", false},  {"prerelease", false},
    };
    res.set_content(release.dump(), "application/json; charset=utf-8");
  });

  // The repository name becomes part of a regular expression, so it must not contain characters
  // special to one.
  server.Get("/" + std::string(kRepository) + R"(/releases/download/([^/]+)/([^/]+))",
             [dir](const httplib::Request& req, httplib::Response& res) { serveReleaseFile(dir, req, res); });
}

}  // namespace tovrel::devserver
