/*
 * Turns the program's argument strings into a CommandLine, or into a message that says what is
 * wrong. A table maps each option that takes a value to a function that checks the text and stores
 * it in the Options; one loop walks the arguments, finds the value after "=" or in the next
 * argument, and calls that function. Rules that involve more than one option wait until the loop
 * has ended, so the order of options does not matter. A repeated option overwrites its earlier
 * value.
 */
#include "devserver/command_line.h"

#include <charconv>
#include <functional>
#include <map>

#include "devserver/sizes.h"

namespace tovrel::devserver {

// The parser leaves an Options field alone when its option is absent, so the defaults named in
// this text are words only: a default changed in Options has to be changed here too.
const char* const kUsage =
    "usage: tovrel-devserver --data DIR [--listen HOST:PORT] [--seed FILE] [--releases DIR]\n"
    "                        [--step-delay-ms N] [--max-upload SIZE] [--max-unpacked SIZE] [--max-entries N]\n"
    "                        [--admin-token TOKEN] [--tls-cert FILE --tls-key FILE] [--keep-alive SECONDS]\n"
    "                        [--launcher]\n"
    "\n"
    "Serves a local Tovrel-compatible API. Prints the base URL on the first line of\n"
    "standard output, logs to standard error, stops on SIGINT or SIGTERM.\n"
    "\n"
    "  --listen HOST:PORT   address to serve (default 127.0.0.1:0, a free port)\n"
    "  --data DIR           data directory: state, deployed sites, upload records\n"
    "  --seed FILE          JSON seed for a data directory without state\n"
    "  --releases DIR       also serve release files from DIR\n"
    "  --step-delay-ms N    time between deployment steps (default 400)\n"
    "  --max-upload SIZE    largest deploy upload accepted (default 2G; K, M, G: binary units)\n"
    "  --max-unpacked SIZE  largest total an uploaded archive may unpack to (default 8G)\n"
    "  --max-entries N      most entries an uploaded archive may hold (default 500000)\n"
    "  --admin-token TOKEN  enable the /__admin test routes for this token\n"
    "  --tls-cert FILE      serve HTTPS with this PEM certificate ...\n"
    "  --tls-key FILE       ... and this PEM private key\n"
    "  --keep-alive SECONDS how long an idle connection is kept open (default 60)\n"
    "  --launcher           serve POST /__launch instead, which starts a service of its\n"
    "                       own for each caller (its seed in the request; data under DIR)\n";

Result<CommandLine> parseCommandLine(const std::vector<std::string>& args) {
  CommandLine out;
  Options& o = out.options;
  // The functions write into `out` through references to this call's locals, so the table must not
  // outlive the call.
  std::map<std::string, std::function<Status(const std::string&)>> valued = {
      {"--listen",
       [&](const std::string& v) -> Status {
         o.listen = v;
         return {};
       }},
      {"--data",
       [&](const std::string& v) -> Status {
         o.dataDir = v;
         return {};
       }},
      {"--seed",
       [&](const std::string& v) -> Status {
         o.seedFile = v;
         return {};
       }},
      {"--releases",
       [&](const std::string& v) -> Status {
         o.releasesDir = v;
         return {};
       }},
      {"--admin-token",
       [&](const std::string& v) -> Status {
         o.adminToken = v;
         return {};
       }},
      {"--tls-cert",
       [&](const std::string& v) -> Status {
         o.tlsCert = v;
         return {};
       }},
      {"--tls-key",
       [&](const std::string& v) -> Status {
         o.tlsKey = v;
         return {};
       }},
      {"--step-delay-ms",
       [&](const std::string& v) -> Status {
         long long ms = -1;
         auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), ms);
         // from_chars stops at the first character it cannot use, so `ptr` must have reached the
         // end: "400ms" reads as 400 but stops at the "m" and is refused. A number too large for
         // long long sets `ec`. Zero passes.
         if (v.empty() || ec != std::errc() || ptr != v.data() + v.size() || ms < 0) {
           return fail("--step-delay-ms needs a whole number of milliseconds, got \"" + v + "\"");
         }
         o.stepDelay = std::chrono::milliseconds(ms);
         return {};
       }},
      {"--max-upload",
       [&](const std::string& v) -> Status {
         auto size = parseSize(v);
         if (!size) return fail("--max-upload: " + size.error());
         o.maxUploadBytes = *size;
         return {};
       }},
      {"--max-unpacked",
       [&](const std::string& v) -> Status {
         auto size = parseSize(v);
         if (!size) return fail("--max-unpacked: " + size.error());
         o.zipLimits.maxUnpackedBytes = *size;
         return {};
       }},
      {"--keep-alive",
       [&](const std::string& v) -> Status {
         long long seconds = 0;
         auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), seconds);
         // The same whole-text check as for --step-delay-ms, except that zero is refused as well.
         if (v.empty() || ec != std::errc() || ptr != v.data() + v.size() || seconds <= 0) {
           return fail("--keep-alive needs a positive whole number of seconds, got \"" + v + "\"");
         }
         o.keepAlive = std::chrono::seconds(seconds);
         return {};
       }},
      {"--max-entries",
       [&](const std::string& v) -> Status {
         long long count = 0;
         auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), count);
         if (v.empty() || ec != std::errc() || ptr != v.data() + v.size() || count <= 0) {
           return fail("--max-entries needs a positive whole number, got \"" + v + "\"");
         }
         o.zipLimits.maxEntries = count;
         return {};
       }},
  };

  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    // Returns before the checks after the loop, so --help works without --data. A mistake in an
    // earlier argument is still reported first.
    if (name == "--help" || name == "-h") {
      out.help = true;
      return out;
    }
    // Handled apart from the table because it takes no value; there it would swallow the next
    // argument.
    if (name == "--launcher") {
      out.launcher = true;
      continue;
    }
    std::optional<std::string> value;
    // Splits at the first "=", so "--admin-token=a=b" gives the value "a=b". "--seed=" counts as a
    // value that is empty, not as a missing one.
    if (auto eq = name.find('='); name.starts_with("--") && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    auto option = valued.find(name);
    if (option == valued.end()) return fail("unknown option " + name);
    if (!value) {
      if (i + 1 >= args.size()) return fail(name + " needs a value");
      // Takes the next argument whatever it looks like, and moves `i` past it so that the loop
      // does not read it as an option.
      value = args[++i];
    }
    auto applied = option->second(*value);
    if (!applied) return fail(applied.error());
  }
  // Also catches "--data=", whose empty value got through the table. The launcher needs the
  // directory too.
  if (o.dataDir.empty()) return fail("--data DIR is required");
  // Fails when exactly one of the two is empty; both given or both absent passes.
  if (o.tlsCert.empty() != o.tlsKey.empty()) return fail("--tls-cert and --tls-key go together");
  return out;
}

}  // namespace tovrel::devserver
