// The command line: the input's bytes cut at NUL bytes into arguments, run
// through the program's real command tree. Every handler is replaced by one
// that only checks what the parser handed it, and the pre-run hook (the
// update check) is removed: a fuzzed command line must never reach the
// network, the disk or the terminal.

#include <sstream>

#include "cmd/root.h"
#include "fuzz/fuzz.h"

namespace tovrel::fuzz {

namespace {

void stubHandlers(cli::Command& command) {
  if (command.runnable()) {
    // The real handler is kept, never called: it owns the options record
    // the command's flags write into.
    command.handler = [real = std::move(command.handler)](cli::Command& self,
                                                          const std::vector<std::string>& args) -> core::Status {
      auto given = static_cast<long long>(args.size());
      if (self.argRule == cli::ArgRule::Exactly) check(given == self.argCount, "handler ran with the wrong arg count");
      if (self.argRule == cli::ArgRule::AtMost) check(given <= self.argCount, "handler ran with too many args");
      return {};
    };
  }
  for (const auto& child : command.children()) stubHandlers(*child);
}

}  // namespace

void fuzzOne(std::string_view input) {
  std::ostringstream out;
  std::ostringstream err;
  cmd::Context ctx;
  ctx.io.out = &out;
  ctx.io.err = &err;
  auto root = cmd::newRootCommand(ctx);
  stubHandlers(*root);
  root->preRun = nullptr;

  std::vector<std::string> args;
  if (!input.empty()) args = splitInput(input, '\0');
  int status = cli::execute(*root, args, out, err);
  check(status >= 0 && status <= 255, "the parser ended with a status no process can have");
  check(status == 0 || !err.str().empty(), "a failed command line printed no error");
}

}  // namespace tovrel::fuzz
