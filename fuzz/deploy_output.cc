// The deployment output printed while a deployment runs: the input is the
// sequence of whole outputs the service answers with, one per poll,
// separated by 0xFF bytes (the last one is the final answer).

#include <sstream>

#include "cmd/push_follow.h"
#include "fuzz/fuzz.h"

namespace tovrel::fuzz {

namespace {

// The lines of `text` that hold something once made safe for the terminal
// (`io` without colour; carriage returns go with the other controls). Polls
// add empty lines where they happen to fall, so only these are compared.
std::vector<std::string> nonEmptyLines(const core::IO& io, const std::string& text) {
  std::vector<std::string> lines;
  for (std::string line : splitInput(text, '\n')) {
    line = io.safe(line);
    if (!line.empty()) lines.push_back(std::move(line));
  }
  return lines;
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
  // Output that only grew shows each of its lines once, in order, whatever
  // the polls that brought it.
  if (onlyGrew) {
    check(nonEmptyLines(io, out.str()) == nonEmptyLines(io, polls.back()), "growing output printed other lines");
  }
}

}  // namespace tovrel::fuzz
