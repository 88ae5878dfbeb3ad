#include "cmd/handlers.h"

// Commands whose handlers have not landed yet answer plainly instead of
// pretending to work.
namespace tovrel::cmd {
namespace {
core::Status notImplemented() { return core::fail("not implemented yet"); }
}  // namespace


}  // namespace tovrel::cmd
