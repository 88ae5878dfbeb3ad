#pragma once

#include <string>
#include <vector>

#include "devserver/result.h"
#include "devserver/server.h"

namespace tovrel::devserver {

struct CommandLine {
  Options options;
  bool help = false;
  // Serve the launcher (see launcher.h), --data holding its services' data.
  bool launcher = false;
};

// Reads the program's arguments (without the program name):
//   --listen HOST:PORT  --data DIR  --seed FILE  --releases DIR  --step-delay-ms N
//   --max-upload SIZE  --max-unpacked SIZE  --max-entries N
//   --admin-token TOKEN  --tls-cert FILE  --tls-key FILE  --launcher  --help
// "--name=value" works as well. Fails with a message for unknown options,
// missing values, a missing --data and a bad number.
Result<CommandLine> parseCommandLine(const std::vector<std::string>& args);

extern const char* const kUsage;

}  // namespace tovrel::devserver
