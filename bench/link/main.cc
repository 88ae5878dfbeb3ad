// bench_link: how long reading and writing a project link takes as it grows.
//
// For each size (default 10000 20000 60000 300000 sites, or the sizes given
// as arguments) it builds a link whose sites carry every field, encodes it,
// then times DecodeProjectConfig of those bytes and EncodeProjectConfig of
// the result, taking the fastest of three runs of each. A round whose decode
// takes longer than --limit seconds (default 30) ends the program, since
// larger sizes would only take longer.
//
//   bench_link [--limit SECONDS] [SITES...]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "config/project.h"

namespace {

using Clock = std::chrono::steady_clock;

tovrel::config::ProjectConfig makeLink(long sites) {
  tovrel::config::ProjectConfig link;
  link.WorkspaceID = "ws-bench";
  for (long i = 0; i < sites; ++i) {
    std::string alias = "site-" + std::to_string(i) + ".example.test";
    tovrel::config::SiteConfig& site = link.Sites[alias];
    site.ID = "id-" + std::to_string(i);
    site.Domain = alias;
    site.DeployBranch = "branch-" + std::to_string(i);
    site.Label = "Label " + std::to_string(i);
    site.WorkspaceID = "ws-bench";
    site.WorkspaceName = "Bench";
  }
  if (!link.Sites.empty()) link.Default = link.Sites.begin()->first;
  return link;
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main(int argc, char** argv) {
  double limit = 30;
  std::vector<long> sizes;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--limit" && i + 1 < argc) {
      limit = std::atof(argv[++i]);
    } else {
      sizes.push_back(std::atol(argv[i]));
    }
  }
  if (sizes.empty()) sizes = {10000, 20000, 60000, 300000};

  std::printf("%10s %12s %12s %12s\n", "sites", "bytes", "decode s", "encode s");
  for (long n : sizes) {
    const std::string bytes = tovrel::config::EncodeProjectConfig(makeLink(n));
    double bestDecode = 1e300;
    double bestEncode = 1e300;
    for (int round = 0; round < 3; ++round) {
      Clock::time_point start = Clock::now();
      auto decoded = tovrel::config::DecodeProjectConfig(bytes);
      double decode = secondsSince(start);
      if (!decoded || static_cast<long>(decoded->Sites.size()) != n) {
        std::fprintf(stderr, "decode of %ld sites failed\n", n);
        return 1;
      }
      bestDecode = std::min(bestDecode, decode);
      start = Clock::now();
      std::string again = tovrel::config::EncodeProjectConfig(*decoded);
      bestEncode = std::min(bestEncode, secondsSince(start));
      if (again != bytes) {
        std::fprintf(stderr, "round trip of %ld sites changed the bytes\n", n);
        return 1;
      }
      if (decode > limit) break;
    }
    std::printf("%10ld %12zu %12.3f %12.3f\n", n, bytes.size(), bestDecode, bestEncode);
    std::fflush(stdout);
    if (bestDecode > limit) {
      std::printf("stopped: a decode took longer than %.0f s\n", limit);
      return 0;
    }
  }
  return 0;
}
