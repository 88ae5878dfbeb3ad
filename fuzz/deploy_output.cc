// The deployment output printed while a deployment runs: the input is the
// sequence of whole outputs the service answers with, one per poll,
// separated by 0xFF bytes (the last one is the final answer).

#include <sstream>

#include "cmd/push_follow.h"
#include "fuzz/fuzz.h"

namespace tovrel::fuzz {

namespace {

// What the user must end up seeing for an output that only grew: every line
// once, carriage returns at line ends left out, a final line without a line
// feed printed as a line.
std::string expectedLines(const std::string& output) {
  std::string out;
  std::size_t pos = 0;
  while (pos < output.size()) {
    std::size_t lf = output.find('\n', pos);
    std::size_t end = lf == std::string::npos ? output.size() : lf;
    std::string_view line(output.data() + pos, end - pos);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.append(line);
    out += '\n';
    pos = end + 1;
  }
  return out;
}

}  // namespace

void fuzzOne(std::string_view input) {
  std::vector<std::string> polls = splitInput(input, '\xff');
  std::ostringstream out;
  std::ostringstream err;
  core::IO io;
  io.out = &out;
  io.err = &err;
  cmd::deployOutputStreamer streamer = cmd::newDeployOutputStreamer(io);

  bool onlyGrew = true;
  for (std::size_t i = 0; i < polls.size(); ++i) {
    if (i > 0 && !polls[i].starts_with(polls[i - 1])) onlyGrew = false;
    streamer.Write(polls[i], i + 1 == polls.size() ? cmd::OutputPart::Final : cmd::OutputPart::Growing);
  }
  streamer.flushPending();
  check(streamer.pending().empty(), "output held back after the final answer");
  if (onlyGrew) check(out.str() == expectedLines(polls.back()), "growing output printed differently from its lines");
}

}  // namespace tovrel::fuzz
