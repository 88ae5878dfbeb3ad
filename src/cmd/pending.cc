#include "cmd/handlers.h"

// Commands whose handlers have not landed yet answer plainly instead of
// pretending to work.
namespace tovrel::cmd {
namespace {
core::Status notImplemented() { return core::fail("not implemented yet"); }
}  // namespace

core::Status runStatus(Context&, const Args&) { return notImplemented(); }
core::Status runPush(Context&, const Args&) { return notImplemented(); }

}  // namespace tovrel::cmd
