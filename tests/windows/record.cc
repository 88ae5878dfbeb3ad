// A stand-in program for the Windows tests (Wine's powershell.exe does
// nothing, and the restart of an update needs a program that says what it
// was given). It appends its arguments, one per line, to the file named by
// TOVREL_RECORD, answers "--version" with "tovrel version
// <TOVREL_RECORD_VERSION>" when that is set, and exits with
// TOVREL_RECORD_STATUS (0 when unset). With TOVREL_RECORD_INTERRUPTIBLE
// naming a file it instead waits up to a minute inside an interrupt scope
// that removes that file, as a push does with its archive.
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "core/environment.h"
#include "core/file.h"
#include "core/interrupt.h"
#include "core/system.h"

int main(int argc, char** argv) {
  using namespace tovrel;
  core::prepareProcess();
  const std::vector<std::string> args = core::processArguments(argc, argv);
  const core::Environment env;
  if (const std::string record = env.get("TOVREL_RECORD"); !record.empty()) {
    std::string lines = "[" + core::baseName(args.front()) + "]\n";
    for (std::size_t i = 1; i < args.size(); ++i) lines += args[i] + "\n";
    core::FileDescriptor file = core::createFile(record, core::Create::Append, 0644);
    if (!file.valid() || !core::writeAll(file.get(), lines)) return 120;
  }
  if (const std::string version = env.get("TOVREL_RECORD_VERSION");
      !version.empty() && args.size() > 1 && args[1] == "--version") {
    std::cout << "tovrel version " << version << "\n";
  }
  if (const std::string file = env.get("TOVREL_RECORD_INTERRUPTIBLE"); !file.empty()) {
    core::InterruptScope::Options options;
    options.message = "interrupted\n";
    core::InterruptScope scope(std::move(options));
    if (!scope.removeOnInterrupt(file)) return 121;
    std::cout << "ready" << std::endl;
    for (int i = 0; i < 600; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 122;
  }
  return std::atoi(env.get("TOVREL_RECORD_STATUS").c_str());
}
