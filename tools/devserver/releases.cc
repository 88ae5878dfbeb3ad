#include "devserver/releases.h"

namespace tovrel::devserver {

void registerReleaseRoutes(httplib::Server&, const std::filesystem::path&) {}

}  // namespace tovrel::devserver
