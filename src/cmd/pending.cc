#include "cmd/handlers.h"

// Commands whose handlers have not landed yet answer plainly instead of
// pretending to work.
namespace tovrel::cmd {
namespace {
core::Status notImplemented() { return core::fail("not implemented yet"); }
}  // namespace

core::Status runLogin(Context&, const Args&) { return notImplemented(); }
core::Status runLogout(Context&, const Args&) { return notImplemented(); }
core::Status runWhoami(Context&, const Args&) { return notImplemented(); }
core::Status runProfiles(Context&, const Args&) { return notImplemented(); }
core::Status runWorkspaceList(Context&, const Args&) { return notImplemented(); }
core::Status runWorkspaceUse(Context&, const Args&) { return notImplemented(); }
core::Status runWorkspaceCurrent(Context&, const Args&) { return notImplemented(); }
core::Status runStatus(Context&, const Args&) { return notImplemented(); }
core::Status runPush(Context&, const Args&) { return notImplemented(); }
core::Status runSites(Context&, const Args&) { return notImplemented(); }
core::Status runSelfUpdatePending(Context&, const Args&) { return notImplemented(); }

}  // namespace tovrel::cmd
