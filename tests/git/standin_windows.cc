// The stand-in "git" of the git tests on Windows, which runs only programs
// (the POSIX tests use a shell script). Copied as git.exe into a folder of
// its own, it reads git.answers beside itself: the log's path on the first
// line, then for each command line it knows "<length of the arguments>
// <length of the output> <exit status>\n" followed by the arguments (joined
// by spaces) and the output. Each run appends "<current folder>|<arguments>"
// to the log, writes a line of noise on standard error, and answers with the
// output and status of its command line, or exits with 1 for one it does not
// know.
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "core/file.h"
#include "core/system.h"

int main(int argc, char** argv) {
  using namespace tovrel;
  core::prepareProcess();
  const std::vector<std::string> args = core::processArguments(argc, argv);
  std::string joined;
  for (std::size_t i = 1; i < args.size(); ++i) joined += (i > 1 ? " " : "") + args[i];

  auto self = core::executablePath();
  if (!self) return 120;
  std::string table = *self;
  table = table.substr(0, table.size() - 4) + ".answers";  // without ".exe"
  auto bytes = core::readFile(table);
  if (!bytes) return 121;
  const std::size_t firstLine = bytes->find('\n');
  if (firstLine == std::string::npos) return 122;
  const std::string log = bytes->substr(0, firstLine);

  auto here = core::currentDirectory();
  core::FileDescriptor file = core::createFile(log, core::Create::Append, 0644);
  if (!here || !file.valid() || !core::writeAll(file.get(), *here + "|" + joined + "\n") || !file.close()) return 123;
  (void)core::writeAll(2, "noise on standard error\n");

  std::size_t at = firstLine + 1;
  while (at < bytes->size()) {
    const std::size_t headerEnd = bytes->find('\n', at);
    if (headerEnd == std::string::npos) return 124;
    std::istringstream header(bytes->substr(at, headerEnd - at));
    std::size_t argsLength = 0;
    std::size_t outputLength = 0;
    int status = 0;
    if (!(header >> argsLength >> outputLength >> status)) return 125;
    const std::string known = bytes->substr(headerEnd + 1, argsLength);
    const std::string output = bytes->substr(headerEnd + 1 + argsLength, outputLength);
    if (known == joined) {
      if (!core::writeAll(1, output)) return 126;
      return status;
    }
    at = headerEnd + 1 + argsLength + outputLength;
  }
  return 1;
}
