// The built program on a pseudo-terminal: what only a terminal shows (POSIX
// only: Wine has no pseudo console to stand for a terminal).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "e2e/push_program.h"
#include "support/terminal.h"

namespace tovrel::testing {
namespace {

// On a terminal the spinners draw and erase their line as before; a dumb
// terminal, like a log file, gets whole lines only.
TEST_F(PushProgram, SpinnersRedrawOnlyASmartTerminal) {
  for (const std::string term : {"xterm", "dumb"}) {
    SCOPED_TRACE(term);
    TerminalRun run({"push", "--yes"}, service.home(), service.project(),
                    {"TMPDIR=" + tmp.path().string(), "TERM=" + term});
    ASSERT_TRUE(run.started());
    run.readToEnd();
    auto status = run.wait();
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << run.output();
    EXPECT_NE(run.output().find("✓ Deployment completed successfully!"), std::string::npos) << run.output();
    const bool erased = run.output().find("\r\x1b[K") != std::string::npos;
    EXPECT_EQ(erased, term == "xterm") << run.output();
    if (term == "dumb") {
      EXPECT_EQ(run.output().find("\x1b"), std::string::npos) << run.output();
    }
  }
}

}  // namespace
}  // namespace tovrel::testing
