#include <stdexcept>

#include "support/service/service.h"

// The Windows test programs have no service of their own: under Wine they
// cannot start the Linux one either, so a launcher running natively makes
// one for each fixture (scripts/test-windows.sh starts it).
namespace tovrel::testing {

std::unique_ptr<TestService> startInProcessService(const std::string&, const std::filesystem::path&,
                                                   std::chrono::seconds) {
  throw std::runtime_error(
      "no local service in this program: set TOVREL_TEST_LAUNCHER_URL to a running `tovrel-devserver --launcher`");
}

}  // namespace tovrel::testing
