#pragma once

#include <filesystem>

namespace httplib {
class Server;
}

namespace tovrel::devserver {

// Serves a directory of release files as a release mirror and as a
// GitHub-style releases endpoint:
//   GET /cli/latest.txt, /cli/<version>/<asset>, /cli/<version>/checksums.txt,
//   GET /repos/tovrelsh/tovrel-cli/releases/latest,
//   GET /tovrelsh/tovrel-cli/releases/download/<version>/<asset>.
void registerReleaseRoutes(httplib::Server& server, const std::filesystem::path& releasesDir);

}  // namespace tovrel::devserver
